/* Writes two tone ROMs of our own for the pitch benchmark: each sets one
 * square-wave channel going at a known frequency and then idles.
 *
 *   make_tone_roms <test_rom.gb> <out.gb> <out.nes>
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

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_tone_roms <test_rom.gb> <out.gb> <out.nes>\n");
        return 2;
    }
    return write_gb(argv[1], argv[2]) || write_nes(argv[3]);
}
