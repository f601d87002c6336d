/* One game of Kitebreak: the paddle, the ball, the wall of bricks, score,
 * lives and levels. The title screen plays a silent demo of the same game with
 * the computer at the paddle. Everything here is a pure function of the
 * starting seed and the keys given to game_step, frame by frame. */
#ifndef KITEBREAK_GAME_H
#define KITEBREAK_GAME_H

#include <stdint.h>

#define BRICK_ROWS 6
#define BRICK_COLUMNS 14

enum game_mode {
    MODE_SERVE, /* the ball waits on the paddle for A */
    MODE_PLAY,
    MODE_PAUSED,
    MODE_BALL_LOST,   /* a short break before the next serve or the end */
    MODE_LEVEL_CLEAR, /* a short break before the next wall */
    MODE_GAME_OVER,
};

struct game {
    uint8_t mode;
    uint8_t demo;  /* computer-played and silent */
    uint8_t level; /* from 1 */
    uint8_t lives;
    uint32_t score;
    uint16_t mode_frames; /* frames spent in the current mode */
    uint16_t rng;         /* 16-bit Galois LFSR, never 0 */
    int16_t paddle_x;     /* left edge, pixels */
    int16_t paddle_width;
    int32_t ball_x, ball_y;   /* top-left corner, 1/256 pixel */
    int32_t ball_dx, ball_dy; /* 1/256 pixel per frame */
    uint16_t ball_speed;      /* 1/256 pixel per frame */
    uint16_t paddle_hits;     /* in this level, to speed the ball up */
    uint16_t bricks_left;
    uint8_t bricks[BRICK_ROWS][BRICK_COLUMNS]; /* 0 gone, else the brick kind 1..8 */
};

/* Playfield geometry, in pixels. */
#define FIELD_LEFT 4
#define FIELD_RIGHT 236
#define FIELD_TOP 16
#define BRICK_TOP 28
#define BRICK_LEFT 8
#define BRICK_WIDTH 14
#define BRICK_HEIGHT 6
#define BRICK_STEP_X 16
#define BRICK_STEP_Y 8
#define PADDLE_Y 146
#define PADDLE_HEIGHT 5
#define BALL_SIZE 3

#define STARTING_LIVES 3

void game_start(struct game* game, uint16_t seed, int demo);
/* Advances one frame with the keys held now and the keys newly pressed. */
void game_step(struct game* game, unsigned held, unsigned pressed);
/* The keys the computer presses in the demo. */
unsigned game_demo_keys(const struct game* game);
void game_draw(const struct game* game);

#endif
