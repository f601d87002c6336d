/* The GBA hardware registers and keys that Kitebreak uses. */
#ifndef KITEBREAK_GBA_H
#define KITEBREAK_GBA_H

#include <stdint.h>

/* volatile makes each register use a real load or store, in program order, which hardware
   registers need. */
#define REG16(address) (*(volatile uint16_t*)(address))
#define REG32(address) (*(volatile uint32_t*)(address))

#define DISPCNT REG16(0x04000000)
#define VCOUNT REG16(0x04000006)

#define SOUND1CNT_L REG16(0x04000060)
#define SOUND1CNT_H REG16(0x04000062)
#define SOUND1CNT_X REG16(0x04000064)
#define SOUND2CNT_L REG16(0x04000068)
#define SOUND2CNT_H REG16(0x0400006C)
#define SOUND4CNT_L REG16(0x04000078)
#define SOUND4CNT_H REG16(0x0400007C)
#define SOUNDCNT_L REG16(0x04000080)
#define SOUNDCNT_H REG16(0x04000082)
#define SOUNDCNT_X REG16(0x04000084)
#define SOUNDBIAS REG16(0x04000088)

#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)

#define KEYINPUT REG16(0x04000130)
#define WAITCNT REG16(0x04000204)

/* Palette memory: the 8-bit pixels of mode 4 index these 16-bit colour entries. */
#define BG_PALETTE ((volatile uint16_t*)0x05000000)

/* KEYINPUT bits; the register reads 0 for a pressed key. */
#define KEY_A 0x0001u
#define KEY_B 0x0002u
#define KEY_SELECT 0x0004u
#define KEY_START 0x0008u
#define KEY_RIGHT 0x0010u
#define KEY_LEFT 0x0020u
#define KEY_UP 0x0040u
#define KEY_DOWN 0x0080u
/* Covers the ten key bits of KEYINPUT, two more than the keys named above. */
#define KEY_ALL 0x03FFu

#define SCREEN_WIDTH 240
#define SCREEN_HEIGHT 160

#endif
