// RunnerClient against a scripted stand-in (to control how output arrives)
// and against the real runner (replies, clip replies, a killed process).

import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { RunnerClient, RunnerCommandError, RunnerGoneError, type RunnerClientOptions } from '../../src/client/runner_client.js';
import type { RunnerEvent } from '../../src/protocol/types.js';
import { artifacts, makeTempDir, skipUnlessArtifacts } from '../protocol/support/runner_harness.js';

// A stand-in runner: reads command lines and answers as FAKE_RUNNER_MODE says,
// writing its output in awkward pieces.
const FAKE_RUNNER = String.raw`
const mode = process.env.FAKE_RUNNER_MODE;
const write = (text) => new Promise((resolve) => process.stdout.write(text, resolve));
const pause = () => new Promise((resolve) => setTimeout(resolve, 1));
const line = (name, payload) => JSON.stringify({ name, payload }) + '\n';
const ok = (c, result = null) => line('commandSucceeded', { commandName: c.type, requestId: c.requestId, result });
const commands = [];
let buffered = '';
process.stdin.setEncoding('utf8');
let queue = Promise.resolve();
process.stdin.on('data', (text) => {
  buffered += text;
  let at;
  while ((at = buffered.indexOf('\n')) >= 0) {
    const c = JSON.parse(buffered.slice(0, at));
    buffered = buffered.slice(at + 1);
    commands.push(c);
    // One command at a time, as the runner does.
    queue = queue.then(() => handle(c));
  }
});
async function handle(c) {
  if (mode === 'pieces') {
    // A reply cut inside a multi-byte character, a huge event, two events in one write.
    const bytes = Buffer.from(line('pong', { issuedAt: 'é€😀', requestId: c.requestId }) + ok(c, { text: 'ü😀' }));
    for (let i = 0; i < bytes.length; i += 3) { await write(bytes.subarray(i, i + 3)); await pause(); }
    await write(line('frameReady', { dataUrl: 'data:image/png;base64,' + 'A'.repeat(4 * 1024 * 1024), frameIndex: 1, height: 1, pixelFormat: 'xrgb8888', sessionId: 's', transport: 'png-data-url', width: 1 }));
  } else if (mode === 'reply-then-exit') {
    await write(ok(c, 'last words'));
    process.exit(0);
  } else if (mode === 'environment') {
    const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('LUMENKITE_') || k === 'EXTRA_ENTRY'));
    await write(ok(c, env));
  } else if (mode === 'garbage-first') {
    await write('this is not json\n' + JSON.stringify({ name: 'x' }) + '\n' + ok(c));
  } else if (mode === 'reverse-pairs') {
    if (commands.length % 2 === 0) {
      const [first, second] = commands.slice(-2);
      await write(ok(second, second.requestId) + line('commandFailed', { commandName: first.type, message: 'First failed.', requestId: first.requestId }));
    }
  } else if (mode === 'cut-off') {
    await write('{"name":"commandSucceeded","payload":{"requestId":"' + c.requestId);
    process.exit(0);
  }
  // mode "silent": never answers.
}
`;

