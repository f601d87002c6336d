#include "sound.h"

#include "gba.h"

/* The PSG's frequency setting for `hertz`: 131072 / (2048 - setting). */
static uint16_t tone(unsigned hertz) {
    return (uint16_t)(2048u - 131072u / hertz);
}

/* A volume envelope: start level 0..15, falling one level every `step` 64ths of a second. */
static uint16_t fading(unsigned level, unsigned step) {
    return (uint16_t)((level << 12) | (step << 8));
}

#define DUTY_12 0x0000u
#define DUTY_25 0x0040u
#define DUTY_50 0x0080u
#define RESTART 0x8000u

void sound_init(void) {
    SOUNDCNT_X = 0x0080; /* master enable, before any other sound register */
    SOUNDBIAS = 0x0200;
    SOUNDCNT_L = 0xBB77; /* channels 1, 2 and 4 on both sides, full PSG volume */
    SOUNDCNT_H = 0x0002; /* PSG mix at 100% */
}

void sound_paddle(void) {
    SOUND1CNT_L = 0x0008; /* no sweep */
    SOUND1CNT_H = (uint16_t)(fading(12, 1) | DUTY_50);
    SOUND1CNT_X = (uint16_t)(RESTART | tone(392));
}

void sound_brick(unsigned kind) {
    static const uint16_t hertz[8] = {1319, 1175, 1047, 880, 784, 659, 1568, 1480};
    SOUND2CNT_L = (uint16_t)(fading(11, 1) | DUTY_25);
    SOUND2CNT_H = (uint16_t)(RESTART | tone(kind >= 1 && kind <= 8 ? hertz[kind - 1] : 880));
}

void sound_wall(void) {
    SOUND2CNT_L = (uint16_t)(fading(5, 1) | DUTY_12);
    SOUND2CNT_H = (uint16_t)(RESTART | tone(262));
}

void sound_lose_ball(void) {
    SOUND4CNT_L = fading(15, 3);
    SOUND4CNT_H = (uint16_t)(RESTART | 0x0064u); /* shift 6, ratio 4: a low rumble */
    SOUND1CNT_L = 0x007F;                        /* sweep down: step time 7, decreasing, shift 7 */
    SOUND1CNT_H = (uint16_t)(fading(12, 4) | DUTY_50);
    SOUND1CNT_X = (uint16_t)(RESTART | tone(523));
}

void sound_start(void) {
    SOUND1CNT_L = 0x0024; /* sweep up: step time 2, increasing, shift 4 */
    SOUND1CNT_H = (uint16_t)(fading(13, 3) | DUTY_50);
    SOUND1CNT_X = (uint16_t)(RESTART | tone(523));
}

void sound_level_clear(void) {
    SOUND1CNT_L = 0x0015; /* sweep up: step time 1, increasing, shift 5 */
    SOUND1CNT_H = (uint16_t)(fading(14, 5) | DUTY_50);
    SOUND1CNT_X = (uint16_t)(RESTART | tone(659));
}
