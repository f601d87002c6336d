// A player's side of netplay against a stand-in relay: what the relay sends
// becomes netplay commands to the runner, and anything outside the relay
// protocol ends netplay without reaching the runner.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { WebSocketServer, type WebSocket } from 'ws';

import type { NetplayRunner } from '../../src/client/netplay_relay_hook.js';
import { formatInvitation } from '../../src/netplay/invitation.js';
import { NetplayPeer, NetplayRefusedError } from '../../src/netplay/netplay_peer.js';
import { RELAY_MAX_FRAME_BYTES, RELAY_MAX_MESSAGE_BYTES } from '../../src/netplay/relay_messages.js';

const TOKEN = 'a'.repeat(32);
const TEN = [5, 0, 0, 0, 0, 0, 0, 0, 0, 0];

class FakeRunner extends EventEmitter implements NetplayRunner {
  readonly sent: Array<[string, object]> = [];
  /** The bytes of each state file it was asked to load. */
  readonly loaded: Buffer[] = [];
  send(type: string, payload: object): void {
    this.sent.push([type, payload]);
  }
  request<T>(type: string, payload: object): Promise<T> {
    this.sent.push([type, payload]);
    if (type === 'loadState') this.loaded.push(readFileSync((payload as { stateFilePath: string }).stateFilePath));
    return Promise.resolve(null as T);
  }
}

// A relay that admits the first join and then sends what the test gives it.
async function standInRelay(): Promise<{ port: number; joined: Promise<WebSocket>; close: () => Promise<void> }> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  const joined = new Promise<WebSocket>((resolve) => {
    server.once('connection', (socket) => socket.once('message', () => {
      socket.send(JSON.stringify({ type: 'welcome', playerIndex: 1 }));
      resolve(socket);
    }));
  });
  const port = (server.address() as { port: number }).port;
  return { port, joined, close: () => new Promise((resolve) => { for (const c of server.clients) c.terminate(); server.close(() => resolve()); }) };
}

function joinPeer(port: number, runner: FakeRunner): Promise<NetplayPeer> {
  return NetplayPeer.join({ invitation: formatInvitation({ host: '127.0.0.1', port, token: TOKEN }), runner, sessionId: 's', romSha256: 'b'.repeat(64), coreId: 'mgba', name: 'me' });
}

function stoppedWith(peer: NetplayPeer): Promise<string> {
  return new Promise((resolve) => peer.once('stopped', resolve));
}

