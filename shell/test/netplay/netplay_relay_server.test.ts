// The relay with players reduced to raw WebSockets: admission, ordered
// forwarding, the server frame, pauses, desyncs, leaving, misbehaving players,
// and the input delay following the measured links.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { NetplayRelayServer } from '../../src/netplay/netplay_relay_server.js';
import { createHash } from 'node:crypto';

import { RELAY_MAX_FRAME_BYTES, RELAY_MAX_MESSAGE_BYTES, RESYNC_CHUNK_BYTES } from '../../src/netplay/relay_messages.js';
import { RelayTestPlayer } from './support/relay_test_player.js';

const ROM = 'ab'.repeat(32);
const OTHER_ROM = 'cd'.repeat(32);
const TEN = (n: number) => [n & 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0];

async function relayWith(options: Partial<Parameters<typeof NetplayRelayServer.listen>[0]> = {}) {
  const relay = await NetplayRelayServer.listen({ romSha256: ROM, coreId: 'mgba', pingIntervalMs: 20, ...options });
  const port = relay.address.port;
  const good = () => ({ token: relay.token, romSha256: ROM, coreId: 'mgba' });
  return { relay, port, good };
}

async function joined(port: number, join: Record<string, unknown>, pongDelayMs = 0): Promise<RelayTestPlayer> {
  const player = await RelayTestPlayer.join(port, join, pongDelayMs);
  await player.until(() => player.of('welcome').length === 1, 'welcome');
  return player;
}

async function startedPair(options: Partial<Parameters<typeof NetplayRelayServer.listen>[0]> = {}) {
  const setup = await relayWith(options);
  const a = await joined(setup.port, setup.good());
  const b = await joined(setup.port, setup.good());
  await setup.relay.start({ minSamples: 1 });
  await a.until(() => a.of('start').length === 1, 'start');
  await b.until(() => b.of('start').length === 1, 'start');
  return { ...setup, a, b };
}

