/*
 * Runs one game of breakout held entirely in a `struct game`: game_start fills it from a seed,
 * game_step advances one frame as a state machine over the modes, and game_draw renders it without
 * changing it. Walls come from the layout strings. The ball moves in 1/256-pixel units and is
 * checked for collisions in steps of at most one pixel, and a paddle hit picks a direction from
 * the sine and cosine tables. The only randomness is the LFSR in the struct, stepped once per
 * frame. game_demo_keys turns the state into keys, so the same code can drive a computer-played
 * demo.
 */
#include "game.h"

#include "draw.h"
#include "font.h"
#include "gba.h"
#include "sound.h"

/* Walls of bricks, one per level, repeating with a faster ball: '1'..'6' are
   coloured bricks, '7' a steel brick that takes two hits, '.' a gap. */
#define LEVEL_COUNT 4
/* clang-format off */
static const char* const level_layouts[LEVEL_COUNT][BRICK_ROWS] = {
    {"11111111111111",
     "22222222222222",
     "33333333333333",
     "44444444444444",
     "55555555555555",
     "66666666666666"},
    {"......11......",
     "....222222....",
     "..3333333333..",
     "44444444444444",
     "55555555555555",
     "66666666666666"},
    {"77777777777777",
     "1.1.1.1.1.1.1.",
     ".2.2.2.2.2.2.2",
     "33333333333333",
     "44..444444..44",
     "55555555555555"},
    {"7.....11.....7",
     "....222222....",
     "..3333773333..",
     "..4444774444..",
     "....555555....",
     "7.....66.....7"},
};
/* clang-format on */

/* Points for breaking a brick of each kind; a steel brick scores when it
   cracks and again when it breaks. */
static const uint16_t brick_points[9] = {0, 70, 60, 50, 40, 30, 20, 10, 100};

/* Directions off the paddle by where the ball lands, left edge to right edge:
   60, 45, 30 and 15 degrees from the vertical, as sine and cosine in 1/256. */
static const int16_t bounce_sin[8] = {-222, -181, -128, -66, 66, 128, 181, 222};
/* Index 0 is the paddle's left end and 7 its right. The tables mirror each other, and each pair
   has sin² + cos² close to 256² (222² + 128² = 65668 against 65536), so every direction keeps
   about the set speed. */
static const int16_t bounce_cos[8] = {128, 181, 222, 247, 247, 222, 181, 128};

#define PADDLE_SPEED 3
#define PADDLE_FAST_SPEED 5
/* About 1.56 pixels per frame on level 1. Each level adds LEVEL_SPEED_STEP, so level 10 reaches
   400 + 9 × 40 = 760, which is MAX_SPEED, and later levels stay there. */
#define BASE_SPEED 400 /* 1/256 pixel per frame */
#define LEVEL_SPEED_STEP 40
#define RALLY_SPEED_STEP 16
#define MAX_SPEED 760
#define BALL_LOST_FRAMES 60
#define LEVEL_CLEAR_FRAMES 120
#define DEMO_SERVE_FRAMES 40

/* Steps the Galois LFSR by one shift and returns the new state. A zero state would stay zero,
   which game_start rules out. */
static uint16_t next_random(struct game* game) {
    const unsigned bit = game->rng & 1u;
    game->rng = (uint16_t)(game->rng >> 1);
    if (bit) {
        game->rng ^= 0xB400u;
    }
    return game->rng;
}

/* Resetting mode_frames makes every timed break count from the frame its mode was entered. */
static void set_mode(struct game* game, enum game_mode mode) {
    game->mode = (uint8_t)mode;
    game->mode_frames = 0;
}

static void load_level(struct game* game) {
    /* Levels past LEVEL_COUNT reuse the layouts in turn, so level 5 takes the first wall again at
       its own, faster speed. Steel counts in bricks_left, so a wall is cleared only once its steel
       is broken too. Kind 8 never comes from a layout. */
    const char* const* rows = level_layouts[(game->level - 1u) % LEVEL_COUNT];
    game->bricks_left = 0;
    for (int r = 0; r < BRICK_ROWS; r++) {
        for (int c = 0; c < BRICK_COLUMNS; c++) {
            const char cell = rows[r][c];
            const uint8_t kind = (cell >= '1' && cell <= '7') ? (uint8_t)(cell - '0') : 0;
            game->bricks[r][c] = kind;
            game->bricks_left = (uint16_t)(game->bricks_left + (kind != 0));
        }
    }
    const unsigned speed = BASE_SPEED + LEVEL_SPEED_STEP * (game->level - 1u);
    game->ball_speed = (uint16_t)(speed > MAX_SPEED ? MAX_SPEED : speed);
    game->paddle_hits = 0;
    game->paddle_width = game->level >= 3 ? 28 : 32;
}

