// The runner as the shell's child: starts it, and when it dies without being
// asked to (a core that crashes takes the whole process with it) says whether
// it should be started again. A runner that keeps dying (maxDeaths within
// windowMs) is left stopped, so a game that crashes at once does not crash
// over and over; the death that crosses the line says so.
import { EventEmitter } from 'node:events';
import { RunnerClient } from '../client/runner_client.js';

export const DEFAULT_MAX_DEATHS = 3;
export const DEFAULT_DEATH_WINDOW_MS = 60_000;

export interface RunnerDeath {
  /** "was stopped by SIGSEGV", "exited with status 1". */
  how: string;
  /** When it died (the supervisor's clock). */
  at: number;
  /** Deaths within the window, this one included. */
  recentDeaths: number;
  /** False when the runner died too often: it is not started again by itself. */
  restart: boolean;
}

export interface RunnerSupervisorOptions {
  /** Spawns a runner; the supervisor initializes it. */
  spawn: () => RunnerClient;
  maxDeaths?: number;
  windowMs?: number;
  now?: () => number;
}

export class RunnerSupervisor extends EventEmitter<{ died: [RunnerDeath] }> {
  private current: RunnerClient | undefined;
  private starting: Promise<RunnerClient> | undefined;
  // Times of the deaths still inside the window.
  private deaths: number[] = [];
  private readonly maxDeaths: number;
  private readonly windowMs: number;
  private readonly now: () => number;

  constructor(private readonly options: RunnerSupervisorOptions) {
    super();
    this.maxDeaths = options.maxDeaths ?? DEFAULT_MAX_DEATHS;
    this.windowMs = options.windowMs ?? DEFAULT_DEATH_WINDOW_MS;
    this.now = options.now ?? Date.now;
  }

  /** The running runner, if any. */
  get runner(): RunnerClient | undefined {
    return this.current;
  }

  /** The running runner, started and initialized first when there is none. */
  ensure(): Promise<RunnerClient> {
    if (this.current !== undefined && this.starting === undefined) return Promise.resolve(this.current);
    this.starting ??= this.start().finally(() => {
      this.starting = undefined;
    });
    return this.starting;
  }

  /** Ends the runner (its exit is no death). */
  async close(): Promise<void> {
    const runner = this.current;
    this.current = undefined;
    if (runner !== undefined) await runner.close();
  }

  /** Counts a death now and decides whether the runner is started again. */
  noteDeath(how: string): RunnerDeath {
    const at = this.now();
    this.deaths = [...this.deaths.filter((t) => at - t < this.windowMs), at];
    return { how, at, recentDeaths: this.deaths.length, restart: this.deaths.length < this.maxDeaths };
  }

  private async start(): Promise<RunnerClient> {
    const runner = this.options.spawn();
    this.current = runner;
    runner.on('exit', (code, signal) => {
      if (this.current !== runner) return;
      this.current = undefined;
      this.emit('died', this.noteDeath(signal !== null ? `was stopped by ${signal}` : `exited with status ${code}`));
    });
    await runner.request('initializeRunner', { protocolVersion: 1 });
    return runner;
  }
}
