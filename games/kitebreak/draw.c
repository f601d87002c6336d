#include "draw.h"

#include "gba.h"

#define PAGE_BYTES 0xA000u
#define PAGE0 0x06000000u

/* Read by the DMA engine, not by the CPU: volatile keeps every store. */
static volatile uint32_t fill_word;
/* Page shown on screen (0 or 1); the other one is drawn into. */
static unsigned shown_page;
static volatile uint16_t* target;

static uint16_t rgb(unsigned r, unsigned g, unsigned b) {
    return (uint16_t)(r | (g << 5) | (b << 10));
}

/* Brick kinds 1..8: red, orange, yellow, green, cyan, violet, then the
   two-hit steel brick and the same brick once cracked. */
static const uint8_t brick_rgb[8][3] = {
    {29, 6, 7},  {31, 16, 4},  {30, 26, 5},  {9, 25, 8},
    {5, 22, 28}, {19, 10, 29}, {22, 23, 25}, {14, 15, 17},
};

static unsigned lighter(unsigned v) {
    return v + (31 - v) / 2;
}
static unsigned darker(unsigned v) {
    return v / 2;
}

void draw_init(void) {
    BG_PALETTE[COLOUR_BACKGROUND] = rgb(2, 3, 8);
    BG_PALETTE[COLOUR_WALL] = rgb(10, 12, 20);
    BG_PALETTE[COLOUR_TEXT] = rgb(31, 31, 31);
    BG_PALETTE[COLOUR_PADDLE] = rgb(16, 30, 31);
    BG_PALETTE[COLOUR_BALL] = rgb(31, 31, 22);
    BG_PALETTE[COLOUR_ACCENT] = rgb(31, 21, 6);
    BG_PALETTE[COLOUR_DIM] = rgb(15, 17, 23);
    BG_PALETTE[COLOUR_PANEL] = rgb(1, 2, 5);
    BG_PALETTE[COLOUR_PANEL_EDGE] = rgb(31, 21, 6);
    BG_PALETTE[COLOUR_PADDLE_EDGE] = rgb(6, 16, 22);
    for (unsigned k = 0; k < 8; k++) {
        const unsigned r = brick_rgb[k][0], g = brick_rgb[k][1], b = brick_rgb[k][2];
        BG_PALETTE[COLOUR_BRICK_FIRST + k] = rgb(r, g, b);
        BG_PALETTE[COLOUR_BRICK_LIGHT + k] = rgb(lighter(r), lighter(g), lighter(b));
        BG_PALETTE[COLOUR_BRICK_DARK + k] = rgb(darker(r), darker(g), darker(b));
    }
    shown_page = 0;
    target = (volatile uint16_t*)(PAGE0 + PAGE_BYTES);
    DISPCNT = 0x0404; /* mode 4, background 2 on, page 0 shown */
}

void draw_flip(void) {
    shown_page ^= 1u;
    DISPCNT = (uint16_t)(0x0404u | (shown_page << 4));
    target = (volatile uint16_t*)(PAGE0 + (shown_page ^ 1u) * PAGE_BYTES);
}

IWRAM_CODE void draw_clear(uint8_t colour) {
    fill_word = colour * 0x01010101u;
    DMA3SAD = (uint32_t)&fill_word;
    DMA3DAD = (uint32_t)target;
    /* enable, 32-bit units, fixed source, incrementing destination */
    DMA3CNT = 0x85000000u | (SCREEN_WIDTH * SCREEN_HEIGHT / 4u);
}