static void place_ball_on_paddle(struct game* game) {
    /* Centres the 3-pixel ball on the paddle and rests it on top. With paddle_x 104 and width 32,
       the ball covers columns 119..121 around the centre at 120, and rows 143..145 just above
       PADDLE_Y. */
    game->ball_x = (game->paddle_x + game->paddle_width / 2 - 1) * 256;
    game->ball_y = (PADDLE_Y - BALL_SIZE) * 256;
    game->ball_dx = 0;
    game->ball_dy = 0;
}

static void serve(struct game* game) {
    /* With width 32 this gives (4 + 236 - 32) / 2 = 104, the centre of the field. */
    game->paddle_x = (int16_t)((FIELD_LEFT + FIELD_RIGHT - game->paddle_width) / 2);
    place_ball_on_paddle(game);
    set_mode(game, MODE_SERVE);
}

void game_start(struct game* game, uint16_t seed, int demo) {
    *game = (struct game){0};
    game->demo = (uint8_t)(demo != 0);
    /* Zero is replaced because the LFSR never leaves the zero state. */
    game->rng = seed != 0 ? seed : 0xACE1u;
    game->level = 1;
    game->lives = STARTING_LIVES;
    load_level(game);
    serve(game);
}

static void aim(struct game* game, unsigned direction) {
    /* dy is negative because up means smaller y. For example, direction 2 at speed 400 gives dx =
       -128 × 400 / 256 = -200 and dy = -(222 × 400 / 256) = -346. */
    game->ball_dx = bounce_sin[direction] * game->ball_speed / 256;
    game->ball_dy = -(bounce_cos[direction] * game->ball_speed / 256);
}

static void move_paddle(struct game* game, unsigned held) {
    const int speed = (held & KEY_B) ? PADDLE_FAST_SPEED : PADDLE_SPEED;
    int x = game->paddle_x;
    /* Left and right held together cancel out. The clamps below keep the whole paddle between the
       side walls. */
    if (held & KEY_LEFT) {
        x -= speed;
    }
    if (held & KEY_RIGHT) {
        x += speed;
    }
    if (x < FIELD_LEFT) {
        x = FIELD_LEFT;
    }
    if (x > FIELD_RIGHT - game->paddle_width) {
        x = FIELD_RIGHT - game->paddle_width;
    }
    game->paddle_x = (int16_t)x;
}

/* The brick under pixel (x, y), or 0 in a gap or outside the wall. */
static uint8_t* brick_at(struct game* game, int x, int y) {
    /* Negative offsets are rejected first, so the unsigned subtraction cannot wrap. The 2-pixel
       mortar between bricks counts as a gap. For example, pixel (25, 37) gives dx 17 (column 1,
       offset 1) and dy 9 (row 1, offset 1), which is brick [1][1]. The returned pointer lets the
       caller change the brick in place. */
    if (x < BRICK_LEFT || y < BRICK_TOP) {
        return 0;
    }
    const unsigned dx = (unsigned)(x - BRICK_LEFT), dy = (unsigned)(y - BRICK_TOP);
    const unsigned column = dx / BRICK_STEP_X, row = dy / BRICK_STEP_Y;
    if (column >= BRICK_COLUMNS || row >= BRICK_ROWS || dx % BRICK_STEP_X >= BRICK_WIDTH ||
        dy % BRICK_STEP_Y >= BRICK_HEIGHT) {
        return 0;
    }
    uint8_t* brick = &game->bricks[row][column];
    return *brick != 0 ? brick : 0;
}

/* Hits the first brick under a corner of the ball; true when one was hit. */
static int hit_brick(struct game* game) {
    /* Corners are tried in a fixed order, so at most one brick changes per call. Steel (7) cracks
       to 8 and scores 10; breaking the cracked brick scores 100. Only a brick that reaches 0
       lowers bricks_left. The sound gets the kind from before the hit. */
    const int x = game->ball_x >> 8, y = game->ball_y >> 8;
    static const int8_t corners[4][2] = {
        {0, 0}, {BALL_SIZE - 1, 0}, {0, BALL_SIZE - 1}, {BALL_SIZE - 1, BALL_SIZE - 1}};
    for (int i = 0; i < 4; i++) {
        uint8_t* brick = brick_at(game, x + corners[i][0], y + corners[i][1]);
        if (brick == 0) {
            continue;
        }
        const uint8_t kind = *brick;
        *brick = kind == 7 ? 8 : 0; /* steel cracks first */
        game->score += brick_points[kind];
        if (*brick == 0) {
            game->bricks_left--;
        }
        if (!game->demo) {
            sound_brick(kind);
        }
        return 1;
    }
    return 0;
}

