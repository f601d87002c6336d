/* Our 5x7 bitmap font: digits, capital letters and a little punctuation.
 * Each character takes 6 pixels across (with its gap) times the scale. */
#ifndef KITEBREAK_FONT_H
#define KITEBREAK_FONT_H

#include <stdint.h>

#define FONT_ADVANCE 6
#define FONT_HEIGHT 7

void font_draw(int x, int y, const char* text, int scale, uint8_t colour);
/* Draws `text` centred across the screen. */
void font_draw_centred(int y, const char* text, int scale, uint8_t colour);
/* Width in pixels of `text` at `scale`, without the gap after the last character. */
int font_width(const char* text, int scale);
/* Writes `value` as `digits` decimal digits with leading zeros, then a 0 byte. */
void font_format_number(char* out, uint32_t value, int digits);

#endif
