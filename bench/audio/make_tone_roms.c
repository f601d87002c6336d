/* Writes tone ROMs of our own for the pitch benchmark: each sets one
 * square-wave channel going at a known frequency and then idles.
 *
 *   make_tone_roms <test_rom.gb> <out.gb> <out.nes> <out.nds>
 *
 * Game Boy: our Game Boy test ROM (whose header the boot check accepts) with
 * its entry jump sent to a short program at 0x7F00 that turns on channel 1:
 * 50 % duty, volume 15, frequency value 1750, which sounds at
 * 131072 / (2048 - 1750) = 439.84 Hz.
 *
 * NES (iNES, mapper 0, one 16 KiB program bank): the reset program turns on
 * pulse channel 1: 50 % duty, constant volume 15, timer 253, which sounds at
 * 1789772.7 / (16 x 254) = 440.40 Hz on an NTSC machine.
 *
 * Nintendo DS (a cartridge header and two programs, loaded into main memory
 * by a direct boot): the ARM9 idles; the ARM7, which owns the sound unit,
 * powers the speakers, sets the master volume and starts channel 8 as a
 * square wave: 50 % duty, volume 127, centre, timer 0x10000 - 4761; the
 * channel steps through its 8-step wave at 33513982 / 2 / 4761 Hz, so it
 * sounds at 33513982 / (2 x 4761 x 8) = 439.95 Hz.
 *
 * The programs are machine code, one instruction a line. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define GB_SIZE 0x8000u
#define GB_TONE 0x7F00u

static const uint8_t gb_tone[] = {
    0xF3,       /* di */
    0x3E, 0x80, /* ld a, 0x80 */
    0xE0, 0x26, /* ldh (NR52), a: sound on */
    0x3E, 0x77, /* ld a, 0x77 */
    0xE0, 0x24, /* ldh (NR50), a: both sides at full volume */
    0x3E, 0x11, /* ld a, 0x11 */
    0xE0, 0x25, /* ldh (NR51), a: channel 1 to both sides */
    0x3E, 0x00, /* ld a, 0 */
    0xE0, 0x10, /* ldh (NR10), a: no sweep */
    0x3E, 0x80, /* ld a, 0x80 */
    0xE0, 0x11, /* ldh (NR11), a: 50 % duty */
    0x3E, 0xF0, /* ld a, 0xF0 */
    0xE0, 0x12, /* ldh (NR12), a: volume 15, no envelope */
    0x3E, 0xD6, /* ld a, 0xD6 */
    0xE0, 0x13, /* ldh (NR13), a: frequency 1750, low byte */
    0x3E, 0x86, /* ld a, 0x86 */
    0xE0, 0x14, /* ldh (NR14), a: restart, frequency high bits */
    0x18, 0xFE, /* idle: jr idle */
};

#define NES_PRG 0x4000u

static const uint8_t nes_tone[] = {
    0x78,             /* sei */
    0xD8,             /* cld */
    0xA9, 0x01,       /* lda #$01 */
    0x8D, 0x15, 0x40, /* sta $4015: pulse 1 on */
    0xA9, 0xBF,       /* lda #$BF */
    0x8D, 0x00, 0x40, /* sta $4000: 50 % duty, halt, constant volume 15 */
    0xA9, 0x08,       /* lda #$08 */
    0x8D, 0x01, 0x40, /* sta $4001: no sweep */
    0xA9, 0xFD,       /* lda #253 */
    0x8D, 0x02, 0x40, /* sta $4002: timer low */
    0xA9, 0xF8,       /* lda #$F8 */
    0x8D, 0x03, 0x40, /* sta $4003: timer high 0, length loaded */
    0x4C, 0x1B, 0xC0, /* idle ($C01B): jmp idle */
    0x40,             /* $C01E: rti, for NMI and IRQ */
};

#define NDS_SIZE 0x1000u
#define NDS_ARM9 0x200u
#define NDS_ARM7 0x400u

/* ARM state, little-endian words. */
static const uint32_t nds_arm9[] = {
    0xEAFFFFFEu, /* idle: b idle */
};

