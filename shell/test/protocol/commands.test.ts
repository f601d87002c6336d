// Every command of the schema, built from its example, sent to the real
// runner; and the schema's ranges and enumerations held against what the
// runner's decoder refuses. Every event line is checked against the schema.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import type { RunnerCommandType, RunnerEvent } from '../../src/protocol/types.js';
import { commandEntries, commandProblems } from './support/protocol_schema.js';
import { examplePayload } from './support/examples.js';
import { artifacts, makeTempDir, RecordedRunner, skipUnlessArtifacts } from './support/runner_harness.js';

type Reply = Extract<RunnerEvent, { name: 'commandSucceeded' | 'commandFailed' }>;

function isReplyTo(requestId: string) {
  return (e: RunnerEvent): e is Reply =>
    (e.name === 'commandSucceeded' || e.name === 'commandFailed') && e.payload.requestId === requestId;
}

// Sends one command and returns the events up to and including its reply. A
// command the runner never answers is followed by a ping, whose reply ends
// the list: the runner handles commands in order.
async function exchange(runner: RecordedRunner, type: string, payload: unknown, requestId: string): Promise<{ events: RunnerEvent[]; reply: Reply | undefined }> {
  const from = runner.events.length;
  const unanswered = commandEntries.find((c) => c.title === type)?.['x-reply'] === 'none';
  const until = unanswered ? `${requestId}-ping` : requestId;
  const replied = runner.replyTo(until);
  runner.client.process.stdin.write(JSON.stringify({ type, requestId, payload }) + '\n');
  if (unanswered) runner.client.process.stdin.write(JSON.stringify({ type: 'pingRunner', requestId: until, payload: { issuedAt: 'after' } }) + '\n');
  await replied;
  const events = runner.since(from);
  return { events, reply: events.find(isReplyTo(requestId)) };
}

// How a stub session answers the commands that do not simply succeed.
const STUB_FAILURES: Partial<Record<RunnerCommandType, string>> = {
  startClipRecording: 'Clip recording is not available for stub cores.',
  stopClipRecording: 'Clip recording is not available for stub cores.',
  saveReplayClip: 'Clip recording is not available for stub cores.',
};

// Events that other threads write at any time.
const BACKGROUND_EVENTS = new Set(['frameReady', 'rawFrameStreamReady', 'netplayLocalInputFrame', 'netplayStateHash', 'netplayStalled', 'netplayResumed', 'netplaySessionPauseReached']);

// Sends every command, built from its example, in a sensible order and checks
// the reply kind its schema entry names (or the failure `failures` expects)
// and that the events before a reply are among those the entry names.
async function sendEveryExample(runner: RecordedRunner, dir: string, failures: Partial<Record<RunnerCommandType, string>>): Promise<void> {
  // loadRom first, the state is saved before it is loaded, closeRom last.
  const order = [...commandEntries].sort((a, b) => rank(a.title) - rank(b.title));
  for (const entry of order) {
    const type = entry.title as RunnerCommandType;
    const payload = examplePayload(type, dir, type === 'loadRom' ? { source: { kind: 'file', filePath: artifacts().rom } } : {});
    const requestId = `example-${type}`;
    const { events, reply } = await exchange(runner, type, payload, requestId);
    const foreground = events.filter((e) => !BACKGROUND_EVENTS.has(e.name) && (e.payload as { requestId?: string }).requestId !== `${requestId}-ping`);
    const expectedFailure = failures[type];

    if (entry['x-reply'] === 'none') {
      assert.equal(reply, undefined, `${type} must not be answered`);
      assert.deepEqual(foreground.map((e) => e.name), [], `${type} wrote events`);
      continue;
    }
    if (entry['x-reply'] === 'async' && reply === undefined) {
      // Answered later, from another thread.
      const late = await runner.replyTo(requestId);
      assert.equal(late.name, expectedFailure ? 'commandFailed' : 'commandSucceeded', type);
      continue;
    }
    assert.ok(reply, `${type} was not answered`);
    if (expectedFailure !== undefined) {
      assert.equal(reply.name, 'commandFailed', type);
      assert.equal((reply.payload as { message?: string }).message, expectedFailure, type);
      continue;
    }
    assert.equal(reply.name, 'commandSucceeded', `${type}: ${JSON.stringify(reply.payload)}`);
    const before = foreground.slice(0, foreground.indexOf(reply)).map((e) => e.name);
    for (const name of before) assert.ok(entry['x-events'].includes(name), `${type} wrote ${name}, which its schema entry does not name`);
    if (type === 'loadRom') assert.deepEqual(before, ['romLoaded']);
  }
}

