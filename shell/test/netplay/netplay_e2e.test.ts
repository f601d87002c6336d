// Two shells on one machine, each with its own runner playing our ROM on
// mgba, joined through the relay with a simulated network between each shell
// and the relay. About a minute of play: scripted input on both sides, a link
// that gets slower during play, a re-sync to the host's game, a scheduled
// pause, and one player's link cut at the end. Then our fixture core, whose
// games are made to diverge, for the desync check and the re-sync after it.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';

import { HeldInput } from '../../src/client/held_input.js';
import { RawFrameStreamClient, type RawFrame } from '../../src/client/raw_frame_stream_client.js';
import { romDigest } from '../../src/netplay/invitation.js';
import { NetplayPeer, NetplayRefusedError } from '../../src/netplay/netplay_peer.js';
import { NetplayRelayServer } from '../../src/netplay/netplay_relay_server.js';
import { artifacts, EVENT_WAIT_MS, makeTempDir, RecordedRunner, skipUnlessArtifacts } from '../protocol/support/runner_harness.js';
import { LinkSimulator } from './support/link_simulator.js';

function romPayload(extra: object = {}) {
  return { coreId: 'mgba', platformId: 'gba', gameId: 'lk-test-rom', title: 'Test ROM', source: { kind: 'file', filePath: artifacts().rom }, ...extra };
}

function until(done: () => boolean, what: string, ms = EVENT_WAIT_MS): Promise<void> {
  return new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      if (!done()) return;
      clearInterval(poll);
      clearTimeout(timer);
      resolve();
    }, 50);
    const timer = setTimeout(() => {
      clearInterval(poll);
      reject(new Error(`gave up waiting for ${what}`));
    }, ms);
  });
}

