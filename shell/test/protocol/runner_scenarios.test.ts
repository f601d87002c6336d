// The real runner playing our test ROM on the Debian mgba core, driven
// through the client library: PNG frame events, the raw frame stream with
// held input, and a netplay pair relayed by the test. Every event line of
// every runner is checked against the protocol schema.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, describe } from 'node:test';

import { HeldInput } from '../../src/client/held_input.js';
import { NetplayRelayHook } from '../../src/client/netplay_relay_hook.js';
import { RawFrameStreamClient, type RawFrame } from '../../src/client/raw_frame_stream_client.js';
import type { NetplayInputFramePayload } from '../../src/protocol/types.js';
import { artifacts, EVENT_WAIT_MS, makeTempDir, RecordedRunner, skipUnlessArtifacts } from './support/runner_harness.js';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function romPayload(extra: object = {}) {
  return { coreId: 'mgba', platformId: 'gba', gameId: 'lk-test-rom', title: 'Test ROM', source: { kind: 'file', filePath: artifacts().rom }, ...extra };
}

function mgbaRunner(options: { videoSink?: 'png' | 'raw-stream' | 'null' } = {}): RecordedRunner {
  return new RecordedRunner({ useLibretroCores: true, coreBundleDirs: [artifacts().coresDir], audioSink: 'null', ...options });
}

// Our ROM draws a rectangle at (40, 24), 160 x 100: red, green while A is held.
function rectangleColour(frame: RawFrame): 'red' | 'green' | 'other' {
  const at = (74 * frame.width + 120) * 4;
  const [r, g, b] = frame.rgba.subarray(at, at + 3);
  if (r > 150 && g < 80 && b < 80) return 'red';
  if (g > 150 && r < 80 && b < 80) return 'green';
  return 'other';
}

// Waits for the first frame from now on that passes `match`.
function frameWhere(stream: RawFrameStreamClient, match: (frame: RawFrame) => boolean, what: string): Promise<RawFrame> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stream.off('frame', onFrame);
      reject(new Error(`no frame ${what} within ${EVENT_WAIT_MS} ms`));
    }, EVENT_WAIT_MS);
    const onFrame = (frame: RawFrame) => {
      if (!match(frame)) return;
      clearTimeout(timer);
      stream.off('frame', onFrame);
      resolve(frame);
    };
    stream.on('frame', onFrame);
  });
}