describe('netplay relay', () => {
  const open: NetplayRelayServer[] = [];
  after(async () => {
    for (const relay of open) await relay.close();
  });

  test('refuses joiners with the wrong token, ROM or core, or that do not join first, and keeps serving', async () => {
    const { relay, port, good } = await relayWith();
    open.push(relay);
    const refusedBy: Array<[string, object, RegExp]> = [
      ['another token than the connection\'s', { type: 'join', name: 'x', ...good(), token: 'f'.repeat(32) }, /token/],
      ['other ROM', { type: 'join', name: 'x', ...good(), romSha256: OTHER_ROM }, /ROM/],
      ['other core', { type: 'join', name: 'x', ...good(), coreId: 'snes9x' }, /core "mgba", not "snes9x"/],
      ['input before joining', { type: 'input', frame: 0, payload: TEN(0) }, /first message must be a join/],
      ['not the relay protocol', { type: 'join', token: good().token }, /relay protocol/],
    ];
    for (const [why, message, text] of refusedBy) {
      const player = await RelayTestPlayer.connect(port, relay.token);
      player.send(message);
      await player.closed();
      assert.equal(player.of('refused').length, 1, why);
      assert.match(player.of('refused')[0].message, text, why);
      assert.equal(player.of('welcome').length, 0, why);
    }
    // Garbage and oversized frames: the connection goes, the relay stays.
    const garbage = await RelayTestPlayer.connect(port, relay.token);
    garbage.sendRaw(Buffer.from([0xff, 0x00, 0xfe]));
    await garbage.closed();
    const huge = await RelayTestPlayer.connect(port, relay.token);
    huge.sendRaw('x'.repeat(RELAY_MAX_FRAME_BYTES + 1));
    await huge.closed();
    assert.equal(huge.closeCode, 1009);

    const fine = await joined(port, good());
    assert.equal(fine.of('welcome')[0].playerIndex, 0);
    assert.deepEqual(relay.playerList().map((p) => p.playerIndex), [0]);
    fine.close();
  });

  test('forwards each player\'s input in order to the others and announces the server frame', async () => {
    const { relay, a, b } = await startedPair();
    open.push(relay);
    assert.deepEqual([a.of('start')[0].playerIndex, b.of('start')[0].playerIndex], [0, 1]);
    assert.equal(a.of('start')[0].startFrame, b.of('start')[0].startFrame);
    assert.equal(a.of('start')[0].inputDelayFrames, b.of('start')[0].inputDelayFrames);
    for (let frame = 0; frame < 5; frame += 1) a.send({ type: 'input', frame, payload: TEN(frame) });
    for (let frame = 0; frame < 3; frame += 1) b.send({ type: 'input', frame, payload: TEN(100 + frame) });
    await b.until(() => b.of('input').length === 5, 'five inputs of player 1');
    await a.until(() => a.of('serverFrame').some((m) => m.frame === 2), 'server frame 2');
    assert.deepEqual(b.of('input').map((m) => [m.playerIndex, m.frame, m.payload[0]]), [0, 1, 2, 3, 4].map((f) => [0, f, f]));
    assert.deepEqual(a.of('input').map((m) => [m.playerIndex, m.frame]), [[1, 0], [1, 1], [1, 2]]);
    // A server frame needs every player's input: never beyond player 2's frame 2 yet.
    assert.ok(a.of('serverFrame').every((m) => m.frame <= 2));
    b.send({ type: 'input', frame: 3, payload: TEN(0) });
    b.send({ type: 'input', frame: 4, payload: TEN(0) });
    await b.until(() => b.of('serverFrame').some((m) => m.frame === 4), 'server frame 4');
    const announced = b.of('serverFrame').map((m) => m.frame);
    assert.deepEqual(announced, [...announced].sort((x, y) => x - y), 'server frames go forward only');

    // Scheduled pauses: the same frame for everyone, ahead of every input seen.
    const sequence = relay.schedulePause();
    await a.until(() => a.of('pause').length === 1, 'pause');
    await b.until(() => b.of('pause').length === 1, 'pause');
    assert.deepEqual(a.of('pause'), b.of('pause'));
    assert.equal(a.of('pause')[0].sequence, sequence);
    assert.ok(a.of('pause')[0].pauseAtFrame > 4 + 60);
    const reached = new Promise((resolve) => relay.once('pauseReached', resolve));
    a.send({ type: 'pauseReached', pausedAtFrame: 90, sequence: 1 });
    b.send({ type: 'pauseReached', pausedAtFrame: 90, sequence: 1 });
    assert.deepEqual(await reached, { sequence: 1, frames: [90, 90] });
  });

  test('a shared pause holds until a player asks to resume, then lets every runner go from its frame; a re-sync releases it first', async () => {
    const { relay, a, b } = await startedPair();
    open.push(relay);
    const sent = (p: RelayTestPlayer) => p.received.filter((m) => m.type === 'pause' || m.type === 'resume' || m.type === 'resyncing').map((m) => m.type);
    a.send({ type: 'requestPause' });
    await b.until(() => b.of('pause').length === 1, 'the pause');
    const { sequence, pauseAtFrame } = b.of('pause')[0];
    // A second pause while one holds, and a resume asked for before every
    // runner got there (or for another pause), change nothing yet.
    a.send({ type: 'requestPause' });
    b.send({ type: 'requestResume', sequence: sequence + 1 });
    b.send({ type: 'requestResume', sequence });
    b.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual([sent(a), sent(b)], [['pause'], ['pause']]);
    // The last runner arrives: the resume asked for goes out at once, to everyone.
    a.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    for (const p of [a, b]) {
      await p.until(() => p.of('resume').length === 1, 'the resume');
      assert.deepEqual(p.of('resume')[0], { type: 'resume', sequence, frame: pauseAtFrame });
    }

    // Paused again; a re-sync (a late joiner, a desync, the host) must not wait on it.
    b.send({ type: 'requestPause' });
    await a.until(() => a.of('pause').length === 2, 'the second pause');
    const second = a.of('pause')[1];
    assert.ok(second.sequence > sequence);
    for (const p of [a, b]) p.send({ type: 'pauseReached', pausedAtFrame: second.pauseAtFrame, sequence: second.sequence });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(relay.resyncPlayers(), true);
    for (const p of [a, b]) {
      await p.until(() => p.of('resyncing').length === 1, 'the re-sync');
      assert.deepEqual(sent(p), ['pause', 'resume', 'pause', 'resume', 'resyncing']);
      assert.deepEqual(p.of('resume')[1], { type: 'resume', sequence: second.sequence, frame: second.pauseAtFrame });
    }
  });

  test('stops netplay for everyone with the reason when a player leaves, desyncs or misbehaves', async () => {
    const cases: Array<[string, (a: RelayTestPlayer, b: RelayTestPlayer) => void, RegExp, boolean]> = [
      ['leaves', (_a, b) => b.close(), /Player 2 \(tester\) left; netplay stopped/, false],
      ['state hashes differ', (a, b) => {
        a.send({ type: 'stateHash', frame: 600, sha256: '1'.repeat(64) });
        b.send({ type: 'stateHash', frame: 600, sha256: '2'.repeat(64) });
      }, /desync\) at frame 600/, true],
      ['input goes back', (_a, b) => {
        b.send({ type: 'input', frame: 0, payload: TEN(1) });
        b.send({ type: 'input', frame: 0, payload: TEN(1) });
      }, /sent input for frame 0 where frame 1 was due/, false],
      ['input jumps far ahead', (_a, b) => b.send({ type: 'input', frame: 100_000, payload: TEN(1) }), /frame 100000 where frame 0 was due/, false],
      // One frame at a time, but running away from a player who sent nothing yet.
      ['input runs far ahead of the others', (_a, b) => {
        for (let frame = 0; frame < 200; frame += 1) b.send({ type: 'input', frame, payload: TEN(1) });
      }, /frame 121 where frame 121 was due/, false],
      ['malformed message', (_a, b) => b.send({ type: 'input', frame: 'soon' }), /outside the relay protocol/, false],
      ['oversized message', (_a, b) => b.sendRaw('{"type":"requestPause","x":"' + 'y'.repeat(RELAY_MAX_MESSAGE_BYTES) + '"}'), /larger than/, false],
      ['joins again', (_a, b) => b.send({ type: 'join', token: 'a'.repeat(32), romSha256: ROM, coreId: 'mgba', name: 'x' }), /joined twice/, false],
    ];
    for (const [why, act, reason, desync] of cases) {
      const { relay, port, good, a, b } = await startedPair({ maxResyncs: 0 });
      open.push(relay);
      act(a, b);
      await a.until(() => a.of('stopped').length === 1, `stopped after: ${why}`);
      assert.match(a.of('stopped')[0].message, reason, why);
      assert.equal(a.of('desync').length, desync ? 1 : 0, why);
      if (desync) assert.equal(a.of('desync')[0].frame, 600);
      // The relay is still up and says so to a late joiner.
      const late = await RelayTestPlayer.join(port, good());
      await late.closed();
      assert.match(late.of('refused')[0]?.message ?? '', /has ended/, why);
    }
  });

  test('re-syncs a desync: all pause, the host\'s state goes to the others, netplay starts again from it', async () => {
    const { relay, a, b } = await startedPair();
    open.push(relay);
    for (let frame = 0; frame < 10; frame += 1) {
      a.send({ type: 'input', frame, payload: TEN(0) });
      b.send({ type: 'input', frame, payload: TEN(0) });
    }
    a.send({ type: 'stateHash', frame: 600, sha256: '1'.repeat(64) });
    b.send({ type: 'stateHash', frame: 600, sha256: '2'.repeat(64) });
    await b.until(() => b.of('resyncing').length === 1, 'resyncing');
    assert.match(b.of('desync')[0].message, /desync\) at frame 600; re-syncing/);
    await a.until(() => a.of('resyncing').length === 1, 'resyncing');
    const { sequence, pauseAtFrame } = b.of('resyncing')[0];
    assert.deepEqual(a.of('resyncing'), b.of('resyncing'));
    assert.ok(pauseAtFrame > 9 + 60, `pause at ${pauseAtFrame}`);
    // Input still flows until the host's runner has paused: the others need it to get there.
    b.send({ type: 'input', frame: 10, payload: TEN(0) });
    await a.until(() => a.of('input').some((m) => m.frame === 10), 'input during the pause run-up');
    b.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    a.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    await a.until(() => a.of('resyncSave').length === 1, 'the host asked for its state');
    assert.deepEqual(a.of('resyncSave')[0], { type: 'resyncSave', sequence, frame: pauseAtFrame - 1 });
    assert.equal(b.of('resyncSave').length, 0);
    // Old-session traffic is dropped from now on.
    a.send({ type: 'input', frame: 10, payload: TEN(0) });
    b.send({ type: 'stateHash', frame: 1200, sha256: '4'.repeat(64) });

    const state = Buffer.alloc(RESYNC_CHUNK_BYTES + 1000, 7);
    state.write('state', 0);
    const sha256 = createHash('sha256').update(state).digest('hex');
    a.send({ type: 'resyncState', sequence, frame: pauseAtFrame - 1, bytes: state.length, sha256 });
    a.sendRaw(state.subarray(0, RESYNC_CHUNK_BYTES));
    a.sendRaw(state.subarray(RESYNC_CHUNK_BYTES));
    await b.until(() => Buffer.concat(b.binary).length === state.length, 'the whole state');
    assert.deepEqual(b.of('resyncState')[0], { type: 'resyncState', sequence, frame: pauseAtFrame - 1, bytes: state.length, sha256 });
    assert.ok(Buffer.concat(b.binary).equals(state));
    assert.equal(a.binary.length, 0);

    const resynced = new Promise((resolve) => relay.once('resynced', resolve));
    a.send({ type: 'resyncReady', sequence });
    b.send({ type: 'resyncReady', sequence });
    assert.deepEqual(await resynced, { frame: pauseAtFrame - 1 });
    await b.until(() => b.of('start').length === 2, 'the new start');
    assert.deepEqual([a.of('start')[1].playerIndex, b.of('start')[1].playerIndex, b.of('start')[1].startFrame], [0, 1, pauseAtFrame - 1]);
    // A fresh session: input from the new start frame on.
    b.send({ type: 'input', frame: pauseAtFrame - 1, payload: TEN(5) });
    await a.until(() => a.of('input').some((m) => m.frame === pauseAtFrame - 1), 'input of the new session');
    assert.equal(a.of('input').filter((m) => m.frame === 10).length, 1);
    assert.deepEqual([a.of('stopped'), b.of('stopped')], [[], []]);
  });

  test('a player who joins after the start comes in through a re-sync; one who leaves before that changes nothing', async () => {
    const { relay, port, good, a, b } = await startedPair();
    open.push(relay);
    const quitter = await joined(port, good());
    assert.equal(quitter.of('welcome')[0].playerIndex, 2);
    await a.until(() => a.of('resyncing').length === 1, 'resyncing');
    assert.match(a.of('resyncing')[0].message, /Player 3 \(tester\) joins/);
    quitter.close();
    await a.until(() => a.of('players').at(-1)?.players.length === 2, 'the quitter gone from the list');
    const late = await joined(port, good());
    assert.equal(late.of('welcome')[0].playerIndex, 2);
    // The newcomer plays no part before it is in.
    late.send({ type: 'input', frame: 0, payload: TEN(9) });

    const { sequence, pauseAtFrame } = a.of('resyncing')[0];
    a.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    await a.until(() => a.of('resyncSave').length === 1, 'resyncSave');
    a.send({ type: 'resyncState', sequence, frame: pauseAtFrame - 1, bytes: 3, sha256: '0'.repeat(64) });
    a.sendRaw(Buffer.from([1, 2, 3]));
    // The quitter was to come in with this re-sync; the late joiner came
    // during it and waits for the next.
    await b.until(() => b.binary.length === 1, 'the state');
    assert.equal(late.binary.length, 0);
    a.send({ type: 'resyncReady', sequence });
    b.send({ type: 'resyncReady', sequence });
    await b.until(() => b.of('start').length === 2, 'the restart without the newcomer');
    assert.equal(b.of('start')[1].playerCount, 2);
    await a.until(() => a.of('resyncing').length === 2, 'the re-sync that brings the newcomer in');
    const next = a.of('resyncing')[1];
    a.send({ type: 'pauseReached', pausedAtFrame: next.pauseAtFrame, sequence: next.sequence });
    await a.until(() => a.of('resyncSave').length === 2, 'resyncSave');
    a.send({ type: 'resyncState', sequence: next.sequence, frame: next.pauseAtFrame - 1, bytes: 3, sha256: '0'.repeat(64) });
    a.sendRaw(Buffer.from([4, 5, 6]));
    await late.until(() => late.binary.length === 1, 'the state at the newcomer');
    assert.deepEqual([...late.binary[0]], [4, 5, 6]);
    for (const p of [a, b, late]) p.send({ type: 'resyncReady', sequence: next.sequence });
    for (const p of [a, b, late]) await p.until(() => p.of('start').some((m) => m.playerCount === 3), 'the start for three');
    assert.deepEqual([a, b, late].map((p) => p.of('start').at(-1)!.playerIndex), [0, 1, 2]);
    assert.ok([a, b, late].every((p) => p.of('start').at(-1)!.startFrame === next.pauseAtFrame - 1));

    // Three players now: the server frame needs the newcomer's input too.
    const from = next.pauseAtFrame - 1;
    a.send({ type: 'input', frame: from, payload: TEN(1) });
    b.send({ type: 'input', frame: from, payload: TEN(2) });
    await late.until(() => late.of('input').length === 2, 'the others\' input at the newcomer');
    assert.ok(a.of('serverFrame').every((m) => m.frame < from));
    late.send({ type: 'input', frame: from, payload: TEN(3) });
    await a.until(() => a.of('serverFrame').some((m) => m.frame === from), 'the server frame with all three');
    assert.deepEqual(a.of('input').filter((m) => m.frame === from).map((m) => [m.playerIndex, m.payload[0]]), [[1, 2], [2, 3]]);
    assert.deepEqual([a.of('stopped'), b.of('stopped'), late.of('stopped')], [[], [], []]);
  });

  test('a re-sync that goes wrong ends netplay with the reason', async () => {
    const cases: Array<[string, object, (a: RelayTestPlayer, b: RelayTestPlayer, sequence: number, frame: number) => void, RegExp]> = [
      ['another player sends a state', {}, (_a, b) => b.sendRaw(Buffer.alloc(10)), /outside the relay protocol/],
      ['the host sends more than it announced', {}, (a, _b, sequence, frame) => {
        a.send({ type: 'resyncState', sequence, frame, bytes: 10, sha256: '0'.repeat(64) });
        a.sendRaw(Buffer.alloc(11));
      }, /more game state than announced/],
      ['the host sends a state for another frame', {}, (a, _b, sequence, frame) => a.send({ type: 'resyncState', sequence, frame: frame + 1, bytes: 10, sha256: '0'.repeat(64) }), /nobody asked for/],
      ['nobody finishes', { resyncTimeoutMs: 300 }, () => {}, /did not finish within 0.3 s/],
    ];
    for (const [why, options, act, reason] of cases) {
      const { relay, a, b } = await startedPair(options);
      open.push(relay);
      a.send({ type: 'stateHash', frame: 600, sha256: '1'.repeat(64) });
      b.send({ type: 'stateHash', frame: 600, sha256: '2'.repeat(64) });
      await a.until(() => a.of('resyncing').length === 1, 'resyncing');
      const { sequence, pauseAtFrame } = a.of('resyncing')[0];
      a.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
      await a.until(() => a.of('resyncSave').length === 1, 'resyncSave');
      act(a, b, sequence, pauseAtFrame - 1);
      // The player at fault is disconnected; the other is told why.
      const told = () => [a, b].find((p) => p.of('stopped').length === 1);
      await Promise.race([a, b].map((p) => p.until(() => told() !== undefined, `stopped after: ${why}`)));
      assert.match(told()!.of('stopped')[0].message, reason, why);
    }
  });

  test('a desync that comes back after the allowed re-syncs ends netplay', async () => {
    const { relay, a, b } = await startedPair({ maxResyncs: 1 });
    open.push(relay);
    const diverge = (frame: number) => {
      a.send({ type: 'stateHash', frame, sha256: '1'.repeat(64) });
      b.send({ type: 'stateHash', frame, sha256: '2'.repeat(64) });
    };
    diverge(600);
    await a.until(() => a.of('resyncing').length === 1, 'resyncing');
    const { sequence, pauseAtFrame } = a.of('resyncing')[0];
    a.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    await a.until(() => a.of('resyncSave').length === 1, 'resyncSave');
    a.send({ type: 'resyncState', sequence, frame: pauseAtFrame - 1, bytes: 1, sha256: '0'.repeat(64) });
    a.sendRaw(Buffer.alloc(1));
    a.send({ type: 'resyncReady', sequence });
    b.send({ type: 'resyncReady', sequence });
    await a.until(() => a.of('start').length === 2, 'the new start');
    diverge(1200);
    await a.until(() => a.of('stopped').length === 1, 'stopped');
    assert.match(a.of('stopped')[0].message, /desync\) at frame 1200; netplay stopped/);
    assert.equal(a.of('resyncing').length, 1);
  });

  test('matching state hashes are no desync', async () => {
    const { relay, a, b } = await startedPair();
    open.push(relay);
    for (const frame of [0, 600, 1200]) {
      a.send({ type: 'stateHash', frame, sha256: '3'.repeat(64) });
      b.send({ type: 'stateHash', frame, sha256: '3'.repeat(64) });
    }
    b.send({ type: 'input', frame: 0, payload: TEN(0) });
    await a.until(() => a.of('input').length === 1, 'the input after the hashes');
    assert.deepEqual([a.of('desync'), a.of('stopped')], [[], []]);
  });

  test('a silent player is announced to the others, welcomed back, and dropped once it stays silent', async () => {
    const { relay, a, b } = await startedPair({ silentNoticeMs: 400, silentDropMs: 1500 });
    open.push(relay);
    b.silent = true;
    await a.until(() => a.of('playerSilent').length === 1, 'the silence announced');
    assert.deepEqual(a.of('playerSilent')[0], {
      type: 'playerSilent', playerIndex: 1,
      message: 'Waiting for Player 2 (tester): nothing heard for 0.4 s. They are disconnected if nothing comes within 1.5 s.',
    });
    assert.equal(b.of('playerSilent').length, 0, 'not told about itself');
    b.silent = false;
    await a.until(() => a.of('playerBack').length === 1, 'the player back');
    assert.equal(a.of('playerBack')[0].message, 'Player 2 (tester) is back.');
    assert.deepEqual(a.of('stopped'), []);
    b.silent = true;
    await a.until(() => a.of('stopped').length === 1, 'the silent player dropped');
    assert.equal(a.of('playerSilent').length, 2);
    assert.equal(a.of('stopped')[0].message, 'Player 2 (tester) was not heard from for 1.5 s and was disconnected; netplay stopped. You keep playing alone.');
    await b.closed();
  });

  test('one player\'s flood of pause requests becomes one pause; each player has a budget of its own', async () => {
    const { relay, a, b } = await startedPair();
    open.push(relay);
    for (let i = 0; i < 1000; i += 1) a.send({ type: 'requestPause' });
    // Handled in order: once this input is through, so are the requests.
    a.send({ type: 'input', frame: 0, payload: TEN(0) });
    await b.until(() => b.of('input').length === 1, 'the input after the requests');
    // One shared pause holds at a time.
    assert.equal(b.of('pause').length, 1);
    const { sequence, pauseAtFrame } = b.of('pause')[0];
    for (const p of [a, b]) p.send({ type: 'pauseReached', pausedAtFrame: pauseAtFrame, sequence });
    a.send({ type: 'requestResume', sequence });
    await b.until(() => b.of('resume').length === 1, 'the resume');
    // The flood spent this player's budget: its next request is not heard yet.
    a.send({ type: 'requestPause' });
    a.send({ type: 'input', frame: 1, payload: TEN(0) });
    await b.until(() => b.of('input').length === 2, 'the input after the spent request');
    assert.equal(b.of('pause').length, 1);
    // The other player has a budget of its own.
    b.send({ type: 'requestPause' });
    await a.until(() => a.of('pause').length === 2, 'the other player\'s pause');
    assert.deepEqual(a.of('pause').map((m) => m.sequence), [1, 2]);
  });

  test('the input delay is proposed from the measured links and follows them during play', async () => {
    const { relay, port, good } = await relayWith();
    open.push(relay);
    const near = await joined(port, good());
    const far = await joined(port, good(), 120);
    await relay.start({ minSamples: 4 });
    await far.until(() => far.of('start').length === 1, 'start');
    // Half of 120 ms and more is over three GBA frames.
    const startDelay = far.of('start')[0].inputDelayFrames;
    assert.ok(startDelay >= 4, `start delay ${startDelay}`);
    const players = relay.playerList();
    assert.ok((players[1].roundTripMs ?? 0) >= 120 && (players[0].roundTripMs ?? 0) < 100, JSON.stringify(players));

    far.pongDelayMs = 0;
    far.send({ type: 'input', frame: 0, payload: TEN(0) });
    // Down to what a loopback link needs (1 frame when the machine is quiet;
    // a busy one adds some milliseconds of round trip and jitter).
    await near.until(() => near.of('inputDelay').length > 0 && near.of('inputDelay').at(-1)!.inputDelayFrames < startDelay, 'the delay to drop');
    const change = near.of('inputDelay').at(-1)!;
    assert.ok(change.effectiveFrame > 60, `effective at ${change.effectiveFrame}`);
    await far.until(() => far.of('inputDelay').length === near.of('inputDelay').length, 'the same delay changes');
    assert.deepEqual(far.of('inputDelay'), near.of('inputDelay'));
  });
});