describe('netplay between two shells through the relay', skipUnlessArtifacts(), () => {
  test('plays in step over slow, jittery links; re-syncs and pauses together; a cut link ends netplay for the other', async () => {
    const dir = makeTempDir('netplay-relay');
    const runners = [new RecordedRunner({ useLibretroCores: true, coreBundleDirs: [artifacts().coresDir], audioSink: 'null', videoSink: 'raw-stream' }),
      new RecordedRunner({ useLibretroCores: true, coreBundleDirs: [artifacts().coresDir], audioSink: 'null', videoSink: 'null' })];
    const digest = await romDigest(artifacts().rom);
    const relay = await NetplayRelayServer.listen({ romSha256: digest, coreId: 'mgba', pingIntervalMs: 200 });
    const links: LinkSimulator[] = [];
    const timers: NodeJS.Timeout[] = [];
    const helds: HeldInput[] = [];
    const peers: NetplayPeer[] = [];
    let stream: RawFrameStreamClient | undefined;
    const problems: string[] = [];
    try {
      const ready = runners[0].next('rawFrameStreamReady');
      for (const [i, runner] of runners.entries()) {
        await runner.client.request('loadRom', romPayload({ startPaused: true, audioRuntimeMode: 'netplay', netplayPlayerIndex: i }), { requestId: `player-${i}` });
      }
      // Player 1 sits next to the host; player 2 starts on a good link.
      links.push(await LinkSimulator.start(relay.address, { delayMs: 2, jitterMs: 3 }));
      links.push(await LinkSimulator.start(relay.address, { delayMs: 8, jitterMs: 6 }));

      // Refused joiners never reach the runner.
      const refusals: Array<[string, object, RegExp]> = [
        ['wrong token', { invitation: relay.invitation.replace(relay.token, 'e'.repeat(32)) }, /token/],
        ['other ROM', { romSha256: 'f'.repeat(64) }, /ROM/],
      ];
      for (const [why, change, message] of refusals) {
        await assert.rejects(
          NetplayPeer.join({ invitation: relay.invitation, runner: runners[1].client, sessionId: 'player-1', romSha256: digest, coreId: 'mgba', name: 'intruder', ...change }),
          (error: Error) => error instanceof NetplayRefusedError && message.test(error.message),
          why,
        );
      }

      for (const [i, runner] of runners.entries()) {
        const peer = await NetplayPeer.join({
          invitation: relay.invitation, runner: runner.client, sessionId: `player-${i}`, romSha256: digest, coreId: 'mgba', name: `P${i + 1}`,
          connectVia: { host: '127.0.0.1', port: links[i].port },
        });
        peer.on('problem', (text) => problems.push(`player ${i + 1}: ${text}`));
        peers.push(peer);
      }
      const desyncs: unknown[] = [];
      relay.on('desync', (d) => desyncs.push(d));
      const delayChanges: number[] = [];
      relay.on('inputDelay', (change) => delayChanges.push(change.inputDelayFrames));
      await relay.start();
      const startDelay = relay.currentInputDelayFrames;

      // Player 1 taps A, player 2 taps B, at different rhythms.
      for (const [i, runner] of runners.entries()) {
        const held = new HeldInput(runner.client);
        helds.push(held);
        let step = 0;
        timers.push(setInterval(() => held.set(++step % (i + 2) === 0 ? [i === 0 ? 'a' : 'b'] : []), 41 + 13 * i));
      }
      const hashes = runners.map((runner) => () => new Map(runner.events.filter((e) => e.name === 'netplayStateHash').map((e) => [e.payload.frame, e.payload.sha256])));

      // Half way, player 2's link worsens to a round trip of about 100 ms
      // with jitter: the relay raises the input delay during play.
      await until(() => hashes[0]().has(600) && hashes[1]().has(600), 'both runners to hash frame 600');
      links[1].profile = { delayMs: 40, jitterMs: 20 };
      await until(() => hashes[0]().has(1200) && hashes[1]().has(1200), 'both runners to hash frame 1200');
      for (const frame of [0, 600, 1200]) assert.equal(hashes[0]().get(frame), hashes[1]().get(frame), `state hashes at frame ${frame}`);

      // The host's game state goes to the other runner, and both play on
      // from it, still in step.
      const resynced = new Promise<{ frame: number }>((resolve) => relay.once('resynced', resolve));
      const guestResynced = new Promise<{ frame: number }>((resolve) => peers[1].once('resynced', resolve));
      assert.ok(relay.resyncPlayers());
      const resyncFrame = (await resynced).frame;
      assert.equal((await guestResynced).frame, resyncFrame);
      assert.ok(resyncFrame > 1200, `re-synced at ${resyncFrame}`);
      for (const runner of runners) assert.ok(runner.events.some((e) => e.name === 'saveStateLoaded'), 'the re-sync state was loaded');
      for (const frame of [1800, 2400, 3000, 3600]) {
        await until(() => hashes[0]().has(frame) && hashes[1]().has(frame), `both runners to hash frame ${frame}`);
        assert.equal(hashes[0]().get(frame), hashes[1]().get(frame), `state hashes at frame ${frame}`);
      }
      assert.deepEqual(desyncs, []);
      assert.ok(delayChanges.length > 0 && relay.currentInputDelayFrames > startDelay, `input delay ${startDelay} then ${delayChanges.join(', ')}`);
      const rollbacks = peers.map((p) => p.stats.rollbacks);
      assert.ok(rollbacks[0] + rollbacks[1] > 0, `rollbacks ${rollbacks.join(', ')}`);

      // A pause asked for by player 2 lands on the same frame on both runners,
      // and the states there are the same.
      const reached = runners.map((runner, i) => runner.next('netplaySessionPauseReached', (e) => e.payload.sessionId === `player-${i}`));
      const relayReached = new Promise<{ frames: number[] }>((resolve) => relay.once('pauseReached', resolve));
      peers[1].requestPause();
      const [a, b] = await Promise.all(reached);
      assert.equal(a.payload.pausedAtFrame, b.payload.pausedAtFrame);
      assert.deepEqual((await relayReached).frames, [a.payload.pausedAtFrame, a.payload.pausedAtFrame]);
      for (const [i, runner] of runners.entries()) {
        await runner.client.request('saveNetplayStateFrame', { frame: a.payload.pausedAtFrame - 30, stateFilePath: join(dir.path, `state-${i}`) });
      }
      assert.ok(readFileSync(join(dir.path, 'state-0')).equals(readFileSync(join(dir.path, 'state-1'))), 'the states at the pause differ');
      for (const [i, runner] of runners.entries()) await runner.client.request('resume', { sessionId: `player-${i}` });

      // Player 2's link is cut: both sides leave netplay with a message, and
      // player 1 keeps playing alone.
      const stopped = peers.map((peer) => new Promise<string>((resolve) => peer.once('stopped', resolve)));
      links[1].cut();
      const [hostMessage, guestMessage] = await Promise.all(stopped);
      assert.match(hostMessage, /Player 2 \(P2\) left; netplay stopped/);
      assert.match(guestMessage, /connection to the netplay host was lost/);
      for (const t of timers) clearInterval(t);
      stream = RawFrameStreamClient.connect({ ...(await ready).payload });
      const frames: RawFrame[] = [];
      stream.on('frame', (frame) => frames.push(frame));
      await until(() => frames.length > 0 && frames.at(-1)!.frameIndex >= frames[0].frameIndex + 120, 'player 1 to play on alone');

      assert.deepEqual(problems, []);
      for (const runner of runners) {
        assert.equal(await runner.close(), 0);
        assert.deepEqual(runner.problems, []);
        assert.deepEqual(runner.events.filter((e) => e.name === 'error'), []);
        assert.deepEqual(runner.stderr.filter((line) => /rejected/.test(line)), []);
      }
      console.log(`netplay: start delay ${startDelay} frames, changes ${delayChanges.join(', ')}; re-synced at ${resyncFrame}; rollbacks ${rollbacks.join(' / ')}; stalls ${peers.map((p) => p.stats.stalls).join(' / ')}; players ${JSON.stringify(relay.playerList())}`);
    } finally {
      for (const t of timers) clearInterval(t);
      for (const held of helds) held.dispose();
      stream?.close();
      for (const link of links) await link.close();
      await relay.close();
      for (const runner of runners) await runner.client.kill();
      dir.remove();
    }
  });

  // Our fixture core built next to our ROM, loaded as a core the runner
  // knows. Its state counts the audio it made and takes in cheats, so two
  // runners diverge with equal input when given different audio settings (as
  // a non-deterministic core would) or when one of them enables a cheat.
  const fixtureCore = join(dirname(process.env.LK_TEST_ROM ?? '.'), '..', 'cores', 'lk_test_core_libretro.so');
  const skipWithoutFixture = { skip: existsSync(fixtureCore) ? false : `no fixture core at ${fixtureCore}` };

  // One runner per ROM text, each with the game loaded for netplay; `join`
  // brings runner i into the relay's session.
  async function fixturePlayers(name: string, romTexts: string[], relayOptions: { startFrame: number; maxResyncs: number }, play: (setup: {
    relay: NetplayRelayServer; runners: RecordedRunner[]; peers: NetplayPeer[]; join: (i: number) => Promise<NetplayPeer>;
    hash: (runner: RecordedRunner, frame: number) => string | undefined;
  }) => Promise<void>): Promise<void> {
    const dir = makeTempDir(name);
    mkdirSync(join(dir.path, 'cores'));
    copyFileSync(fixtureCore, join(dir.path, 'cores', 'genesis_plus_gx_libretro.so'));
    const roms = romTexts.map((text, i) => {
      const path = join(dir.path, `game-${i}.bin`);
      writeFileSync(path, text);
      return path;
    });
    const digest = await romDigest(roms[0]);
    const relay = await NetplayRelayServer.listen({ romSha256: digest, coreId: 'genesis-plus-gx', ...relayOptions });
    const runners = roms.map(() => new RecordedRunner({ useLibretroCores: true, coreBundleDirs: [join(dir.path, 'cores')], audioSink: 'null', videoSink: 'null' }));
    const peers: NetplayPeer[] = [];
    try {
      for (const [i, runner] of runners.entries()) {
        await runner.client.request('loadRom', {
          coreId: 'genesis-plus-gx', platformId: 'genesis', gameId: name, title: name,
          source: { kind: 'file', filePath: roms[i] }, startPaused: true, audioRuntimeMode: 'netplay', netplayPlayerIndex: i,
        }, { requestId: `player-${i}` });
      }
      const join = async (i: number) => {
        const peer = await NetplayPeer.join({ invitation: relay.invitation, runner: runners[i].client, sessionId: `player-${i}`, romSha256: digest, coreId: 'genesis-plus-gx', name: `P${i + 1}` });
        peers.push(peer);
        return peer;
      };
      const hash = (runner: RecordedRunner, frame: number) => {
        const event = runner.events.find((e) => e.name === 'netplayStateHash' && e.payload.frame === frame);
        return event?.name === 'netplayStateHash' ? event.payload.sha256 : undefined;
      };
      await play({ relay, runners, peers, join, hash });
      for (const runner of runners) {
        assert.equal(await runner.close(), 0);
        assert.deepEqual(runner.problems, []);
      }
    } finally {
      await relay.close();
      for (const runner of runners) await runner.client.kill();
      dir.remove();
    }
  }

  test('a cheat on one side is caught as a desync and re-synced to the host\'s game', skipWithoutFixture, async () => {
    // Hashes are taken at multiples of 600: starting at 500 the first comes soon.
    await fixturePlayers('netplay-resync', ['', ''], { startFrame: 500, maxResyncs: 3 }, async ({ relay, runners, peers, join, hash }) => {
      await join(0);
      await join(1);
      const desync = new Promise<{ frame: number }>((resolve) => relay.once('desync', resolve));
      const resynced = new Promise<{ frame: number }>((resolve) => relay.once('resynced', resolve));
      const desyncs: unknown[] = [];
      relay.on('desync', (d) => desyncs.push(d));
      await relay.start({ minSamples: 1 });
      await runners[1].client.request('syncCheats', { sessionId: 'player-1', cheatSets: [{ enabled: true, id: 'c', lines: ['poke'], name: 'Poke', type: 'raw' }] });
      assert.equal((await desync).frame, 600);
      assert.notEqual(hash(runners[0], 600), hash(runners[1], 600));
      const frame = (await resynced).frame;
      assert.ok(frame > 600, `re-synced at ${frame}`);
      await until(() => hash(runners[0], 1200) !== undefined && hash(runners[1], 1200) !== undefined, 'both runners to hash frame 1200');
      assert.equal(hash(runners[0], 1200), hash(runners[1], 1200));
      assert.equal(desyncs.length, 1);
      assert.ok(peers.every((peer) => peer.isPlaying));
      for (const peer of peers) await peer.leave();
    });
  });

  test('a third player joins after the start and plays in step with the others', skipWithoutFixture, async () => {
    await fixturePlayers('netplay-late-join', ['', '', ''], { startFrame: 0, maxResyncs: 0 }, async ({ relay, runners, peers, join, hash }) => {
      await join(0);
      await join(1);
      await relay.start({ minSamples: 1 });
      await until(() => hash(runners[0], 0) !== undefined && hash(runners[1], 0) !== undefined, 'the first hashes');
      // Different input on each port, so a player who is not counted shows.
      const helds = runners.map((runner, i) => {
        const held = new HeldInput(runner.client);
        held.set([(['a', 'b', 'up'] as const)[i]]);
        return held;
      });
      const resynced = new Promise<{ frame: number }>((resolve) => relay.once('resynced', resolve));
      const newcomer = await join(2);
      assert.equal(newcomer.playerIndex, 2);
      const started = new Promise<{ playerCount: number; startFrame: number }>((resolve) => newcomer.once('started', resolve));
      const frame = (await resynced).frame;
      assert.deepEqual(await started, { playerIndex: 2, playerCount: 3, startFrame: frame, inputDelayFrames: relay.currentInputDelayFrames });
      await until(() => runners.every((runner) => hash(runner, 1200) !== undefined), 'all three runners to hash frame 1200');
      assert.equal(new Set(runners.map((runner) => hash(runner, 1200))).size, 1);
      assert.ok(peers.every((peer) => peer.isPlaying));
      for (const held of helds) held.dispose();
      for (const peer of peers) await peer.leave();
    });
  });

  test('a game that keeps diverging is re-synced, then netplay stops when it diverges again', skipWithoutFixture, async () => {
    await fixturePlayers('netplay-desync', ['audio=batch\n', 'audio=none\n'], { startFrame: 599, maxResyncs: 1 }, async ({ relay, runners, peers, join, hash }) => {
      await join(0);
      await join(1);
      const desyncs: Array<{ frame: number }> = [];
      relay.on('desync', (d) => desyncs.push(d));
      const seen = peers.map((peer) => new Promise<{ frame: number; message: string }>((resolve) => peer.once('desync', resolve)));
      const stopped = peers.map((peer) => new Promise<string>((resolve) => peer.once('stopped', resolve)));
      await relay.start({ minSamples: 1 });
      for (const shown of await Promise.all(seen)) {
        assert.equal(shown.frame, 600);
        assert.match(shown.message, /out of step \(desync\) at frame 600; re-syncing/);
      }
      for (const message of await Promise.all(stopped)) assert.match(message, /desync\) at frame 1200; netplay stopped/);
      assert.deepEqual(desyncs.map((d) => d.frame), [600, 1200]);
      for (const frame of [600, 1200]) assert.notEqual(hash(runners[0], frame), hash(runners[1], frame));
    });
  });
});