static const uint32_t nds_arm7[] = {
    0xE59F0028u, /* ldr r0, =0x04000304 (POWCNT2) */
    0xE3A01001u, /* mov r1, #1 */
    0xE1C010B0u, /* strh r1, [r0]: speakers on */
    0xE59F0020u, /* ldr r0, =0x04000500 (SOUNDCNT) */
    0xE59F1020u, /* ldr r1, =0x807F */
    0xE1C010B0u, /* strh r1, [r0]: sound on, master volume 127 */
    0xE59F001Cu, /* ldr r0, =0x04000480 (SOUND8CNT) */
    0xE59F101Cu, /* ldr r1, =0xED67 */
    0xE1C010B8u, /* strh r1, [r0, #8]: SOUND8TMR = 0x10000 - 4761 */
    0xE59F1018u, /* ldr r1, =0xEB40007F */
    0xE5801000u, /* str r1, [r0]: start, square wave, loop, duty 4/8, centre, volume 127 */
    0xEAFFFFFEu, /* idle: b idle */
    0x04000304u, 0x04000500u, 0x0000807Fu, 0x04000480u, 0x0000ED67u, 0xEB40007Fu,
};

static void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = (uint8_t)(value >> (8 * i));
    }
}

/* CRC-16 with the reflected polynomial 0xA001 from 0xFFFF, as the header's checksum. */
static uint16_t crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1u) ? (uint16_t)((crc >> 1) ^ 0xA001u) : (uint16_t)(crc >> 1);
        }
    }
    return crc;
}

static int write_file(const char* path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

static int write_gb(const char* fixture, const char* path) {
    static uint8_t rom[GB_SIZE];
    FILE* file = fopen(fixture, "rb");
    if (file == NULL || fread(rom, 1, GB_SIZE, file) != GB_SIZE) {
        fprintf(stderr, "cannot read %s\n", fixture);
        return 1;
    }
    fclose(file);
    memcpy(rom + GB_TONE, gb_tone, sizeof gb_tone);
    rom[0x101] = 0xC3; /* jp GB_TONE */
    rom[0x102] = GB_TONE & 0xFFu;
    rom[0x103] = GB_TONE >> 8;
    unsigned sum = 0;
    for (size_t i = 0; i < GB_SIZE; i++) {
        if (i != 0x14E && i != 0x14F) {
            sum += rom[i];
        }
    }
    rom[0x14E] = (uint8_t)(sum >> 8);
    rom[0x14F] = (uint8_t)sum;
    return write_file(path, rom, GB_SIZE);
}

static int write_nes(const char* path) {
    static uint8_t rom[16 + NES_PRG];
    memcpy(rom, "NES\x1A", 4);
    rom[4] = 1; /* one 16 KiB program bank, no character ROM (RAM instead) */
    uint8_t* prg = rom + 16;
    memcpy(prg, nes_tone, sizeof nes_tone);
    /* Vectors at $FFFA: NMI, reset, IRQ. */
    const uint8_t vectors[] = {0x1E, 0xC0, 0x00, 0xC0, 0x1E, 0xC0};
    memcpy(prg + NES_PRG - sizeof vectors, vectors, sizeof vectors);
    return write_file(path, rom, sizeof rom);
}

static int write_nds(const char* path) {
    static uint8_t rom[NDS_SIZE];
    memcpy(rom, "LKTONE", 6); /* title */
    memcpy(rom + 0x0C, "LKTN", 4); /* game code */
    memcpy(rom + 0x10, "00", 2);   /* maker code */
    put32(rom + 0x20, NDS_ARM9);   /* ARM9: offset in the file, entry, load address, size */
    put32(rom + 0x24, 0x02000000u);
    put32(rom + 0x28, 0x02000000u);
    put32(rom + 0x2C, sizeof nds_arm9);
    put32(rom + 0x30, NDS_ARM7); /* ARM7: the same four */
    put32(rom + 0x34, 0x02380000u);
    put32(rom + 0x38, 0x02380000u);
    put32(rom + 0x3C, sizeof nds_arm7);
    put32(rom + 0x80, NDS_SIZE);  /* ROM size used */
    put32(rom + 0x84, 0x200u);    /* header size */
    for (size_t i = 0; i < sizeof nds_arm9 / 4; i++) {
        put32(rom + NDS_ARM9 + 4 * i, nds_arm9[i]);
    }
    for (size_t i = 0; i < sizeof nds_arm7 / 4; i++) {
        put32(rom + NDS_ARM7 + 4 * i, nds_arm7[i]);
    }
    const uint16_t crc = crc16(rom, 0x15E);
    rom[0x15E] = (uint8_t)crc;
    rom[0x15F] = (uint8_t)(crc >> 8);
    return write_file(path, rom, sizeof rom);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: make_tone_roms <test_rom.gb> <out.gb> <out.nes> <out.nds>\n");
        return 2;
    }
    return write_gb(argv[1], argv[2]) || write_nes(argv[3]) || write_nds(argv[4]);
}