IWRAM_CODE void draw_rect(int x, int y, int width, int height, uint8_t colour) {
    int x_end = x + width;
    int y_end = y + height;
    if (x < 0) {
        x = 0;
    }
    if (y < 0) {
        y = 0;
    }
    if (x_end > SCREEN_WIDTH) {
        x_end = SCREEN_WIDTH;
    }
    if (y_end > SCREEN_HEIGHT) {
        y_end = SCREEN_HEIGHT;
    }
    if (x >= x_end || y >= y_end) {
        return;
    }
    /* VRAM takes no byte stores: odd edges are merged into their halfword,
       the even middle is filled two pixels at a time. */
    const uint16_t pair = (uint16_t)(colour | (colour << 8));
    fill_word = (uint32_t)pair | ((uint32_t)pair << 16);
    for (int row = y; row < y_end; row++) {
        volatile uint16_t* line = target + row * (SCREEN_WIDTH / 2);
        int a = x;
        int b = x_end;
        if (a & 1) {
            line[a >> 1] = (uint16_t)((line[a >> 1] & 0x00FFu) | (colour << 8));
            a++;
        }
        if ((b & 1) && b > a) {
            b--;
            line[b >> 1] = (uint16_t)((line[b >> 1] & 0xFF00u) | colour);
        }
        const int pairs = (b - a) >> 1;
        if (pairs >= 8) {
            DMA3SAD = (uint32_t)&fill_word;
            DMA3DAD = (uint32_t)&line[a >> 1];
            /* enable, 16-bit units, fixed source, incrementing destination */
            DMA3CNT = 0x81000000u | (uint32_t)pairs;
        } else {
            for (int i = 0; i < pairs; i++) {
                line[(a >> 1) + i] = pair;
            }
        }
    }
}

IWRAM_CODE void draw_block(int x, int y, int width, int height, uint8_t top, uint8_t fill,
                           uint8_t bottom) {
    const int pairs = width >> 1;
    volatile uint16_t* line = target + y * (SCREEN_WIDTH / 2) + (x >> 1);
    for (int row = 0; row < height; row++, line += SCREEN_WIDTH / 2) {
        const uint8_t colour = row == 0 ? top : row == height - 1 ? bottom : fill;
        const uint16_t pair = (uint16_t)(colour | (colour << 8));
        for (int i = 0; i < pairs; i++) {
            line[i] = pair;
        }
    }
}

IWRAM_CODE void draw_glyph(int x, int y, const uint8_t* rows, int scale, uint8_t colour) {
    const int fast = (x & 1) == 0 && x >= 0 && y >= 0 && x + 5 * scale <= SCREEN_WIDTH &&
                     y + 7 * scale <= SCREEN_HEIGHT && scale <= 2;
    if (!fast) {
        /* Runs of lit pixels as rectangles. */
        for (int row = 0; row < 7; row++) {
            const unsigned bits = rows[row];
            int column = 0;
            while (column < 5) {
                if (!(bits & (0x10u >> column))) {
                    column++;
                    continue;
                }
                int run = 1;
                while (column + run < 5 && (bits & (0x10u >> (column + run)))) {
                    run++;
                }
                draw_rect(x + column * scale, y + row * scale, run * scale, scale, colour);
                column += run;
            }
        }
        return;
    }
    const uint16_t pair = (uint16_t)(colour | (colour << 8));
    volatile uint16_t* line = target + y * (SCREEN_WIDTH / 2) + (x >> 1);
    if (scale == 1) {
        /* Two pixels per halfword: the even pixel is the low byte. */
        for (int row = 0; row < 7; row++, line += SCREEN_WIDTH / 2) {
            const unsigned bits = (unsigned)rows[row] << 1; /* bit 5 leftmost, bit 0 the gap */
            for (int k = 0; k < 3; k++) {
                const unsigned mask = ((bits >> (5 - 2 * k)) & 1u ? 0x00FFu : 0u) |
                                      ((bits >> (4 - 2 * k)) & 1u ? 0xFF00u : 0u);
                if (mask != 0) {
                    line[k] = (uint16_t)((line[k] & ~mask) | (pair & mask));
                }
            }
        }
        return;
    }
    /* Scale 2: one halfword per lit pixel, on two lines. */
    for (int row = 0; row < 7; row++, line += SCREEN_WIDTH) {
        const unsigned bits = rows[row];
        for (int k = 0; k < 5; k++) {
            if (bits & (0x10u >> k)) {
                line[k] = pair;
                line[k + SCREEN_WIDTH / 2] = pair;
            }
        }
    }
}
