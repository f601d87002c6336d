// What a hostile page or player may send, as fast-check arbitraries: the
// messages of each protocol with values of every wrong kind, unknown types
// and fields, JSON that is no message, text that is no JSON, and binary data.
// Shared by the short fuzz runs of the test suite and the long ones in
// bench/shell.

import fc from 'fast-check';

import { PAGE_BUTTON_IDS } from '../../src/web/page_messages.js';

/** One WebSocket message: text, or binary. */
export type WireMessage = string | Uint8Array;

// Values of every kind, for fields that expect one.
const anyValue: fc.Arbitrary<unknown> = fc.oneof(
  fc.integer({ min: -10, max: 10 }),
  fc.integer(),
  fc.double(),
  fc.constantFrom(0, -0, 1, -1, 2 ** 53, -(2 ** 53), 1e308, Number.MAX_SAFE_INTEGER),
  fc.boolean(),
  fc.constant(null),
  fc.string({ maxLength: 40 }),
  fc.constantFrom('', '../../etc/passwd', '%E0%A4%A', '\u0000', '\ud800', 'a'.repeat(5000)),
  fc.array(fc.integer({ min: -300, max: 300 }), { maxLength: 12 }),
  fc.jsonValue({ maxDepth: 3 }),
);

const hex = (length: number) => fc.string({ unit: fc.constantFrom(...'0123456789abcdef'), minLength: length, maxLength: length });

// A message of `type` whose fields are either what they should be or anything else.
function message(type: fc.Arbitrary<unknown>, fields: Record<string, fc.Arbitrary<unknown>>): fc.Arbitrary<WireMessage> {
  const record: Record<string, fc.Arbitrary<unknown>> = { type };
  for (const [name, good] of Object.entries(fields)) record[name] = fc.oneof({ arbitrary: good, weight: 3 }, { arbitrary: anyValue, weight: 1 });
  return fc
    .tuple(fc.record(record, { requiredKeys: [] }), fc.option(fc.dictionary(fc.string({ maxLength: 8 }), anyValue, { maxKeys: 2 }), { nil: undefined }))
    .map(([body, extra]) => JSON.stringify({ ...(extra ?? {}), ...body }));
}

// What no protocol message is: random JSON, text, binary, nesting that is deep.
const noMessage: fc.Arbitrary<WireMessage> = fc.oneof(
  fc.json({ maxDepth: 4 }),
  fc.string({ maxLength: 200 }),
  fc.string({ unit: 'binary', maxLength: 200 }),
  fc.uint8Array({ maxLength: 300 }),
  fc.integer({ min: 1, max: 2000 }).map((depth) => '['.repeat(depth) + ']'.repeat(depth)),
  fc.constantFrom('', 'null', '[]', '{}', '{"type":null}', '{"type":{"toString":1}}', '{"__proto__":{"type":"pause"}}'),
);

const pageTypes = ['input', 'pause', 'resume', 'speed', 'runAhead', 'saveSlot', 'loadSlot', 'screenshot', 'volume', 'mute', 'loadRom',
  'netplayHost', 'netplayJoin', 'netplayPause', 'netplayLeave', 'netplayStartNow', 'netplayResync'] as const;

