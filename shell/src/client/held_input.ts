// Keeps what a player holds and re-sends it. The runner releases input it has
// not heard about for 250 ms (so a shell that dies cannot leave a button
// stuck), which means a shell must repeat setInputState while anything is
// held. HeldInput sends the state at once on every change, repeats it at a
// fixed interval while a button is down or a stick is off centre, and sends
// one all-released state when the last one is let go.

import type { EmulatorButtonState, SetInputStateCommandPayload } from '../protocol/types.js';

/** What HeldInput needs of a RunnerClient. */
export interface InputCommandSink {
  send(type: 'setInputState', payload: object): unknown;
}

export interface HeldInputTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface HeldInputOptions {
  /** 0-based player; players above 0 are sent in `players`. Default 0. */
  playerIndex?: number;
  /** Repeat interval in milliseconds, well below the runner's 250 ms release. Default 100. */
  repeatIntervalMs?: number;
  /** Clock for capturedAt; default Date.now. */
  now?: () => number;
  /** Timer functions; default the global ones (unref'd so they never keep the process alive). */
  timers?: HeldInputTimers;
}

export interface StickPosition {
  x: number;
  y: number;
}

/** The runner releases input it has not heard about for this long. */
export const RUNNER_STALE_INPUT_MS = 250;

const defaultTimers: HeldInputTimers = {
  setInterval(callback, ms) {
    const handle = setInterval(callback, ms);
    handle.unref();
    return handle;
  },
  clearInterval(handle) {
    clearInterval(handle as NodeJS.Timeout);
  },
};

export class HeldInput {
  private readonly buttons = new Set<string>();
  private readonly sticks = new Map<'left' | 'right', StickPosition>();
  private timer: unknown;
  private disposed = false;
  private readonly playerIndex: number;
  private readonly repeatIntervalMs: number;
  private readonly now: () => number;
  private readonly timers: HeldInputTimers;

  constructor(
    private readonly sink: InputCommandSink,
    options: HeldInputOptions = {},
  ) {
    this.playerIndex = options.playerIndex ?? 0;
    this.repeatIntervalMs = options.repeatIntervalMs ?? 100;
    if (!Number.isInteger(this.playerIndex) || this.playerIndex < 0) {
      throw new RangeError(`playerIndex must be a non-negative integer, not ${options.playerIndex}`);
    }
    if (!(this.repeatIntervalMs > 0 && this.repeatIntervalMs < RUNNER_STALE_INPUT_MS)) {
      throw new RangeError(`repeatIntervalMs must be above 0 and below ${RUNNER_STALE_INPUT_MS}, not ${options.repeatIntervalMs}`);
    }
    this.now = options.now ?? Date.now;
    this.timers = options.timers ?? defaultTimers;
  }

  /** Whether any button is down or any stick is off centre. */
  get holding(): boolean {
    return this.buttons.size > 0 || this.sticks.size > 0;
  }

  /** The buttons held now. */
  get heldButtons(): string[] {
    return [...this.buttons];
  }

  press(buttonId: string): void {
    this.update(() => this.buttons.add(buttonId));
  }

  release(buttonId: string): void {
    this.update(() => this.buttons.delete(buttonId));
  }

  /** Makes exactly these buttons the held ones. */
  set(buttonIds: Iterable<string>): void {
    this.update(() => {
      this.buttons.clear();
      for (const id of buttonIds) this.buttons.add(id);
    });
  }

  /** Moves a stick; (0, 0) centres it. Axes nominally -1 to 1. */
  setStick(stick: 'left' | 'right', x: number, y: number): void {
    this.update(() => {
      if (x === 0 && y === 0) this.sticks.delete(stick);
      else this.sticks.set(stick, { x, y });
    });
  }

  /** Lets go of everything (sends the released state if anything was held). */
  releaseAll(): void {
    this.update(() => {
      this.buttons.clear();
      this.sticks.clear();
    });
  }

  /** Stops repeating; sends nothing more. Call releaseAll() first to let go on the runner too. */
  dispose(): void {
    this.disposed = true;
    this.stopRepeating();
  }

  /** The setInputState payload for the current state; `released` lists buttons to report as let go. */
  payload(released: Iterable<string> = []): SetInputStateCommandPayload {
    const buttons: EmulatorButtonState[] = [...this.buttons].map((buttonId) => ({ buttonId, pressed: true }));
    for (const buttonId of released) {
      if (!this.buttons.has(buttonId)) buttons.push({ buttonId, pressed: false });
    }
    const analog = this.sticks.size > 0 ? Object.fromEntries(this.sticks) : undefined;
    if (this.playerIndex === 0) {
      return { inputState: { buttons, capturedAt: this.now(), ...(analog ? { analog } : {}) } };
    }
    return {
      inputState: {
        buttons: [],
        capturedAt: this.now(),
        players: [{ playerIndex: this.playerIndex, buttons, ...(analog ? { analog } : {}) }],
      },
    };
  }

  private update(change: () => void): void {
    if (this.disposed) return;
    const before = this.key();
    const heldBefore = new Set(this.buttons);
    const wasHolding = this.holding;
    change();
    if (this.key() === before) return;
    this.sink.send('setInputState', this.payload(heldBefore));
    if (this.holding && !wasHolding) this.startRepeating();
    if (!this.holding) this.stopRepeating();
  }

  private key(): string {
    return JSON.stringify([[...this.buttons].sort(), [...this.sticks.entries()].sort()]);
  }

  private startRepeating(): void {
    if (this.timer !== undefined) return;
    this.timer = this.timers.setInterval(() => {
      if (this.holding && !this.disposed) this.sink.send('setInputState', this.payload());
    }, this.repeatIntervalMs);
  }

  private stopRepeating(): void {
    if (this.timer === undefined) return;
    this.timers.clearInterval(this.timer);
    this.timer = undefined;
  }
}
