// The JSON text messages the page sends over the WebSocket, checked before
// anything reaches the runner. A message that does not fit is refused with a
// plain sentence the page shows; it never becomes a runner command.
// The runner's button ids; N64's Z is "z" (the runner's L2) and its C
// buttons push the right stick.
export const PAGE_BUTTON_IDS = [
  'up', 'down', 'left', 'right', 'a', 'b', 'x', 'y', 'l', 'r', 'l2', 'r2', 'l3', 'r3', 'start', 'select',
  'z', 'cUp', 'cDown', 'cLeft', 'cRight',
] as const;
export type PageButtonId = (typeof PAGE_BUTTON_IDS)[number];

export const SLOT_COUNT = 4;
export const MIN_SPEED = 0.5;
export const MAX_SPEED = 2.0;
export const MAX_RUN_AHEAD_FRAMES = 4;

export type PageMessage =
  | { type: 'input'; buttons: PageButtonId[] }
  | { type: 'pause' }
  | { type: 'resume' }
  | { type: 'speed'; value: number }
  /** How many frames the picture runs ahead of the game (0 is off). */
  | { type: 'runAhead'; frames: number }
  | { type: 'saveSlot'; slot: number }
  | { type: 'loadSlot'; slot: number }
  | { type: 'screenshot' }
  | { type: 'volume'; value: number }
  | { type: 'mute'; muted: boolean }
  | { type: 'loadRom'; name: string }
  | { type: 'netplayHost'; players: number }
  | { type: 'netplayJoin'; invitation: string }
  | { type: 'netplayPause' }
  /** Every player's game resumes from the frame of the shared pause. */
  | { type: 'netplayResume' }
  | { type: 'netplayLeave' }
  /** The host starts with the players there now; others can still join. */
  | { type: 'netplayStartNow' }
  /** The host brings every game back to its own. */
  | { type: 'netplayResync' };

const buttonSet: ReadonlySet<string> = new Set(PAGE_BUTTON_IDS);

export type Parsed = { ok: true; message: PageMessage } | { ok: false; reason: string };

export function parsePageMessage(text: string): Parsed {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, reason: 'The page sent a message that is not JSON.' };
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return { ok: false, reason: 'The page sent a message that is not an object.' };
  }
  const m = value as Record<string, unknown>;
  switch (m.type) {
    case 'pause':
    case 'resume':
    case 'screenshot':
    case 'netplayPause':
    case 'netplayResume':
    case 'netplayLeave':
    case 'netplayStartNow':
    case 'netplayResync':
      return { ok: true, message: { type: m.type } };
    case 'input': {
      if (!Array.isArray(m.buttons) || !m.buttons.every((b) => typeof b === 'string' && buttonSet.has(b))) {
        return { ok: false, reason: 'The page sent buttons the shell does not know.' };
      }
      return { ok: true, message: { type: 'input', buttons: [...new Set(m.buttons as PageButtonId[])] } };
    }
    case 'speed': {
      if (typeof m.value !== 'number' || !(m.value >= MIN_SPEED && m.value <= MAX_SPEED)) {
        return { ok: false, reason: `The speed must be between ${MIN_SPEED} and ${MAX_SPEED}.` };
      }
      return { ok: true, message: { type: 'speed', value: m.value } };
    }
    case 'runAhead': {
      if (!Number.isInteger(m.frames) || (m.frames as number) < 0 || (m.frames as number) > MAX_RUN_AHEAD_FRAMES) {
        return { ok: false, reason: `Run-ahead is off or 1 to ${MAX_RUN_AHEAD_FRAMES} frames.` };
      }
      return { ok: true, message: { type: 'runAhead', frames: m.frames as number } };
    }
    case 'saveSlot':
    case 'loadSlot': {
      if (!Number.isInteger(m.slot) || (m.slot as number) < 1 || (m.slot as number) > SLOT_COUNT) {
        return { ok: false, reason: `There are save slots 1 to ${SLOT_COUNT} only.` };
      }
      return { ok: true, message: { type: m.type, slot: m.slot as number } };
    }
    case 'volume': {
      if (typeof m.value !== 'number' || !(m.value >= 0 && m.value <= 100)) {
        return { ok: false, reason: 'The volume must be between 0 and 100.' };
      }
      return { ok: true, message: { type: 'volume', value: m.value } };
    }
    case 'mute':
      if (typeof m.muted !== 'boolean') return { ok: false, reason: 'Mute must be on or off.' };
      return { ok: true, message: { type: 'mute', muted: m.muted } };
    case 'loadRom':
      if (typeof m.name !== 'string' || m.name === '') return { ok: false, reason: 'No game was named.' };
      return { ok: true, message: { type: 'loadRom', name: m.name } };
    case 'netplayHost':
      if (!Number.isInteger(m.players) || (m.players as number) < 2 || (m.players as number) > 4) {
        return { ok: false, reason: 'A netplay session has 2 to 4 players.' };
      }
      return { ok: true, message: { type: 'netplayHost', players: m.players as number } };
    case 'netplayJoin':
      if (typeof m.invitation !== 'string' || m.invitation.length > 300) return { ok: false, reason: 'Paste the invitation the host gave you.' };
      return { ok: true, message: { type: 'netplayJoin', invitation: m.invitation.trim() } };
    default:
      return { ok: false, reason: 'The page sent a request the shell does not know.' };
  }
}