static void wall_sound(const struct game* game) {
    if (!game->demo) {
        sound_wall();
    }
}

static void bounce_off_paddle(struct game* game) {
    const int centre = (game->ball_x >> 8) + BALL_SIZE / 2 - game->paddle_x;
    /* Scales the ball's middle column, measured from the paddle's left edge, into 8 segments. For
       example, with width 32, the ball's left column at paddle_x + 20 gives centre 21 and segment
       21 × 8 / 32 = 5, a 30-degree bounce to the right. The clamps cover a ball overlapping a
       paddle end. */
    int segment = centre * 8 / game->paddle_width;
    if (segment < 0) {
        segment = 0;
    }
    if (segment > 7) {
        segment = 7;
    }
    game->paddle_hits++;
    /* Every sixth hit speeds the ball up unless that would pass MAX_SPEED. aim applies the new
       speed at once. */
    if (game->paddle_hits % 6 == 0 && game->ball_speed + RALLY_SPEED_STEP <= MAX_SPEED) {
        game->ball_speed = (uint16_t)(game->ball_speed + RALLY_SPEED_STEP);
    }
    /* Puts the ball back on the paddle's top so it cannot sink into the paddle after this step's
       move. */
    game->ball_y = (PADDLE_Y - BALL_SIZE) * 256;
    aim(game, (unsigned)segment);
    if (!game->demo) {
        sound_paddle();
    }
}

/* Moves the ball in steps of at most one pixel per axis, so it can neither
   skip a brick nor pass through the paddle. */
static void move_ball(struct game* game) {
    /* The step count is the larger speed in whole pixels plus one, and each step moves 1/steps of
       the velocity. For example, dx -200 and dy -346 give 2 steps of -100 and -173. Each step
       moves across and then vertically, so a brick hit reverses only that axis. */
    const int32_t dx = game->ball_dx, dy = game->ball_dy;
    const int32_t largest =
        (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy) ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
    const int steps = (int)(largest / 256) + 1;
    for (int step = 0; step < steps; step++) {
        /* across */
        const int32_t old_x = game->ball_x;
        game->ball_x += game->ball_dx / steps;
        int x = game->ball_x >> 8;
        if (x < FIELD_LEFT) {
            game->ball_x = FIELD_LEFT * 256;
            /* Wall bounces set the velocity's sign rather than flip it, so a ball already heading
               back into the field is not turned round again. */
            game->ball_dx = game->ball_dx < 0 ? -game->ball_dx : game->ball_dx;
            wall_sound(game);
        } else if (x + BALL_SIZE > FIELD_RIGHT) {
            game->ball_x = (FIELD_RIGHT - BALL_SIZE) * 256;
            game->ball_dx = game->ball_dx > 0 ? -game->ball_dx : game->ball_dx;
            wall_sound(game);
        } else if (hit_brick(game)) {
            /* Returns the ball to its spot before this step, outside the brick. */
            game->ball_x = old_x;
            game->ball_dx = -game->ball_dx;
        }
        /* down or up */
        const int32_t old_y = game->ball_y;
        /* The paddle test below needs the ball's bottom to cross from above PADDLE_Y to at or
           below it on this step. A ball already past the paddle's top falls on. */
        const int old_bottom = (old_y >> 8) + BALL_SIZE - 1;
        game->ball_y += game->ball_dy / steps;
        const int y = game->ball_y >> 8;
        x = game->ball_x >> 8;
        if (y < FIELD_TOP) {
            game->ball_y = FIELD_TOP * 256;
            game->ball_dy = game->ball_dy < 0 ? -game->ball_dy : game->ball_dy;
            wall_sound(game);
        } else if (game->ball_dy > 0 && old_bottom < PADDLE_Y && y + BALL_SIZE - 1 >= PADDLE_Y &&
                   x + BALL_SIZE > game->paddle_x && x < game->paddle_x + game->paddle_width) {
            bounce_off_paddle(game);
        } else if (hit_brick(game)) {
            game->ball_y = old_y;
            game->ball_dy = -game->ball_dy;
        }
        /* There is no bottom wall. Stopping once the wall is cleared or the ball is below the
           screen leaves the rest of the movement undone and lets play act on it. */
        if (game->bricks_left == 0 || (game->ball_y >> 8) >= SCREEN_HEIGHT) {
            return;
        }
    }
}