describe('every command built from its schema example', skipUnlessArtifacts(), () => {
  let runner: RecordedRunner;
  let dir: ReturnType<typeof makeTempDir>;

  before(() => {
    dir = makeTempDir('commands');
    runner = new RecordedRunner({ useLibretroCores: false, videoSink: 'null', audioSink: 'null' });
  });
  after(async () => {
    await runner.close();
    dir.remove();
  });

  test('the examples are valid commands', () => {
    for (const entry of commandEntries) {
      assert.deepEqual(commandProblems(entry.examples[0]), [], entry.title);
    }
  });

  test('a stub session answers each as its schema entry says, with events the entry names', async () => {
    await sendEveryExample(runner, dir.path, STUB_FAILURES);
    assert.deepEqual(runner.problems, []);
  });

  test('lines that are not commands, unknown types and another protocol version', async () => {
    const from = runner.events.length;
    runner.client.process.stdin.write('{}\n');
    await runner.client.request('nosuchCommand' as RunnerCommandType, {}, { requestId: 'unknown-type' });
    await runner.client.request('initializeRunner', { protocolVersion: 2 }, { requestId: 'version-2' });
    const seen = runner.since(from).map((e) => (e.name === 'error' ? `error:${e.payload.code}` : e.name));
    assert.deepEqual(seen, [
      'error:RUNNER_INVALID_COMMAND',
      'error:RUNNER_COMMAND_UNSUPPORTED',
      'commandSucceeded',
      'error:RUNNER_PROTOCOL_MISMATCH',
      'commandSucceeded',
    ]);
    assert.deepEqual(runner.problems, []);
  });
});

// How an mgba session (no disc control, no clip settings) answers the
// commands that do not simply succeed; netplay has been stopped by then.
const MGBA_FAILURES: Partial<Record<RunnerCommandType, string>> = {
  setDiscImage: 'The active core does not support disc switching.',
  startClipRecording: 'Clip recording is not available for this session.',
  stopClipRecording: 'Clip recording is not available for this session.',
  saveReplayClip: 'Clip recording is not available for this session.',
  scheduleNetplayPause: 'Netplay mode is not active.',
  saveNetplayStateFrame: 'Netplay state for frame 60 is no longer retained.',
};

describe('every command built from its schema example, on mgba playing our ROM', skipUnlessArtifacts(), () => {
  test('answers as the schema entries say', async () => {
    const dir = makeTempDir('commands-mgba');
    const runner = new RecordedRunner({ useLibretroCores: true, coreBundleDirs: [artifacts().coresDir], videoSink: 'null', audioSink: 'null' });
    try {
      await sendEveryExample(runner, dir.path, MGBA_FAILURES);
      assert.equal(await runner.close(), 0);
      assert.deepEqual(runner.problems, []);
    } finally {
      await runner.client.kill();
      dir.remove();
    }
  });
});

function rank(type: string): number {
  return ({ initializeRunner: 0, loadRom: 1, saveState: 2, closeRom: 9 } as Record<string, number>)[type] ?? 5;
}

// The decoder's own wording for payloads it cannot read.
const DECODE_FAILURE = /^(missing field|invalid (type|value) for|unknown variant)/;

interface RangeCase {
  name: string;
  type: RunnerCommandType;
  payload: (dir: string, rom: string) => unknown;
  valid: boolean;
  // For invalid cases, what the runner's message says.
  refusal?: RegExp;
}

const setInput = (pointer: object) => ({ inputState: { buttons: [], capturedAt: 0, pointer } });