describe('netplay peer', () => {
  test('relay messages become the netplay commands, in order; its own input echoed back is not applied', async () => {
    const relay = await standInRelay();
    const runner = new FakeRunner();
    try {
      const peer = await joinPeer(relay.port, runner);
      const socket = await relay.joined;
      const stopped = stoppedWith(peer);
      for (const message of [
        { type: 'input', playerIndex: 0, frame: 0, payload: TEN }, // before the start: dropped
        { type: 'start', playerIndex: 1, playerCount: 2, startFrame: 0, inputDelayFrames: 3 },
        { type: 'input', playerIndex: 0, frame: 0, payload: TEN },
        { type: 'input', playerIndex: 1, frame: 0, payload: TEN },
        { type: 'serverFrame', frame: 0 },
        { type: 'inputDelay', effectiveFrame: 90, inputDelayFrames: 5 },
        { type: 'pause', pauseAtFrame: 120, sequence: 1 },
        { type: 'stopped', message: 'Player 1 (host) left; netplay stopped. You keep playing alone.' },
      ]) socket.send(JSON.stringify(message));
      assert.match(await stopped, /Player 1 \(host\) left/);
      assert.deepEqual(runner.sent, [
        ['startNetplayMode', { inputDelayFrames: 3, localPlayerIndex: 1, playerCount: 2, startFrame: 0 }],
        ['submitNetplayInputFrame', { input: { frame: 0, playerIndex: 0, payload: TEN } }],
        ['updateNetplayServerFrame', { canonicalFrame: 0, frame: 0 }],
        ['updateNetplayInputDelay', { effectiveFrame: 90, inputDelayFrames: 5 }],
        ['scheduleNetplayPause', { pauseAtFrame: 120, sequence: 1 }],
        // Leaving netplay lets go of the pause it had scheduled or made.
        ['stopNetplayMode', {}],
        ['resume', {}],
      ]);
    } finally {
      await relay.close();
    }
  });

  test('anything outside the relay protocol, or a lost relay, stops netplay without reaching the runner', async () => {
    const cases: Array<[string, (socket: WebSocket) => void, RegExp]> = [
      ['not JSON', (s) => s.send('{'), /outside the relay protocol/],
      ['a frame number that is not one', (s) => s.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: -3, payload: TEN })), /outside the relay protocol/],
      ['a fifth player', (s) => s.send(JSON.stringify({ type: 'input', playerIndex: 4, frame: 1, payload: TEN })), /outside the relay protocol/],
      ['binary', (s) => s.send(Buffer.from([1, 2, 3])), /outside the relay protocol/],
      ['input that goes back', (s) => {
        s.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: 4, payload: TEN }));
        s.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: 4, payload: TEN }));
      }, /frame 4 of player 1 out of order/],
      ['input far past this runner', (s) => s.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: 1_000_000, payload: TEN })), /frame 1000000 of player 1 out of order/],
      ['oversized', (s) => s.send(JSON.stringify({ type: 'stopped', message: 'x'.repeat(RELAY_MAX_MESSAGE_BYTES) })), /outside the relay protocol/],
      ['larger than a WebSocket message may be', (s) => s.send(Buffer.alloc(RELAY_MAX_FRAME_BYTES + 1)), /connection to the netplay host was lost/],
      ['a game state nobody asked for', (s) => s.send(JSON.stringify({ type: 'resyncState', sequence: 1, frame: 5, bytes: 3, sha256: 'c'.repeat(64) })), /outside the relay protocol/],
      ['a request to save without a re-sync', (s) => s.send(JSON.stringify({ type: 'resyncSave', sequence: 1, frame: 5 })), /outside the relay protocol/],
      ['the relay vanishes', (s) => s.terminate(), /connection to the netplay host was lost/],
    ];
    for (const [why, act, message] of cases) {
      const relay = await standInRelay();
      const runner = new FakeRunner();
      try {
        const peer = await joinPeer(relay.port, runner);
        const socket = await relay.joined;
        const stopped = stoppedWith(peer);
        socket.send(JSON.stringify({ type: 'start', playerIndex: 1, playerCount: 2, startFrame: 0, inputDelayFrames: 2 }));
        act(socket);
        assert.match(await stopped, message, why);
        const types = runner.sent.map(([type]) => type);
        assert.deepEqual(types.filter((type) => type !== 'submitNetplayInputFrame'), ['startNetplayMode', 'stopNetplayMode', 'resume'], why);
        // Only a good frame before the offending one reaches the runner.
        assert.equal(types.filter((type) => type === 'submitNetplayInputFrame').length, why === 'input that goes back' ? 1 : 0, why);
      } finally {
        await relay.close();
      }
    }
  });

  test('a re-sync: the runner pauses, then loads the host\'s state once it is whole and its digest matches, and starts again', async () => {
    const state = Buffer.from('the host state');
    const digest = createHash('sha256').update(state).digest('hex');
    for (const [why, sha256, loads] of [['a good state', digest, true], ['a state whose digest differs', 'c'.repeat(64), false]] as const) {
      const relay = await standInRelay();
      const runner = new FakeRunner();
      try {
        const peer = await joinPeer(relay.port, runner);
        const socket = await relay.joined;
        const fromPeer: Array<{ type: string }> = [];
        socket.on('message', (data) => fromPeer.push(JSON.parse(String(data))));
        const resynced = new Promise<{ frame: number }>((resolve) => peer.once('resynced', resolve));
        const stopped = stoppedWith(peer);
        socket.send(JSON.stringify({ type: 'start', playerIndex: 1, playerCount: 2, startFrame: 0, inputDelayFrames: 2 }));
        socket.send(JSON.stringify({ type: 'resyncing', sequence: 4, pauseAtFrame: 300, message: 'desync' }));
        socket.send(JSON.stringify({ type: 'resyncState', sequence: 4, frame: 299, bytes: state.length, sha256 }));
        socket.send(state.subarray(0, 5));
        socket.send(state.subarray(5));
        // Not before the runner has reached the pause.
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.deepEqual(runner.loaded, [], why);
        runner.emit('event', { name: 'netplaySessionPauseReached', payload: { sessionId: 's', pausedAtFrame: 300, sequence: 4 } });
        if (!loads) {
          assert.match(await stopped, /outside the relay protocol.*digest does not match/, why);
          assert.deepEqual(runner.loaded, [], why);
          continue;
        }
        await new Promise<void>((resolve) => { const poll = setInterval(() => { if (fromPeer.some((m) => m.type === 'resyncReady')) { clearInterval(poll); resolve(); } }, 10); });
        assert.deepEqual(runner.loaded, [state], why);
        // What the relay still sends of the old session is dropped.
        socket.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: 250, payload: TEN }));
        socket.send(JSON.stringify({ type: 'start', playerIndex: 1, playerCount: 2, startFrame: 299, inputDelayFrames: 3 }));
        assert.deepEqual(await resynced, { frame: 299 });
        socket.send(JSON.stringify({ type: 'input', playerIndex: 0, frame: 299, payload: TEN }));
        socket.send(JSON.stringify({ type: 'stopped', message: 'done' }));
        await stopped;
        assert.deepEqual(runner.sent.filter(([type]) => type !== 'loadState'), [
          ['startNetplayMode', { inputDelayFrames: 2, localPlayerIndex: 1, playerCount: 2, startFrame: 0 }],
          ['scheduleNetplayPause', { pauseAtFrame: 300, sequence: 4 }],
          ['startNetplayMode', { inputDelayFrames: 3, localPlayerIndex: 1, playerCount: 2, startFrame: 299 }],
          ['submitNetplayInputFrame', { input: { frame: 299, playerIndex: 0, payload: TEN } }],
          ['stopNetplayMode', {}],
          ['resume', {}],
        ], why);
      } finally {
        await relay.close();
      }
    }
  });

  test('a shared pause holds the runner until the relay resumes every player; netplay ending releases it', async () => {
    const relay = await standInRelay();
    const runner = new FakeRunner();
    try {
      const peer = await joinPeer(relay.port, runner);
      const socket = await relay.joined;
      const fromPeer: Array<{ type: string; sequence?: number }> = [];
      socket.on('message', (data) => fromPeer.push(JSON.parse(String(data))));
      const seen: string[] = [];
      peer.on('paused', ({ sequence, frame }) => seen.push(`paused ${sequence} at ${frame}`));
      peer.on('resumed', ({ frame }) => seen.push(`resumed from ${frame}`));
      const relaySends = (message: object) => socket.send(JSON.stringify(message));
      const runnerReaches = (sequence: number, frame: number) =>
        runner.emit('event', { name: 'netplaySessionPauseReached', payload: { sessionId: 's', pausedAtFrame: frame, sequence } });
      const until = async (what: string, done: () => boolean) => {
        for (let i = 0; i < 500 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
        assert.ok(done(), what);
      };
      const resumes = () => runner.sent.filter(([type]) => type === 'resume').length;

      relaySends({ type: 'start', playerIndex: 1, playerCount: 2, startFrame: 0, inputDelayFrames: 2 });
      relaySends({ type: 'pause', pauseAtFrame: 120, sequence: 1 });
      await until('the pause is scheduled', () => runner.sent.some(([type]) => type === 'scheduleNetplayPause'));
      runnerReaches(1, 120);
      assert.deepEqual(peer.sharedPause, { sequence: 1, frame: 120 });
      peer.requestResume();
      await until('the resume request', () => fromPeer.some((m) => m.type === 'requestResume'));
      assert.deepEqual(fromPeer.filter((m) => m.type !== 'pong').map((m) => [m.type, m.sequence]), [['pauseReached', 1], ['requestResume', 1]]);
      // Held until the relay lets every player go.
      assert.equal(resumes(), 0);
      relaySends({ type: 'resume', sequence: 1, frame: 120 });
      await until('the runner resumes', () => resumes() === 1);
      await until('resumed', () => seen.length === 2);
      assert.equal(peer.sharedPause, null);

      // Released (for a re-sync) before this runner got there: it does not stop there.
      relaySends({ type: 'pause', pauseAtFrame: 400, sequence: 2 });
      relaySends({ type: 'resume', sequence: 2, frame: 400 });
      await until('the second pause is scheduled', () => runner.sent.filter(([type]) => type === 'scheduleNetplayPause').length === 2);
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.equal(resumes(), 1);
      runnerReaches(2, 400);
      await until('let go at once', () => resumes() === 2);

      // Held in a third pause when netplay stops: the game runs on.
      relaySends({ type: 'pause', pauseAtFrame: 700, sequence: 3 });
      await until('the third pause is scheduled', () => runner.sent.filter(([type]) => type === 'scheduleNetplayPause').length === 3);
      runnerReaches(3, 700);
      const stopped = stoppedWith(peer);
      relaySends({ type: 'stopped', message: 'Player 1 (host) left; netplay stopped. You keep playing alone.' });
      await stopped;
      assert.deepEqual(runner.sent.slice(-2), [['stopNetplayMode', {}], ['resume', {}]]);
      assert.deepEqual(seen, ['paused 1 at 120', 'resumed from 120', 'resumed from 400', 'paused 3 at 700']);
    } finally {
      await relay.close();
    }
  });

  test('a refusal is the relay\'s message', async () => {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((resolve) => server.once('listening', resolve));
    server.on('connection', (socket) => socket.once('message', () => socket.send(JSON.stringify({ type: 'refused', message: 'This netplay session is full.' }))));
    const runner = new FakeRunner();
    try {
      await assert.rejects(joinPeer((server.address() as { port: number }).port, runner), (e: Error) => e instanceof NetplayRefusedError && e.message === 'This netplay session is full.');
      assert.deepEqual(runner.sent, []);
    } finally {
      for (const c of server.clients) c.terminate();
      await new Promise((resolve) => server.close(resolve));
    }
  });
});