describe('RunnerClient with a stand-in runner', () => {
  let dir: ReturnType<typeof makeTempDir>;
  let fakeRunner: string;

  before(() => {
    dir = makeTempDir('fake-runner');
    fakeRunner = join(dir.path, 'fake-runner.js');
    writeFileSync(fakeRunner, `#!${process.execPath}\n${FAKE_RUNNER}`);
    chmodSync(fakeRunner, 0o755);
  });
  after(() => dir.remove());

  function start(mode: string, options: Partial<RunnerClientOptions> = {}): RunnerClient {
    return RunnerClient.start({ runnerPath: fakeRunner, ...options, env: { ...options.env, FAKE_RUNNER_MODE: mode } });
  }

  test('events written in pieces, cut inside characters, and a 4 MB event all arrive whole', async () => {
    const client = start('pieces');
    const events: RunnerEvent[] = [];
    const protocolErrors: string[] = [];
    client.on('event', (e) => events.push(e));
    client.on('protocolError', (error) => protocolErrors.push(error.message));
    for (let i = 0; i < 3; i++) {
      assert.deepEqual(await client.request('pingRunner', { issuedAt: 'x' }), { text: 'ü😀' });
    }
    assert.equal(await client.close(), 0);
    assert.deepEqual(protocolErrors, []);
    assert.deepEqual(events.map((e) => e.name), ['pong', 'commandSucceeded', 'frameReady', 'pong', 'commandSucceeded', 'frameReady', 'pong', 'commandSucceeded', 'frameReady']);
    const pong = events[0] as Extract<RunnerEvent, { name: 'pong' }>;
    assert.equal(pong.payload.issuedAt, 'é€😀');
    const frame = events[2] as Extract<RunnerEvent, { name: 'frameReady' }>;
    assert.equal(frame.payload.dataUrl.length, 'data:image/png;base64,'.length + 4 * 1024 * 1024);
  });

  test('a reply written just before the runner exits still resolves its request', async () => {
    const client = start('reply-then-exit');
    assert.equal(await client.request('pingRunner', { issuedAt: 'x' }), 'last words');
    await client.close();
    await assert.rejects(client.request('pingRunner', { issuedAt: 'x' }), RunnerGoneError);
  });

  test('replies settle their own requests, in whatever order they come', async () => {
    const client = start('reverse-pairs');
    const first = client.request('pause', {}, { requestId: 'one' });
    const second = client.request('resume', {}, { requestId: 'two' });
    assert.equal(await second, 'two');
    await assert.rejects(first, (error: unknown) => {
      assert.ok(error instanceof RunnerCommandError);
      assert.equal(error.requestId, 'one');
      assert.equal(error.commandName, 'pause');
      assert.equal(error.code, 'RUNNER_COMMAND_FAILED');
      assert.equal(error.message, 'First failed.');
      return true;
    });
    await client.close();
  });

  test('lines that are not events are reported and do not stop the reply after them', async () => {
    const client = start('garbage-first');
    const bad: string[] = [];
    client.on('protocolError', (_error, line) => bad.push(line));
    assert.equal(await client.request('pause', {}), null);
    assert.deepEqual(bad, ['this is not json', '{"name":"x"}']);
    await client.close();
  });

  test('output cut off inside a line rejects the pending request and reports the piece', async () => {
    const client = start('cut-off');
    const bad: string[] = [];
    client.on('protocolError', (_error, line) => bad.push(line));
    await assert.rejects(client.request('pause', {}, { requestId: 'cut' }), RunnerGoneError);
    assert.deepEqual(bad, ['{"name":"commandSucceeded","payload":{"requestId":"cut']);
  });

  test('options become the runner environment', async () => {
    const cases: Array<{ options: Partial<RunnerClientOptions>; expected: Record<string, string> }> = [
      { options: {}, expected: {} },
      {
        options: { useLibretroCores: true, coreBundleDirs: ['/a', '/b c'], videoSink: 'raw-stream', audioSink: 'null', videoFrameRate: 30, debugLogs: true },
        expected: {
          LUMENKITE_USE_LIBRETRO_CORES: '1',
          LUMENKITE_CORE_BUNDLE_DIR: '/a:/b c',
          LUMENKITE_VIDEO_SINK: 'raw-stream',
          LUMENKITE_AUDIO_SINK: 'null',
          LUMENKITE_VIDEO_FRAME_RATE: '30',
          LUMENKITE_RUNNER_DEBUG_LOGS: '1',
        },
      },
      // An option wins over the same entry in env, and switches can be turned off.
      {
        options: { useLibretroCores: false, debugLogs: false, env: { LUMENKITE_USE_LIBRETRO_CORES: '1', EXTRA_ENTRY: 'kept' } },
        expected: { LUMENKITE_USE_LIBRETRO_CORES: '0', LUMENKITE_RUNNER_DEBUG_LOGS: '0', EXTRA_ENTRY: 'kept' },
      },
    ];
    const inherited = Object.keys(process.env).filter((k) => k.startsWith('LUMENKITE_'));
    for (const { options, expected } of cases) {
      const client = start('environment', options);
      const seen = (await client.request('pingRunner', {})) as Record<string, string>;
      for (const key of inherited) if (!(key in expected)) delete seen[key];
      assert.deepEqual(seen, expected, JSON.stringify(options));
      await client.close();
    }
  });

  test('options the runner cannot be given are refused before it starts', () => {
    assert.throws(() => start('silent', { coreBundleDirs: ['/has:colon'] }), TypeError);
    for (const videoFrameRate of [0, -1, Number.NaN, Number.POSITIVE_INFINITY]) {
      assert.throws(() => start('silent', { videoFrameRate }), TypeError, String(videoFrameRate));
    }
  });

  test('commands the runner never answers cannot be awaited, and a requestId cannot wait twice', async () => {
    const client = start('silent');
    await assert.rejects(client.request('setInputState', { inputState: { buttons: [], capturedAt: 0 } }), TypeError);
    await assert.rejects(client.request('submitNetplayInputFrame', {}), TypeError);
    const waiting = client.request('pause', {}, { requestId: 'same' });
    await assert.rejects(client.request('resume', {}, { requestId: 'same' }), TypeError);
    const rejected = assert.rejects(waiting, RunnerGoneError);
    await client.kill('SIGKILL');
    await rejected;
  });

  test('a runner that cannot be started rejects its requests and reports the exit', async () => {
    const client = RunnerClient.start({ runnerPath: join(dir.path, 'no-such-runner') });
    const exited = new Promise((resolve) => client.on('exit', (code, signal) => resolve([code, signal])));
    await assert.rejects(client.request('initializeRunner', { protocolVersion: 1 }), RunnerGoneError);
    await exited;
    assert.equal(client.closed, true);
  });
});