const RANGE_CASES: RangeCase[] = [
  { name: 'u32 at its top', type: 'setDiscImage', payload: () => ({ imageIndex: 4294967295 }), valid: true },
  { name: 'u32 one above', type: 'setDiscImage', payload: () => ({ imageIndex: 4294967296 }), valid: false, refusal: /out of range for an unsigned 32-bit integer/ },
  { name: 'u32 negative', type: 'setDiscImage', payload: () => ({ imageIndex: -1 }), valid: false, refusal: /expected an unsigned integer, found negative integer/ },
  { name: 'u32 fraction', type: 'setDiscImage', payload: () => ({ imageIndex: 1.5 }), valid: false, refusal: /expected an unsigned integer/ },
  { name: 'i16 at its bottom', type: 'setInputState', payload: () => setInput({ x: -32768, y: 32767 }), valid: true },
  { name: 'i16 one above', type: 'setInputState', payload: () => setInput({ x: 0, y: 32768 }), valid: false, refusal: /payload\.inputState\.pointer\.y/ },
  { name: 'bounded at its bottom', type: 'setRunAhead', payload: () => ({ frames: 0 }), valid: true },
  { name: 'bounded one above', type: 'setRunAhead', payload: () => ({ frames: 5 }), valid: false, refusal: /`payload\.frames`: 5 is outside 0 to 4/ },
  { name: 'bounded negative', type: 'setRunAhead', payload: () => ({ frames: -1 }), valid: false, refusal: /`payload\.frames`: -1 is outside 0 to 4/ },
  { name: 'byte one above', type: 'submitNetplayInputFrame', payload: () => ({ input: { frame: 0, playerIndex: 1, payload: [256] } }), valid: false, refusal: /out of range for a byte/ },
  { name: 'u64 negative', type: 'updateNetplayServerFrame', payload: () => ({ canonicalFrame: -1, frame: 0 }), valid: false, refusal: /payload\.canonicalFrame/ },
  { name: 'unknown audio mode', type: 'loadRom', payload: (_d, rom) => ({ ...romPayload(rom), audioRuntimeMode: 'loud' }), valid: false, refusal: /unknown variant `loud`/ },
  { name: 'unknown source kind', type: 'loadRom', payload: () => ({ ...romPayload(''), source: { kind: 'http', url: 'x' } }), valid: false, refusal: /unknown variant `http`/ },
  { name: 'clip length above u32', type: 'loadRom', payload: (d, rom) => ({ ...romPayload(rom), clipRecordingSettings: { cacheDirectoryPath: d, quality: 'high', replayLengthSeconds: 4294967296 } }), valid: false, refusal: /replayLengthSeconds/ },
  { name: 'missing required key', type: 'saveState', payload: (d) => ({ slotId: 's', stateFilePath: `${d}/s.state` }), valid: false, refusal: /missing field `previewFilePath`/ },
  { name: 'boolean as text', type: 'setAudioMuted', payload: () => ({ muted: 'yes' }), valid: false, refusal: /expected a boolean, found string/ },
  { name: 'payload null where one is read', type: 'pause', payload: () => null, valid: false, refusal: /expected an object, found null/ },
  { name: 'payload null where none is read', type: 'getControllerMetadata', payload: () => null, valid: true },
  { name: 'optional keys null', type: 'loadRom', payload: (_d, rom) => ({ ...romPayload(rom), audioRuntimeMode: null, audioSettings: null, startPaused: null, playbackSpeedRatio: null, runtimeDirectoryPaths: null, sessionId: null }), valid: true },
  { name: 'sessionId null', type: 'resume', payload: () => ({ sessionId: null }), valid: true },
  { name: 'keys the runner does not know', type: 'resume', payload: () => ({ futureKey: [1, 2] }), valid: true },
];

function romPayload(rom: string) {
  return { coreId: 'mgba', platformId: 'gba', gameId: 'g', title: 'G', source: { kind: 'file', filePath: rom } };
}

describe('the schema accepts what the runner decodes and refuses what it refuses', skipUnlessArtifacts(), () => {
  let runner: RecordedRunner;
  let dir: ReturnType<typeof makeTempDir>;

  before(async () => {
    dir = makeTempDir('ranges');
    runner = new RecordedRunner({ useLibretroCores: false, videoSink: 'null', audioSink: 'null' });
    await runner.client.request('loadRom', romPayload(artifacts().rom));
  });
  after(async () => {
    await runner.close();
    dir.remove();
  });

  test('range and enumeration cases', async () => {
    for (const [i, c] of RANGE_CASES.entries()) {
      const payload = c.payload(dir.path, artifacts().rom);
      const problems = commandProblems({ type: c.type, requestId: 'r', payload });
      assert.equal(problems.length === 0, c.valid, `${c.name}: schema says ${JSON.stringify(problems)}`);

      const { events, reply } = await exchange(runner, c.type, payload, `range-${i}`);
      const failures = events.filter((e) => e.name === 'error').map((e) => (e.payload as { message: string }).message);
      if (c.valid) {
        for (const message of failures) assert.doesNotMatch(message, DECODE_FAILURE, `${c.name}: the runner could not decode it`);
        if (reply !== undefined) assert.equal(reply.name, 'commandSucceeded', `${c.name}: ${JSON.stringify(reply.payload)}`);
      } else {
        assert.equal(failures.length, 1, `${c.name}: expected one refusal, got ${JSON.stringify(failures)}`);
        assert.match(failures[0], DECODE_FAILURE, c.name);
        assert.match(failures[0], c.refusal!, c.name);
      }
    }
    assert.deepEqual(runner.problems, []);
  });
});