describe('the runner playing our ROM on mgba', skipUnlessArtifacts(), () => {
  test('PNG frame events and the session commands', async () => {
    const runner = mgbaRunner();
    const dir = makeTempDir('png-session');
    try {
      await runner.client.request('initializeRunner', { protocolVersion: 1 });
      const frames = runner.next('frameReady', (e) => e.payload.frameIndex >= 2);
      await runner.client.request('loadRom', romPayload(), { requestId: 'png-session' });
      const frame = (await frames).payload;
      assert.deepEqual([frame.width, frame.height, frame.sessionId, frame.transport], [240, 160, 'png-session', 'png-data-url']);
      const png = Buffer.from(frame.dataUrl.slice('data:image/png;base64,'.length), 'base64');
      assert.deepEqual(png.subarray(0, 8), PNG_SIGNATURE);

      const paused = runner.next('emulationPaused');
      await runner.client.request('pause', {});
      assert.equal((await paused).payload.session.runState, 'paused');
      const resumed = runner.next('emulationResumed');
      await runner.client.request('resume', { sessionId: 'png-session' });
      assert.equal((await resumed).payload.session.runState, 'running');
      await runner.client.request('setPlaybackSpeed', { playbackSpeedRatio: 2 });

      const state = join(dir.path, 'slot.state');
      const preview = join(dir.path, 'slot.png');
      const written = runner.next('saveStateWritten');
      await runner.client.request('saveState', { slotId: 'slot', stateFilePath: state, previewFilePath: preview });
      assert.equal((await written).payload.sessionId, 'png-session');
      assert.deepEqual(readFileSync(preview).subarray(0, 8), PNG_SIGNATURE);
      await runner.client.request('loadState', { slotId: 'slot', stateFilePath: state });
      const shot = join(dir.path, 'shot.png');
      await runner.client.request('captureScreenshot', { screenshotFilePath: shot });
      assert.deepEqual(readFileSync(shot).subarray(0, 8), PNG_SIGNATURE);
      await runner.client.request('syncCheats', { cheatSets: [] });
      await runner.client.request('getDiscControl', {});
      await runner.client.request('getClipRecordingStatus', {});
      await runner.client.request('setAudioSettings', { audioSettings: { outputDeviceId: 'systemDefault', emulatorVolume: 30, startMuted: true } });
      await assert.rejects(runner.client.request('pause', { sessionId: 'another-session' }), /The requested session is not active\./);

      const closed = runner.next('romClosed');
      await runner.client.request('closeRom', {});
      assert.equal((await closed).payload.sessionId, 'png-session');
      assert.equal(await runner.close(), 0);
      assert.deepEqual(runner.problems, []);
    } finally {
      await runner.client.kill();
      dir.remove();
    }
  });

  test('raw frame stream: frames, held input that outlasts the stale-input release, reconnecting', async () => {
    const runner = mgbaRunner({ videoSink: 'raw-stream' });
    let stream: RawFrameStreamClient | undefined;
    try {
      const ready = runner.next('rawFrameStreamReady');
      await runner.client.request('loadRom', romPayload(), { requestId: 'raw-session' });
      const announced = (await ready).payload;
      assert.equal(announced.sessionId, 'raw-session');

      stream = RawFrameStreamClient.connect({ host: announced.host, port: announced.port, token: announced.token, reconnect: true });
      const first = await frameWhere(stream, () => true, 'at all');
      assert.deepEqual([first.width, first.height, first.stride, first.sessionId, first.pixelFormat], [240, 160, 960, 'raw-session', 'rgba8888']);
      assert.equal(first.rgba.length, 240 * 160 * 4);
      await frameWhere(stream, (f) => rectangleColour(f) === 'red', 'with the red rectangle');

      const held = new HeldInput(runner.client);
      held.press('a');
      const green = await frameWhere(stream, (f) => rectangleColour(f) === 'green', 'with A held');
      // Sixty frames on (a second at the ROM's rate, four times the runner's
      // release time), A must still be down because it is re-sent.
      const later = await frameWhere(stream, (f) => f.frameIndex >= green.frameIndex + 60, '60 frames later');
      assert.equal(rectangleColour(later), 'green', 'A was released while held');
      held.releaseAll();
      await frameWhere(stream, (f) => rectangleColour(f) === 'red', 'after A was let go');
      held.dispose();

      const before = later.frameIndex;
      stream.reconnect();
      const after = await frameWhere(stream, () => true, 'after reconnecting');
      assert.ok(after.frameIndex > before, `frame index ${after.frameIndex} after ${before}`);
      assert.equal(after.sessionId, 'raw-session');

      stream.close();
      assert.equal(await runner.close(), 0);
      assert.deepEqual(runner.problems, []);
    } finally {
      stream?.close();
      await runner.client.kill();
    }
  });

  test('a netplay pair relayed through the hook stays in step', async () => {
    const peers = [mgbaRunner({ videoSink: 'null' }), mgbaRunner({ videoSink: 'null' })];
    const dir = makeTempDir('netplay');
    const hashes = [new Map<number, string>(), new Map<number, string>()];
    const highest: Array<number | undefined> = [undefined, undefined];
    const timers: NodeJS.Timeout[] = [];
    const helds: HeldInput[] = [];
    const relayErrors: unknown[] = [];
    try {
      for (const [i, peer] of peers.entries()) {
        await peer.client.request('loadRom', romPayload({ startPaused: true, audioRuntimeMode: 'netplay', netplayPlayerIndex: i }), { requestId: `netplay-${i}` });
      }
      // Each runner's local inputs reach the other one 30 ms later, in order,
      // so the other runs ahead on predictions and rolls back.
      const hooks = peers.map((peer, i) =>
        new NetplayRelayHook(
          peer.client,
          {
            sendLocalInput: (input: NetplayInputFramePayload) => {
              setTimeout(() => {
                highest[i] = Math.max(highest[i] ?? 0, input.frame);
                try {
                  hooks[1 - i].applyRemoteInput(input);
                } catch (error) {
                  relayErrors.push(error);
                }
              }, 30);
            },
            sendStateHash: ({ frame, sha256 }) => hashes[i].set(frame, sha256),
          },
          `netplay-${i}`,
        ).attach(),
      );
      // The server frame: the highest frame whose input of both players has been delivered.
      let serverFrame = -1;
      timers.push(
        setInterval(() => {
          if (highest[0] === undefined || highest[1] === undefined) return;
          const frame = Math.min(highest[0], highest[1]);
          if (frame === serverFrame) return;
          serverFrame = frame;
          for (const hook of hooks) hook.applyServerFrame(frame).catch((error) => relayErrors.push(error));
        }, 20),
      );
      for (const [i, peer] of peers.entries()) {
        await peer.client.request('startNetplayMode', { inputDelayFrames: 2, localPlayerIndex: i, playerCount: 2, startFrame: 0 });
      }
      // Player 1 taps A, player 2 taps B, at different rhythms.
      for (const [i, peer] of peers.entries()) {
        const held = new HeldInput(peer.client);
        helds.push(held);
        let step = 0;
        timers.push(setInterval(() => held.set(++step % (i + 2) === 0 ? [i === 0 ? 'a' : 'b'] : []), 37));
      }

      // Hashes are taken every 600 verified frames, from frame 0.
      const common = () => [...hashes[0].keys()].filter((frame) => hashes[1].has(frame));
      await new Promise<void>((resolve, reject) => {
        const deadline = setTimeout(() => reject(new Error(`the peers hashed no common frame within ${EVENT_WAIT_MS * 2} ms`)), EVENT_WAIT_MS * 2);
        const poll = setInterval(() => {
          if (common().length > 0 && Math.min(highest[0] ?? 0, highest[1] ?? 0) >= 120) {
            clearInterval(poll);
            clearTimeout(deadline);
            resolve();
          }
        }, 50);
      });
      for (const frame of common()) assert.equal(hashes[0].get(frame), hashes[1].get(frame), `state hashes differ at frame ${frame}`);

      const pauseAt = Math.max(highest[0] ?? 0, highest[1] ?? 0) + 60;
      const reached = peers.map((peer, i) => peer.next('netplaySessionPauseReached', (e) => e.payload.sessionId === `netplay-${i}`));
      for (const hook of hooks) await hook.applyScheduledPause(pauseAt, 1);
      const [a, b] = await Promise.all(reached);
      assert.equal(a.payload.pausedAtFrame, b.payload.pausedAtFrame);
      assert.equal(a.payload.sequence, 1);

      for (const [i, peer] of peers.entries()) {
        await peer.client.request('saveNetplayStateFrame', { frame: pauseAt - 45, stateFilePath: join(dir.path, `state-${i}`) });
      }
      // After seconds of different inputs on both sides, with rollbacks, the state is the same on both.
      assert.ok(readFileSync(join(dir.path, 'state-0')).equals(readFileSync(join(dir.path, 'state-1'))), 'the saved netplay states differ');

      for (const t of timers) clearInterval(t);
      for (const held of helds) held.dispose();
      for (const hook of hooks) hook.detach();
      for (const peer of peers) await peer.client.request('stopNetplayMode', {});
      assert.deepEqual(relayErrors, []);
      for (const peer of peers) {
        assert.equal(await peer.close(), 0);
        assert.deepEqual(peer.problems, []);
        assert.deepEqual(peer.events.filter((e) => e.name === 'error'), []);
      }
    } finally {
      for (const t of timers) clearInterval(t);
      for (const held of helds) held.dispose();
      for (const peer of peers) await peer.client.kill();
      dir.remove();
    }
  });
});

test('the test ROM is where the environment says', skipUnlessArtifacts(), () => {
  assert.ok(existsSync(artifacts().rom));
  assert.ok(existsSync(join(artifacts().coresDir, 'mgba_libretro.so')), `mgba_libretro.so is missing from ${artifacts().coresDir}; run scripts/fetch-test-cores.sh`);
});
