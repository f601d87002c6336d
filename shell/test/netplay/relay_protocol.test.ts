// The relay's message schema, invitations, and the input delay chosen from
// measured links: pure functions, no network.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { formatInvitation, parseInvitation, parseListenAddress } from '../../src/netplay/invitation.js';
import { parsePlayerMessage, parseRelayMessage, RELAY_MAX_MESSAGE_BYTES, RelayMessageError, RESYNC_MAX_STATE_BYTES } from '../../src/netplay/relay_messages.js';
import { proposeInputDelay, RoundTripEstimate } from '../../src/netplay/round_trip_estimate.js';

const TOKEN = '0123456789abcdef0123456789abcdef';
const SHA = 'ab'.repeat(32);
const TEN = [1, 0, 0, 0, 0, 0, 0, 0, 255, 127];

describe('relay messages', () => {
  test('what a player may send, and what is refused', () => {
    const accepted: object[] = [
      { type: 'join', token: TOKEN, romSha256: SHA, coreId: 'mgba', name: 'Ann' },
      { type: 'input', frame: 0, payload: TEN },
      { type: 'input', frame: Number.MAX_SAFE_INTEGER, payload: TEN },
      { type: 'stateHash', frame: 600, sha256: SHA },
      { type: 'stall', frame: 3, stalled: true },
      { type: 'pauseReached', pausedAtFrame: 90, sequence: 1 },
      { type: 'pong', id: 7 },
      { type: 'requestPause' },
      { type: 'resyncState', sequence: 2, frame: 700, bytes: RESYNC_MAX_STATE_BYTES, sha256: SHA },
      { type: 'resyncReady', sequence: 2 },
    ];
    for (const message of accepted) assert.deepEqual(parsePlayerMessage(JSON.stringify(message)), message);
    const refused: Array<[string, string | Buffer | number]> = [
      ['not JSON', '{"type":'],
      ['not an object', '[1,2]'],
      ['unknown type', JSON.stringify({ type: 'shutdown' })],
      ['extra key', JSON.stringify({ type: 'pong', id: 1, more: 1 })],
      ['missing key', JSON.stringify({ type: 'input', frame: 1 })],
      ['payload of 9 bytes', JSON.stringify({ type: 'input', frame: 1, payload: TEN.slice(1) })],
      ['payload of 11 bytes', JSON.stringify({ type: 'input', frame: 1, payload: [...TEN, 0] })],
      ['byte above 255', JSON.stringify({ type: 'input', frame: 1, payload: [256, ...TEN.slice(1)] })],
      ['negative frame', JSON.stringify({ type: 'input', frame: -1, payload: TEN })],
      ['fractional frame', JSON.stringify({ type: 'input', frame: 1.5, payload: TEN })],
      ['frame past exact integers', JSON.stringify({ type: 'input', frame: 2 ** 53, payload: TEN })],
      ['player-chosen player index', JSON.stringify({ type: 'input', frame: 1, playerIndex: 1, payload: TEN })],
      ['upper-case hash', JSON.stringify({ type: 'stateHash', frame: 0, sha256: SHA.toUpperCase() })],
      ['short token', JSON.stringify({ type: 'join', token: 'abc', romSha256: SHA, coreId: 'mgba', name: 'Ann' })],
      ['long name', JSON.stringify({ type: 'join', token: TOKEN, romSha256: SHA, coreId: 'mgba', name: 'x'.repeat(65) })],
      ['oversized', JSON.stringify({ type: 'requestPause', pad: 'x'.repeat(RELAY_MAX_MESSAGE_BYTES) })],
      ['not text', 42],
      ['empty state', JSON.stringify({ type: 'resyncState', sequence: 2, frame: 700, bytes: 0, sha256: SHA })],
      ['state over the limit', JSON.stringify({ type: 'resyncState', sequence: 2, frame: 700, bytes: RESYNC_MAX_STATE_BYTES + 1, sha256: SHA })],
      ['state without its digest', JSON.stringify({ type: 'resyncState', sequence: 2, frame: 700, bytes: 10 })],
      ['a re-sync only the relay asks for', JSON.stringify({ type: 'resyncSave', sequence: 2, frame: 700 })],
    ];
    for (const [why, data] of refused) assert.throws(() => parsePlayerMessage(data), RelayMessageError, why);
  });

  test('a player cannot pass relay messages off as its own, nor the relay send a player\'s', () => {
    assert.throws(() => parsePlayerMessage(JSON.stringify({ type: 'stopped', message: 'bye' })), RelayMessageError);
    assert.throws(() => parseRelayMessage(JSON.stringify({ type: 'join', token: TOKEN, romSha256: SHA, coreId: 'mgba', name: 'A' })), RelayMessageError);
    // Forwarded input carries the relay-assigned index, within four players.
    assert.deepEqual(parseRelayMessage(JSON.stringify({ type: 'input', playerIndex: 3, frame: 2, payload: TEN })).type, 'input');
    assert.throws(() => parseRelayMessage(JSON.stringify({ type: 'input', playerIndex: 4, frame: 2, payload: TEN })), RelayMessageError);
    // Delays the runner would clamp are not sent at all.
    assert.throws(() => parseRelayMessage(JSON.stringify({ type: 'inputDelay', effectiveFrame: 2, inputDelayFrames: 9 })), RelayMessageError);
  });
});

