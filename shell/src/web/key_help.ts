// The keyboard layout, as printed on start; the page shows the same table
// (web/app.js holds the mapping the browser uses).
export const KEY_HELP =
  'arrows = d-pad, X = A, Z = B, Enter = Start, Backspace/Shift = Select, A = L, S = R, ' +
  'P = pause/resume, F = fullscreen; a standard gamepad works too';
