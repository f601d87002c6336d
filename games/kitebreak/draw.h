/* Drawing in bitmap mode 4 (240x160, 8-bit palette indexes) with two pages:
 * each frame is drawn whole into the hidden page, which is shown at the next
 * vertical blank, so the player never sees a half-drawn picture. */
#ifndef KITEBREAK_DRAW_H
#define KITEBREAK_DRAW_H

#include <stdint.h>

/* The drawing loops run as ARM code from internal work RAM, where they are
   several times faster than from the cartridge; code in the cartridge
   reaches them with a long call. */
#define IWRAM_CODE __attribute__((section(".iwram"), target("arm"), noinline))
#define IWRAM_CALL __attribute__((long_call))

/* Palette indexes. */
enum {
    COLOUR_BACKGROUND = 0,
    COLOUR_WALL,
    COLOUR_TEXT,
    COLOUR_PADDLE,
    COLOUR_BALL,
    COLOUR_ACCENT,
    COLOUR_DIM,
    COLOUR_PANEL,
    COLOUR_PANEL_EDGE,
    COLOUR_PADDLE_EDGE,
    COLOUR_BRICK_FIRST = 16, /* fill of brick kind 1; kind k at 15 + k */
    COLOUR_BRICK_LIGHT = 32, /* top edge of brick kind 1 */
    COLOUR_BRICK_DARK = 48,  /* bottom edge of brick kind 1 */
};

void draw_init(void);
/* Shows the page drawn last and makes the other one the drawing target;
   call at the start of vertical blank. */
void draw_flip(void);
IWRAM_CALL void draw_clear(uint8_t colour);
/* Fills a rectangle, clipped to the screen. */
IWRAM_CALL void draw_rect(int x, int y, int width, int height, uint8_t colour);
/* A block with a one-pixel top and bottom edge in their own colours; x and
   width even, fully on screen. */
IWRAM_CALL void draw_block(int x, int y, int width, int height, uint8_t top, uint8_t fill,
                           uint8_t bottom);
/* A 5x7 glyph (one byte per row, bit 4 leftmost) at `scale`, lit pixels only. */
IWRAM_CALL void draw_glyph(int x, int y, const uint8_t* rows, int scale, uint8_t colour);

#endif