describe('invitations', () => {
  test('carry the address and token, and refuse anything else', () => {
    for (const invitation of [{ host: '127.0.0.1', port: 7000, token: TOKEN }, { host: '::1', port: 65535, token: TOKEN }, { host: 'game.lan', port: 1, token: TOKEN + TOKEN }]) {
      assert.deepEqual(parseInvitation(formatInvitation(invitation)), invitation);
    }
    for (const line of ['', 'hello', `ws://127.0.0.1:7000/${TOKEN}`, 'lumenkite-netplay://127.0.0.1:7000/', `lumenkite-netplay://127.0.0.1/${TOKEN}`, 'lumenkite-netplay://127.0.0.1:7000/NOT-HEX-TOKEN-0123456789abcdef01']) {
      assert.throws(() => parseInvitation(line), TypeError, line);
    }
  });

  test('--listen takes ADDR:PORT', () => {
    const cases: Array<[string, { host: string; port: number } | null]> = [
      ['0.0.0.0:7000', { host: '0.0.0.0', port: 7000 }],
      ['[::]:7001', { host: '::', port: 7001 }],
      ['localhost:0', { host: 'localhost', port: 0 }],
      ['7000', null],
      ['host:70000', null],
      ['::1:7000', null],
    ];
    for (const [value, expected] of cases) {
      if (expected === null) assert.throws(() => parseListenAddress(value), TypeError, value);
      else assert.deepEqual(parseListenAddress(value), expected);
    }
  });
});

describe('input delay from the round trip', () => {
  test('covers the slowest path between two players, one way on each link plus jitter, within 1 to 8 frames', () => {
    const frameMs = 1000 / 60;
    const cases: Array<[string, Array<{ roundTripMs: number | null; jitterMs: number | null }>, number]> = [
      ['nothing measured', [{ roundTripMs: null, jitterMs: null }], 1],
      ['loopback', [{ roundTripMs: 0.3, jitterMs: 0.1 }, { roundTripMs: 0.3, jitterMs: 0.1 }], 1],
      ['host on loopback, guest at 50 ms', [{ roundTripMs: 0.2, jitterMs: 0 }, { roundTripMs: 50, jitterMs: 0 }], 2],
      ['both players at 48 ms: the input crosses both links', [{ roundTripMs: 48, jitterMs: 0 }, { roundTripMs: 48, jitterMs: 0 }], 3],
      ['50 ms with 10 ms jitter', [{ roundTripMs: 0.2, jitterMs: 0 }, { roundTripMs: 50, jitterMs: 10 }], 3],
      ['the two slowest links decide', [{ roundTripMs: 10, jitterMs: 1 }, { roundTripMs: 100, jitterMs: 5 }, { roundTripMs: 2, jitterMs: 0 }], 4],
      ['very slow link', [{ roundTripMs: 900, jitterMs: 100 }], 8],
    ];
    for (const [why, links, expected] of cases) assert.equal(proposeInputDelay(links, frameMs), expected, why);
    // With a margin (the relay asks with a quarter frame before lowering the
    // delay), a link just under a frame boundary keeps the frame above it.
    assert.equal(proposeInputDelay([{ roundTripMs: 64, jitterMs: 0 }], frameMs), 2);
    assert.equal(proposeInputDelay([{ roundTripMs: 64, jitterMs: 0 }], frameMs, frameMs / 4), 3);
  });

  test('the estimate follows a changed link and shows its jitter', () => {
    const estimate = new RoundTripEstimate();
    assert.equal(estimate.roundTripMs, null);
    for (let i = 0; i < 40; i += 1) estimate.add(20);
    assert.ok(Math.abs(estimate.roundTripMs! - 20) < 0.5 && estimate.jitterMs! < 0.5, `${estimate.roundTripMs} ${estimate.jitterMs}`);
    for (let i = 0; i < 40; i += 1) estimate.add(i % 2 === 0 ? 80 : 120);
    assert.ok(Math.abs(estimate.roundTripMs! - 100) < 15, `round trip ${estimate.roundTripMs}`);
    assert.ok(estimate.jitterMs! > 10, `jitter ${estimate.jitterMs}`);
    estimate.add(Number.NaN);
    estimate.add(-5);
    assert.equal(estimate.samples, 80);
  });
});
