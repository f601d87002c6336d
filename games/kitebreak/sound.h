/* Sound effects on the GBA's programmable sound generator: square channel 1
 * for the paddle and jingles, square channel 2 for bricks and walls, the noise
 * channel for a lost ball. Each effect restarts its channel and fades out by
 * its volume envelope, so nothing needs stopping later. */
#ifndef KITEBREAK_SOUND_H
#define KITEBREAK_SOUND_H

void sound_init(void);
void sound_paddle(void);
/* `kind` 1..8 as the bricks: higher rows ring higher. */
void sound_brick(unsigned kind);
void sound_wall(void);
void sound_lose_ball(void);
void sound_start(void);
void sound_level_clear(void);

#endif
