// When the game being played is saved automatically: every interval while it
// runs, when it is paused, and whenever the shell asks (the last page closed,
// the shell stops). It keeps a play clock that stands still while the game is
// paused, so it can say how much play a restore of the latest automatic state
// goes back.
//
// The interval: a save holds the runner's runtime thread while the core
// serializes and the state and its preview are written durably (about 530 KB
// for mgba; tens of milliseconds on a busy machine, a few frames, most of it
// the disk), so it is felt as a short hitch. Every 10 s that is around 1 % of
// the runtime thread and 50 KB/s of writes, and a crash costs the player at
// most 10 s of play; every 2 s would cost five times as much for little more
// kept. bench/shell/auto_save_cost.mjs measures it.
export const DEFAULT_AUTO_SAVE_INTERVAL_MS = 10_000;

export interface AutoSaveSchedulerOptions {
  intervalMs: number;
  /** Writes the automatic state; resolves once it is written. */
  save: () => Promise<void>;
  now?: () => number;
}

export class AutoSaveScheduler {
  private timer: NodeJS.Timeout | undefined;
  private running = false;
  // The play clock: play time before runningSince, plus the time since then while running.
  private playedMs = 0;
  private runningSince = 0;
  // The play clock when the latest written state was taken; null when none was written for this game.
  private savedAtMs: number | null = null;
  private saving: Promise<void> | undefined;
  // Counts begin and end calls: a save that finishes after its game ended counts for nothing.
  private game = 0;
  private readonly now: () => number;

  constructor(private readonly options: AutoSaveSchedulerOptions) {
    this.now = options.now ?? Date.now;
  }

  /**
   * A game starts, running. `fromState`: it starts from the latest automatic
   * state (a restore), which then covers everything played so far.
   */
  begin(fromState: boolean): void {
    this.end();
    this.game += 1;
    this.savedAtMs = fromState ? 0 : null;
    this.playedMs = 0;
    this.setRunning(true);
    this.timer = setInterval(() => {
      if (this.running) void this.saveNow().catch(() => {});
    }, this.options.intervalMs);
    this.timer.unref();
  }

  /** No game any more (closed, or its runner died): nothing is saved, nor restored, until the next begin. */
  end(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.setRunning(false);
    this.savedAtMs = null;
    this.game += 1;
  }

  /** The game runs again, or was paused; pausing saves what was played since the latest state. */
  setRunning(running: boolean): void {
    if (running === this.running) return;
    if (running) {
      this.runningSince = this.now();
    } else {
      this.playedMs = this.playClock();
    }
    this.running = running;
    if (!running && this.timer !== undefined && this.unsavedPlayMs() !== 0) void this.saveNow().catch(() => {});
  }

  /** Saves now (once at a time: a call while a save runs shares it). Rejects when the save fails. */
  saveNow(): Promise<void> {
    if (this.saving !== undefined) return this.saving;
    const takenAt = this.playClock();
    const game = this.game;
    this.saving = this.options.save().then(
      () => {
        if (game === this.game) this.savedAtMs = takenAt;
        this.saving = undefined;
      },
      (error: unknown) => {
        this.saving = undefined;
        throw error;
      },
    );
    return this.saving;
  }

  /** Whether a state of this game was written since begin (or it began from one). */
  get hasState(): boolean {
    return this.savedAtMs !== null;
  }

  /** Play time since the latest written state was taken; null when there is none. */
  unsavedPlayMs(): number | null {
    return this.savedAtMs === null ? null : this.playClock() - this.savedAtMs;
  }

  private playClock(): number {
    return this.playedMs + (this.running ? this.now() - this.runningSince : 0);
  }
}
