import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { HeldInput, type HeldInputTimers } from '../../src/client/held_input.js';
import type { SetInputStateCommandPayload } from '../../src/protocol/types.js';
import { commandProblems } from '../protocol/support/protocol_schema.js';

// Timers the test fires by hand.
class ManualTimers implements HeldInputTimers {
  private next = 1;
  readonly active = new Map<number, { callback: () => void; ms: number }>();
  setInterval(callback: () => void, ms: number): unknown {
    const id = this.next++;
    this.active.set(id, { callback, ms });
    return id;
  }
  clearInterval(handle: unknown): void {
    this.active.delete(handle as number);
  }
  tick(): void {
    for (const { callback } of [...this.active.values()]) callback();
  }
}

type Step = (held: HeldInput, timers: ManualTimers) => void;

// What each sent payload held, in a short form: "+a" pressed, "-a" reported released, "L(x,y)" a stick.
function summary(payload: SetInputStateCommandPayload): string {
  const state = payload.inputState;
  const player = state.players?.[0];
  const buttons = player ? player.buttons : state.buttons;
  const analog = player ? player.analog : state.analog;
  const parts = buttons.map((b) => `${b.pressed ? '+' : '-'}${b.buttonId}`);
  for (const [stick, pos] of Object.entries(analog ?? {})) if (pos) parts.push(`${stick[0].toUpperCase()}(${pos.x},${pos.y})`);
  return (player ? `p${player.playerIndex}:` : '') + parts.join(' ');
}

const CASES: Array<{ name: string; steps: Step[]; sent: string[]; repeating: boolean; playerIndex?: number }> = [
  { name: 'a press is sent at once', steps: [(h) => h.press('a')], sent: ['+a'], repeating: true },
  { name: 'held input is repeated on every tick', steps: [(h) => h.press('a'), (_h, t) => t.tick(), (_h, t) => t.tick()], sent: ['+a', '+a', '+a'], repeating: true },
  {
    name: 'letting go of the last button sends the release once and stops repeating',
    steps: [(h) => h.press('a'), (h) => h.release('a'), (_h, t) => t.tick()],
    sent: ['+a', '-a'],
    repeating: false,
  },
  {
    name: 'letting go of one of two keeps repeating the other',
    steps: [(h) => h.press('a'), (h) => h.press('b'), (h) => h.release('a'), (_h, t) => t.tick()],
    sent: ['+a', '+a +b', '+b -a', '+b'],
    repeating: true,
  },
  { name: 'pressing a held button again sends nothing', steps: [(h) => h.press('a'), (h) => h.press('a'), (h) => h.set(['a'])], sent: ['+a'], repeating: true },
  { name: 'releasing what is not held sends nothing', steps: [(h) => h.release('a'), (h) => h.releaseAll()], sent: [], repeating: false },
  {
    name: 'set replaces the held buttons',
    steps: [(h) => h.set(['up', 'a']), (h) => h.set(['up']), (h) => h.set([])],
    sent: ['+up +a', '+up -a', '-up'],
    repeating: false,
  },
  {
    name: 'a stick off centre is held like a button',
    steps: [(h) => h.setStick('left', 0.5, -1), (_h, t) => t.tick(), (h) => h.setStick('left', 0, 0), (_h, t) => t.tick()],
    sent: ['L(0.5,-1)', 'L(0.5,-1)', ''],
    repeating: false,
  },
  {
    name: 'releaseAll lets go of buttons and sticks together',
    steps: [(h) => h.press('start'), (h) => h.setStick('right', 1, 0), (h) => h.releaseAll()],
    sent: ['+start', '+start R(1,0)', '-start'],
    repeating: false,
  },
  {
    name: 'a player above 0 is sent in players',
    steps: [(h) => h.press('a'), (h) => h.release('a')],
    sent: ['p1:+a', 'p1:-a'],
    repeating: false,
    playerIndex: 1,
  },
  { name: 'nothing is sent after dispose', steps: [(h) => h.press('a'), (h) => h.dispose(), (h) => h.press('b'), (_h, t) => t.tick()], sent: ['+a'], repeating: false },
];

describe('HeldInput', () => {
  test('what is sent for each sequence, and whether it keeps repeating', () => {
    for (const c of CASES) {
      const timers = new ManualTimers();
      const sent: SetInputStateCommandPayload[] = [];
      const held = new HeldInput(
        {
          send: (type, payload) => {
            assert.equal(type, 'setInputState');
            sent.push(payload as SetInputStateCommandPayload);
          },
        },
        { timers, playerIndex: c.playerIndex, now: () => 1234 },
      );
      for (const step of c.steps) step(held, timers);
      assert.deepEqual(sent.map(summary), c.sent, c.name);
      assert.equal(timers.active.size, c.repeating ? 1 : 0, `${c.name}: repeat timer`);
      for (const payload of sent) {
        assert.deepEqual(commandProblems({ type: 'setInputState', requestId: 'r', payload }), [], `${c.name}: not a valid setInputState`);
        assert.equal(payload.inputState.capturedAt, 1234);
      }
    }
  });

  test('repeats well inside the runner\'s 250 ms release, and refuses intervals that are not', () => {
    const timers = new ManualTimers();
    new HeldInput({ send: () => {} }, { timers }).press('a');
    const [{ ms }] = timers.active.values();
    assert.ok(ms > 0 && ms < 250, `default interval ${ms}`);
    for (const repeatIntervalMs of [0, 250, 1000, Number.NaN]) {
      assert.throws(() => new HeldInput({ send: () => {} }, { repeatIntervalMs }), RangeError, String(repeatIntervalMs));
    }
    assert.throws(() => new HeldInput({ send: () => {} }, { playerIndex: -1 }), RangeError);
  });
});