static void play(struct game* game, unsigned held, unsigned pressed) {
    /* Start pauses only outside the demo. */
    if ((pressed & KEY_START) && !game->demo) {
        set_mode(game, MODE_PAUSED);
        return;
    }
    move_paddle(game, held);
    move_ball(game);
    /* The cleared wall is tested before the lost ball, so clearing wins if both hold after the
       move. */
    if (game->bricks_left == 0) {
        /* The level stops at 99, the largest the two-digit display shows. */
        game->level = (uint8_t)(game->level < 99 ? game->level + 1 : 99);
        set_mode(game, MODE_LEVEL_CLEAR);
        if (!game->demo) {
            sound_level_clear();
        }
    } else if ((game->ball_y >> 8) >= SCREEN_HEIGHT) {
        /* lives cannot go below 0: with none left, MODE_BALL_LOST leads to game over rather than
           another serve. */
        game->lives--;
        set_mode(game, MODE_BALL_LOST);
        if (!game->demo) {
            sound_lose_ball();
        }
    }
}

void game_step(struct game* game, unsigned held, unsigned pressed) {
    /* Stepping the LFSR on every frame in every mode makes the serve direction depend on the frame
       on which A is pressed. */
    next_random(game);
    /* Saturates instead of wrapping back to 0. */
    if (game->mode_frames < 0xFFFFu) {
        game->mode_frames++;
    }
    switch ((enum game_mode)game->mode) {
        case MODE_SERVE:
            move_paddle(game, held);
            place_ball_on_paddle(game);
            if (pressed & KEY_A) {
                aim(game, 2u + (next_random(game) & 3u)); /* 30 or 15 degrees, either side */
                set_mode(game, MODE_PLAY);
                if (!game->demo) {
                    sound_paddle();
                }
            }
            break;
        case MODE_PLAY:
            play(game, held, pressed);
            break;
        case MODE_PAUSED:
            /* A Start that pauses during play returns before this case, so the same press cannot
               also resume. */
            if (pressed & KEY_START) {
                set_mode(game, MODE_PLAY);
            }
            break;
        case MODE_BALL_LOST:
            /* After the break, the ball is served again into the same wall; bricks already broken
               stay gone. */
            if (game->mode_frames >= BALL_LOST_FRAMES) {
                if (game->lives == 0) {
                    set_mode(game, MODE_GAME_OVER);
                } else {
                    serve(game);
                }
            }
            break;
        case MODE_LEVEL_CLEAR:
            if (game->mode_frames >= LEVEL_CLEAR_FRAMES) {
                /* load_level uses the level that play has already raised. */
                load_level(game);
                serve(game);
            }
            break;
        case MODE_GAME_OVER:
            break;
    }
}

unsigned game_demo_keys(const struct game* game) {
    if (game->mode == MODE_SERVE) {
        /* A comes on the single frame when mode_frames equals DEMO_SERVE_FRAMES. main passes the
           result both as held and as pressed keys. */
        return game->mode_frames == DEMO_SERVE_FRAMES ? KEY_A : 0u;
    }
    if (game->mode != MODE_PLAY) {
        return 0u;
    }
    /* Follow the ball, aiming a little off centre to vary the angles. */
    const int ball = (game->ball_x >> 8) + BALL_SIZE / 2;
    /* paddle_hits % 5 runs 0..4, giving target offsets of -8, -4, 0, 4 or 8 pixels that change
       with each hit. */
    const int aim_offset = ((int)(game->paddle_hits % 5u) - 2) * 4;
    const int paddle = game->paddle_x + game->paddle_width / 2 + aim_offset;
    unsigned keys = 0;
    /* A 2-pixel dead zone stops the paddle from jittering around the target. B, for the faster
       speed, is added when the gap exceeds 12 pixels. */
    if (paddle < ball - 2) {
        keys |= KEY_RIGHT;
    }
    if (paddle > ball + 2) {
        keys |= KEY_LEFT;
    }
    if (ball - paddle > 12 || paddle - ball > 12) {
        keys |= KEY_B;
    }
    return keys;
}

/* Drawing. */

static void draw_panel(int x, int y, int width, int height) {
    draw_rect(x, y, width, height, COLOUR_PANEL_EDGE);
    draw_rect(x + 1, y + 1, width - 2, height - 2, COLOUR_PANEL);
}

