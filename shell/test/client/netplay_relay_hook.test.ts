import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { describe, test } from 'node:test';

import { NetplayRelayHook, type NetplayRunner } from '../../src/client/netplay_relay_hook.js';
import type { RunnerEvent } from '../../src/protocol/types.js';

// Records what the hook writes to the runner and lets the test emit events.
class FakeRunner extends EventEmitter implements NetplayRunner {
  readonly sent: Array<[string, object]> = [];
  send(type: string, payload: object): void {
    this.sent.push([type, payload]);
  }
  request<T>(type: string, payload: object): Promise<T> {
    this.sent.push([type, payload]);
    return Promise.resolve(null as T);
  }
}

describe('NetplayRelayHook', () => {
  test('input frames from another machine are checked before they reach the runner', () => {
    const runner = new FakeRunner();
    const hook = new NetplayRelayHook(runner, { sendLocalInput: () => {} });
    const refused: unknown[] = [
      null,
      'frame',
      { frame: -1, playerIndex: 0, payload: [] },
      { frame: 1.5, playerIndex: 0, payload: [] },
      { frame: 2 ** 53, playerIndex: 0, payload: [] },
      { frame: 0, playerIndex: '1', payload: [] },
      { frame: 0, playerIndex: 1, payload: [256] },
      { frame: 0, playerIndex: 1, payload: [-1] },
      { frame: 0, playerIndex: 1, payload: 'AAAA' },
      { frame: 0, playerIndex: 1 },
    ];
    for (const input of refused) assert.throws(() => hook.applyRemoteInput(input), TypeError, JSON.stringify(input));
    assert.deepEqual(runner.sent, []);
    // Extra keys are dropped, not passed on.
    hook.applyRemoteInput({ frame: 3, playerIndex: 1, payload: [0, 255], extra: { big: 'x'.repeat(100) } });
    assert.deepEqual(runner.sent, [['submitNetplayInputFrame', { input: { frame: 3, playerIndex: 1, payload: [0, 255] } }]]);
  });

  test('only the session\'s netplay events are forwarded, and none after detach', async () => {
    const runner = new FakeRunner();
    const forwarded: string[] = [];
    const hook = new NetplayRelayHook(
      runner,
      {
        sendLocalInput: (input) => forwarded.push(`input ${input.frame}`),
        sendStateHash: (hash) => forwarded.push(`hash ${hash.frame}`),
        sendStall: (stall) => forwarded.push(`${stall.stalled ? 'stalled' : 'resumed'} ${stall.frame}`),
        sendPauseReached: (pause) => forwarded.push(`paused ${pause.pausedAtFrame}/${pause.sequence}`),
      },
      'mine',
    ).attach();
    const events: RunnerEvent[] = [
      { name: 'netplayLocalInputFrame', payload: { input: { frame: 1, playerIndex: 0, payload: [1] }, sessionId: 'mine' } },
      { name: 'netplayLocalInputFrame', payload: { input: { frame: 2, playerIndex: 0, payload: [1] }, sessionId: 'old' } },
      { name: 'netplayStateHash', payload: { frame: 0, sha256: 'a'.repeat(64), sessionId: 'mine' } },
      { name: 'netplayStalled', payload: { frame: 5, sessionId: 'mine' } },
      { name: 'netplayResumed', payload: { frame: 5, sessionId: 'mine' } },
      { name: 'netplaySessionPauseReached', payload: { pausedAtFrame: 9, sequence: 2, sessionId: 'mine' } },
      { name: 'pong', payload: { issuedAt: 'x', requestId: 'r' } },
    ];
    for (const e of events) runner.emit('event', e);
    hook.detach();
    runner.emit('event', events[0]);
    assert.deepEqual(forwarded, ['input 1', 'hash 0', 'stalled 5', 'resumed 5', 'paused 9/2']);

    await hook.applyServerFrame(10);
    await hook.applyInputDelay(20, 3);
    await hook.applyScheduledPause(30, 1);
    await assert.rejects(hook.applyServerFrame(-1), TypeError);
    assert.deepEqual(runner.sent, [
      ['updateNetplayServerFrame', { canonicalFrame: 10, frame: 10 }],
      ['updateNetplayInputDelay', { effectiveFrame: 20, inputDelayFrames: 3 }],
      ['scheduleNetplayPause', { pauseAtFrame: 30, sequence: 1 }],
    ]);
  });
});
