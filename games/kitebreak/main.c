/* Kitebreak, our breakout for the GBA.
 *
 * The title screen shows a demo game played by the computer; Start begins a
 * game. Left and right move the paddle (faster while B is held), A launches
 * the ball, Start pauses. Three lives, a wall of bricks per level, the ball
 * speeding up with the level and the length of the rally.
 *
 * One frame: wait for vertical blank, show the page drawn last, read the keys,
 * advance the game, draw the next page. Nothing depends on time other than
 * the count of frames, and every random choice comes from LFSRs seeded with
 * constants and advanced once per frame, so the same keys on the same frames
 * always give the same game. */
#include <stdint.h>

#include "draw.h"
#include "font.h"
#include "game.h"
#include "gba.h"
#include "sound.h"

#define GAME_OVER_SHOWN_FRAMES 900 /* then back to the title without Start */

static struct game demo;
static struct game player;
static uint8_t on_title;
static uint16_t previous_keys;
static uint16_t seed_lfsr;
static uint32_t title_frames;
static uint32_t best_score;

static void wait_for_vblank(void) {
    while (VCOUNT >= SCREEN_HEIGHT) {
    }
    while (VCOUNT < SCREEN_HEIGHT) {
    }
}

/* Advanced every frame; a new game takes its seed from here, so when Start is
   pressed decides the game. */
static void advance_seed(void) {
    const unsigned bit = seed_lfsr & 1u;
    seed_lfsr = (uint16_t)(seed_lfsr >> 1);
    if (bit) {
        seed_lfsr ^= 0xB400u;
    }
}

static void draw_title(void) {
    game_draw(&demo);
    char best[16] = "HI-SCORE ";
    font_format_number(best + 9, best_score, 6);
    font_draw_centred(3, best, 1, COLOUR_TEXT);
    draw_rect(16, 82, 208, 54, COLOUR_PANEL_EDGE);
    draw_rect(17, 83, 206, 52, COLOUR_PANEL);
    font_draw_centred(88, "KITEBREAK", 3, COLOUR_ACCENT);
    if ((title_frames & 63u) < 44u) {
        font_draw_centred(114, "PRESS START", 1, COLOUR_TEXT);
    }
    font_draw_centred(126, "A LAUNCH  B FAST  START PAUSE", 1, COLOUR_DIM);
}

static void draw_screen(void) {
    draw_clear(COLOUR_BACKGROUND);
    if (on_title) {
        draw_title();
    } else {
        game_draw(&player);
    }
}

static void go_to_title(void) {
    on_title = 1;
    title_frames = 0;
    game_start(&demo, 0x1D2Bu, 1);
}

static void title_frame(unsigned pressed) {
    title_frames++;
    const unsigned demo_keys = game_demo_keys(&demo);
    game_step(&demo, demo_keys, demo_keys);
    if (demo.mode == MODE_GAME_OVER || (demo.mode == MODE_LEVEL_CLEAR && demo.level > 2)) {
        game_start(&demo, demo.rng, 1);
    }
    if (pressed & KEY_START) {
        on_title = 0;
        game_start(&player, seed_lfsr, 0);
        sound_start();
    }
}

static void game_frame(unsigned held, unsigned pressed) {
    game_step(&player, held, pressed);
    if (player.score > best_score) {
        best_score = player.score;
    }
    if (player.mode == MODE_GAME_OVER && ((player.mode_frames >= 60 && (pressed & KEY_START)) ||
                                          player.mode_frames >= GAME_OVER_SHOWN_FRAMES)) {
        go_to_title();
    }
}

int main(void) {
    WAITCNT = 0x4317; /* faster cartridge access with prefetch */
    draw_init();
    sound_init();
    seed_lfsr = 0xACE1u;
    go_to_title();
    draw_screen();
    for (;;) {
        wait_for_vblank();
        draw_flip();
        const unsigned held = ~KEYINPUT & KEY_ALL;
        const unsigned pressed = held & ~previous_keys;
        previous_keys = (uint16_t)held;
        advance_seed();
        if (on_title) {
            title_frame(pressed);
        } else {
            game_frame(held, pressed);
        }
        draw_screen();
    }
}