static void draw_field(const struct game* game) {
    /* The top wall fills rows 12..15, leaving the rows above for the status line. */
    draw_rect(0, FIELD_TOP - 4, SCREEN_WIDTH, 4, COLOUR_WALL);
    draw_rect(0, FIELD_TOP, FIELD_LEFT, SCREEN_HEIGHT - FIELD_TOP, COLOUR_WALL);
    draw_rect(FIELD_RIGHT, FIELD_TOP, SCREEN_WIDTH - FIELD_RIGHT, SCREEN_HEIGHT - FIELD_TOP,
              COLOUR_WALL);
    for (int r = 0; r < BRICK_ROWS; r++) {
        for (int c = 0; c < BRICK_COLUMNS; c++) {
            const unsigned kind = game->bricks[r][c];
            if (kind == 0) {
                continue;
            }
            const int x = BRICK_LEFT + c * BRICK_STEP_X, y = BRICK_TOP + r * BRICK_STEP_Y;
            /* Kind k uses the entry k - 1 past each base, so cracked steel (kind 8) takes 23, 39
               and 55. */
            draw_block(x, y, BRICK_WIDTH, BRICK_HEIGHT, (uint8_t)(COLOUR_BRICK_LIGHT + kind - 1),
                       (uint8_t)(COLOUR_BRICK_FIRST + kind - 1),
                       (uint8_t)(COLOUR_BRICK_DARK + kind - 1));
        }
    }
    draw_rect(game->paddle_x, PADDLE_Y, game->paddle_width, PADDLE_HEIGHT, COLOUR_PADDLE);
    draw_rect(game->paddle_x, PADDLE_Y + PADDLE_HEIGHT - 1, game->paddle_width, 1,
              COLOUR_PADDLE_EDGE);
    /* The ball is hidden during the breaks and at game over. */
    if (game->mode == MODE_SERVE || game->mode == MODE_PLAY || game->mode == MODE_PAUSED) {
        draw_rect(game->ball_x >> 8, game->ball_y >> 8, BALL_SIZE, BALL_SIZE, COLOUR_BALL);
    }
}

static void draw_status(const struct game* game) {
    char text[16] = "SCORE ";
    /* "SCORE " is six characters, so the digits start at offset 6, and the 0 byte at 12 fits in
       the 16-byte buffer. */
    font_format_number(text + 6, game->score, 6);
    font_draw(4, 3, text, 1, COLOUR_TEXT);
    char level[10] = "LEVEL ";
    font_format_number(level + 6, game->level, game->level >= 10 ? 2 : 1);
    font_draw(100, 3, level, 1, COLOUR_TEXT);
    font_draw(188, 3, "LIVES", 1, COLOUR_TEXT);
    for (int i = 0; i < game->lives && i < 5; i++) {
        draw_rect(222 + i * 5, 4, 3, 5, COLOUR_PADDLE);
    }
}

void game_draw(const struct game* game) {
    draw_field(game);
    /* The demo draws only the field; the title screen lays its own text over it. */
    if (game->demo) {
        return;
    }
    draw_status(game);
    switch ((enum game_mode)game->mode) {
        case MODE_SERVE:
            font_draw_centred(112, "PRESS A TO LAUNCH", 1, COLOUR_DIM);
            break;
        case MODE_PAUSED:
            draw_panel(70, 92, 100, 26);
            font_draw_centred(98, "PAUSED", 2, COLOUR_TEXT);
            break;
        case MODE_LEVEL_CLEAR: {
            char text[16] = "LEVEL ";
            font_format_number(text + 6, game->level, game->level >= 10 ? 2 : 1);
            draw_panel(50, 88, 140, 40);
            font_draw_centred(94, text, 2, COLOUR_ACCENT);
            font_draw_centred(114, "GET READY", 1, COLOUR_TEXT);
            break;
        }
        case MODE_GAME_OVER: {
            char text[16] = "SCORE ";
            font_format_number(text + 6, game->score, 6);
            draw_panel(40, 84, 160, 52);
            font_draw_centred(90, "GAME OVER", 2, COLOUR_ACCENT);
            font_draw_centred(110, text, 1, COLOUR_TEXT);
            /* The prompt appears only after 60 frames, the same wait before main accepts Start.
               Bit 5 then blinks it: 32 frames shown, 32 hidden. */
            if (game->mode_frames >= 60 && (game->mode_frames & 32u)) {
                font_draw_centred(123, "PRESS START", 1, COLOUR_DIM);
            }
            break;
        }
        case MODE_PLAY:
        case MODE_BALL_LOST:
            break;
    }
}