describe('RunnerClient with the runner', skipUnlessArtifacts(), () => {
  test('a killed runner rejects every pending request, and later ones at once', async () => {
    const client = RunnerClient.start({ runnerPath: artifacts().runner, videoSink: 'null', audioSink: 'null' });
    await client.request('initializeRunner', { protocolVersion: 1 });
    // Stopped, it cannot answer what follows.
    process.kill(client.process.pid!, 'SIGSTOP');
    const pending = [client.request('pingRunner', { issuedAt: 'a' }), client.request('getControllerMetadata', {}), client.request('closeRom', {})];
    assert.equal(client.pendingCount, 3);
    const exit = new Promise<[number | null, string | null]>((resolve) => client.on('exit', (code, signal) => resolve([code, signal])));
    process.kill(client.process.pid!, 'SIGKILL');
    const rejected = pending.map((p) => assert.rejects(p, (error: unknown) => error instanceof RunnerGoneError && /SIGKILL/.test(error.message)));
    await Promise.all(rejected);
    assert.deepEqual(await exit, [null, 'SIGKILL']);
    assert.equal(client.pendingCount, 0);
    await assert.rejects(client.request('pingRunner', { issuedAt: 'b' }), RunnerGoneError);
  });

  test('a clip command answered from another thread settles its own request', async () => {
    const client = RunnerClient.start({ runnerPath: artifacts().runner, videoSink: 'null', audioSink: 'null' });
    const dir = makeTempDir('clip-reply');
    try {
      await client.request('loadRom', { coreId: 'mgba', platformId: 'gba', gameId: 'g', title: 'G', source: { kind: 'file', filePath: artifacts().rom } });
      const clip = client.request('stopClipRecording', { outputFilePath: join(dir.path, 'c.mp4'), thumbnailFilePath: join(dir.path, 'c.png') }, { requestId: 'clip' });
      const later = [client.request('pingRunner', { issuedAt: '1' }), client.request('getDiscControl', {})];
      await assert.rejects(clip, (error: unknown) => error instanceof RunnerCommandError && error.requestId === 'clip' && error.commandName === 'stopClipRecording');
      assert.equal(await later[0], null);
      assert.equal(((await later[1]) as { supported: boolean }).supported, false);
      assert.equal(await client.close(), 0);
    } finally {
      dir.remove();
    }
  });
});