/** What a page may send, hostile or not. */
export function pageMessage(options: { relayPorts?: number[] } = {}): fc.Arbitrary<WireMessage> {
  const port = options.relayPorts?.length ? fc.constantFrom(...options.relayPorts) : fc.integer({ min: 1, max: 65535 });
  const invitation = fc.oneof(
    fc.tuple(port, hex(32)).map(([p, token]) => `lumenkite-netplay://127.0.0.1:${p}/${token}`),
    fc.string({ maxLength: 60 }).map((s) => `lumenkite-netplay://${s}`),
    fc.string({ maxLength: 310 }),
  );
  const anyType = fc.oneof({ arbitrary: fc.constantFrom(...pageTypes), weight: 5 }, { arbitrary: anyValue, weight: 1 });
  return fc.oneof(
    { arbitrary: message(fc.constant('input'), { buttons: fc.array(fc.oneof(fc.constantFrom(...PAGE_BUTTON_IDS), fc.string({ maxLength: 8 })), { maxLength: 20 }) }), weight: 4 },
    { arbitrary: message(fc.constantFrom('pause', 'resume', 'screenshot', 'netplayPause', 'netplayStartNow', 'netplayResync', 'netplayLeave'), {}), weight: 3 },
    { arbitrary: message(fc.constantFrom('speed', 'volume'), { value: fc.double({ min: -1, max: 120 }) }), weight: 2 },
    { arbitrary: message(fc.constantFrom('saveSlot', 'loadSlot'), { slot: fc.integer({ min: -1, max: 6 }) }), weight: 2 },
    { arbitrary: message(fc.constant('runAhead'), { frames: fc.oneof(fc.integer({ min: -1, max: 6 }), fc.double()) }), weight: 1 },
    { arbitrary: message(fc.constant('mute'), { muted: fc.boolean() }), weight: 1 },
    { arbitrary: message(fc.constant('loadRom'), { name: fc.constantFrom('test.gba', '../test.gba', '', 'nothing.gba') }), weight: 1 },
    // Hosting and joining reload the game: rarer, so a run stays short.
    { arbitrary: message(fc.constant('netplayHost'), { players: fc.integer({ min: 0, max: 6 }) }), weight: 1 },
    { arbitrary: message(fc.constant('netplayJoin'), { invitation }), weight: 1 },
    { arbitrary: message(anyType, { buttons: anyValue, value: anyValue, slot: anyValue, frames: anyValue }), weight: 2 },
    { arbitrary: noMessage, weight: 3 },
  );
}

const playerTypes = ['join', 'input', 'stateHash', 'stall', 'pauseReached', 'pong', 'requestPause', 'resyncState', 'resyncReady'] as const;

/** What a player's connection may send to the relay, hostile or not; `token` is the session's. */
export function relayMessage(token: string, romSha256: string): fc.Arbitrary<WireMessage> {
  const frame = fc.oneof(fc.integer({ min: 0, max: 300 }), fc.integer({ min: 0, max: Number.MAX_SAFE_INTEGER }));
  const anyType = fc.oneof({ arbitrary: fc.constantFrom(...playerTypes), weight: 5 }, { arbitrary: anyValue, weight: 1 });
  return fc.oneof(
    { arbitrary: message(fc.constant('join'), { token: fc.oneof(fc.constant(token), hex(32)), romSha256: fc.oneof(fc.constant(romSha256), hex(64)), coreId: fc.constantFrom('mgba', 'snes9x'), name: fc.string({ maxLength: 70 }) }), weight: 1 },
    { arbitrary: message(fc.constant('input'), { frame, payload: fc.array(fc.integer({ min: 0, max: 255 }), { minLength: 10, maxLength: 10 }) }), weight: 5 },
    { arbitrary: message(fc.constant('stateHash'), { frame, sha256: hex(64) }), weight: 2 },
    { arbitrary: message(fc.constant('stall'), { frame, stalled: fc.boolean() }), weight: 1 },
    { arbitrary: message(fc.constant('pauseReached'), { pausedAtFrame: frame, sequence: fc.integer({ min: 0, max: 5 }) }), weight: 2 },
    { arbitrary: message(fc.constant('pong'), { id: fc.integer({ min: 0, max: 1000 }) }), weight: 2 },
    { arbitrary: message(fc.constant('requestPause'), {}), weight: 3 },
    { arbitrary: message(fc.constant('resyncState'), { sequence: fc.integer({ min: 0, max: 5 }), frame, bytes: fc.integer({ min: 1, max: 100 }), sha256: hex(64) }), weight: 1 },
    { arbitrary: message(fc.constant('resyncReady'), { sequence: fc.integer({ min: 0, max: 5 }) }), weight: 1 },
    { arbitrary: message(anyType, { frame: anyValue, payload: anyValue, sequence: anyValue }), weight: 2 },
    { arbitrary: noMessage, weight: 2 },
  );
}

/** The type a text message claims, for the coverage figures of the long runs. */
export function claimedType(data: WireMessage): string {
  if (typeof data !== 'string') return '(binary)';
  try {
    const value = JSON.parse(data) as unknown;
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      const type = (value as { type?: unknown }).type;
      return typeof type === 'string' && type.length <= 20 ? type : '(other type)';
    }
    return '(JSON, no object)';
  } catch {
    return '(not JSON)';
  }
}
