// One runner process played from the page: starts it with the raw frame
// stream and the desktop (or null) audio sink, loads games of the library,
// follows the raw frame stream of each session and turns the page's requests
// into runner commands. Everything the player should know (state changes,
// slot previews, errors in plain words) goes out through `onNotice`.
// The game being played is saved automatically (beside its save slots); when
// the runner dies, a new one is started, the game loaded and its latest
// automatic state restored, unless the runner keeps dying.
//
// Run-ahead belongs to the game being played: every game (and netplay's
// reload of it) starts with it off, as the runner's sessions do. A runner
// brought back after a death gets the run-ahead the game had, like its speed
// and volume: the player chose it for this game, and the game goes on.
import { EventEmitter } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { RunnerClient } from '../client/runner_client.js';
import { RawFrameStreamClient, type RawFrame } from '../client/raw_frame_stream_client.js';
import { FRAME_MESSAGE_HEADER_BYTES } from './frame_message.js';
import { HeldInput } from '../client/held_input.js';
import type { LibraryEntry, RomLibrary } from './rom_library.js';
import { SLOT_COUNT, type PageButtonId } from './page_messages.js';
import { plainWords } from './plain_words.js';
import { AutoSaveScheduler, DEFAULT_AUTO_SAVE_INTERVAL_MS } from './auto_save_scheduler.js';
import { RunnerSupervisor, type RunnerDeath } from './runner_supervisor.js';
import { AlsaNoiseFilter } from './alsa_noise_filter.js';

// How the runner's error event begins when it turned run-ahead off by itself.
const RUN_AHEAD_TURNED_OFF = 'Run-ahead was turned off';

// How long closing waits for the last automatic save.
const CLOSING_SAVE_WAIT_MS = 5000;

export interface GameSessionOptions {
  runnerPath: string;
  coreDirs: string[];
  library: RomLibrary;
  // Where save slots, their previews and screenshots are written.
  stateDir: string;
  audioSink: 'desktop' | 'null';
  debugLogs?: boolean;
  onStderrLine?: (line: string) => void;
  /** How often the running game is saved automatically (DEFAULT_AUTO_SAVE_INTERVAL_MS). */
  autoSaveIntervalMs?: number;
}

/** What the page's Pause and Resume do instead while netplay holds every player's game together. */
export interface PauseOverride {
  pause(): void;
  resume(): void;
}

export interface SlotInfo {
  slot: number;
  // Changes with every save, so the page can bust its image cache.
  writtenAt: string | null;
}

/**
 * Where the game's sound goes: out of the computer running the shell
 * ('host'), nowhere because that computer has no sound device ('noDevice'),
 * or nowhere because the shell was started without sound ('off').
 */
export type HostSound = 'host' | 'noDevice' | 'off';

export interface SessionStatus {
  game: string | null;
  title: string | null;
  paused: boolean;
  speed: number;
  /** Frames the picture runs ahead of the game; 0 is off. */
  runAheadFrames: number;
  volume: number;
  muted: boolean;
  sound: HostSound;
  slots: SlotInfo[];
}

export type Notice =
  | { type: 'status'; status: SessionStatus }
  | { type: 'error'; message: string }
  | { type: 'screenshot'; file: string }
  /** The runner died and the shell brought the game back: what happened and how far back it went. */
  | { type: 'recovered'; message: string };

export class GameSession extends EventEmitter {
  private readonly supervisor: RunnerSupervisor;
  private readonly autoSave: AutoSaveScheduler;
  private readonly alsaNoise: AlsaNoiseFilter;
  private stream: RawFrameStreamClient | undefined;
  private held: HeldInput | undefined;
  private current: LibraryEntry | undefined;
  // The game being loaded: a runner that dies meanwhile takes it down with it.
  private loading: LibraryEntry | undefined;
  private autoSaveFailureShown = false;
  private pauseOverride: PauseOverride | undefined;
  private paused = false;
  private speed = 1.0;
  private runAheadFrames = 0;
  // How many times the runner turned run-ahead off by itself: a request whose
  // reply was overtaken by such a turn-off must not set its frames again.
  private runAheadTurnedOff = 0;
  private volume = 80;
  private muted = false;
  private slots = new Map<number, string>();
  private readonly screenshots = new Map<string, string>();
  private screenshotCounter = 0;
  // Serialises the page's requests, so a load never races a save.
  private queue: Promise<void> = Promise.resolve();
  framesReceived = 0;

  constructor(private readonly options: GameSessionOptions) {
    super();
    mkdirSync(options.stateDir, { recursive: true });
    this.alsaNoise = new AlsaNoiseFilter(options.debugLogs ?? false);
    this.supervisor = new RunnerSupervisor({ spawn: () => this.spawnRunner() });
    this.supervisor.on('died', (death) => this.onRunnerDied(death));
    this.autoSave = new AutoSaveScheduler({
      intervalMs: options.autoSaveIntervalMs ?? DEFAULT_AUTO_SAVE_INTERVAL_MS,
      save: () => this.writeAutoSave(),
    });
  }

  private get runner(): RunnerClient | undefined {
    return this.supervisor.runner;
  }

  onFrame(listener: (frame: RawFrame) => void): this {
    return this.on('frame', listener);
  }

  onNotice(listener: (notice: Notice) => void): this {
    return this.on('notice', listener);
  }

  status(): SessionStatus {
    const slots: SlotInfo[] = [];
    for (let slot = 1; slot <= SLOT_COUNT; slot++) slots.push({ slot, writtenAt: this.slots.get(slot) ?? null });
    return {
      game: this.current?.name ?? null,
      title: this.current?.title ?? null,
      paused: this.paused,
      speed: this.speed,
      runAheadFrames: this.runAheadFrames,
      volume: this.volume,
      muted: this.muted,
      sound: this.options.audioSink === 'null' ? 'off' : this.alsaNoise.noDevice ? 'noDevice' : 'host',
      slots,
    };
  }

  // The PNG preview of a slot of the current game, if it was saved in this run.
  slotPreviewPath(slot: number): string | undefined {
    if (this.current === undefined || !this.slots.has(slot)) return undefined;
    return this.slotPaths(this.current, slot).preview;
  }

  // A screenshot taken in this run, by the file name given to the page.
  screenshotPath(file: string): string | undefined {
    return this.screenshots.get(file);
  }

  /** The game being played, if any. */
  get currentGame(): LibraryEntry | undefined {
    return this.current;
  }

  /**
   * Loads the current game again, paused and in netplay mode, so every
   * player starts from the same freshly loaded state; resolves with the
   * runner and the new session's id.
   */
  reloadForNetplay(): Promise<{ runner: RunnerClient; sessionId: string; entry: LibraryEntry }> {
    const entry = this.current;
    if (entry === undefined) return Promise.reject(new Error('Pick a game first: every player plays the same one.'));
    let result: { runner: RunnerClient; sessionId: string; entry: LibraryEntry } | undefined;
    let failure: unknown;
    const sessionId = `netplay-${Date.now()}`;
    return this.enqueue(`Could not start ${entry.title} for netplay`, async () => {
      try {
        await this.load(entry, { startPaused: true, audioRuntimeMode: 'netplay' }, sessionId);
        result = { runner: this.runner!, sessionId, entry };
      } catch (error) {
        failure = error;
        throw error;
      }
    }).then(() => {
      if (result === undefined) throw failure instanceof Error ? failure : new Error(String(failure));
      return result;
    });
  }

  loadGame(entry: LibraryEntry): Promise<void> {
    return this.enqueue(`Could not start ${entry.title}`, () => this.load(entry));
  }

  private async load(entry: LibraryEntry, extra: object = {}, requestId?: string): Promise<void> {
    this.loading = entry;
    try {
      this.autoSave.end();
      const runner = await this.supervisor.ensure();
      this.closeStream();
      this.held?.releaseAll();
      this.paused = false;
      this.runAheadFrames = 0;
      this.slots = new Map();
      this.current = undefined;
      await runner.request('loadRom', {
        coreId: entry.coreId,
        platformId: entry.platformId,
        gameId: entry.name,
        title: entry.title,
        source: { kind: 'file', filePath: entry.filePath },
        audioSettings: { outputDeviceId: 'systemDefault', emulatorVolume: this.volume, startMuted: this.muted },
        playbackSpeedRatio: this.speed,
        runtimeDirectoryPaths: {
          saveDirectoryPath: path.join(this.options.stateDir, 'saves'),
          systemDirectoryPath: path.join(this.options.stateDir, 'system'),
        },
        ...extra,
      }, requestId === undefined ? {} : { requestId });
      this.current = entry;
      this.slots = this.savedSlots(entry);
      this.autoSaveFailureShown = false;
      this.autoSave.begin(false);
    } finally {
      this.loading = undefined;
    }
  }

  setButtons(buttons: readonly PageButtonId[]): void {
    if (this.current === undefined) return;
    this.held?.set(buttons);
  }

  pause(): Promise<void> {
    if (this.pauseOverride !== undefined) {
      this.pauseOverride.pause();
      return Promise.resolve();
    }
    return this.sessionCommand('Could not pause', async (runner) => {
      await runner.request('pause', {});
      this.paused = true;
      this.autoSave.setRunning(false);
    });
  }

  resume(): Promise<void> {
    if (this.pauseOverride !== undefined) {
      this.pauseOverride.resume();
      return Promise.resolve();
    }
    return this.sessionCommand('Could not resume', async (runner) => {
      await runner.request('resume', {});
      this.paused = false;
      this.autoSave.setRunning(true);
    });
  }

  /**
   * While netplay plays, the page's Pause and Resume ask every player's game
   * to pause or resume together; undefined gives them back to this game alone.
   */
  setPauseOverride(override: PauseOverride | undefined): void {
    this.pauseOverride = override;
  }

  /** Netplay paused or resumed this game (with every player's): the status follows. */
  followNetplayPause(paused: boolean): void {
    if (this.current === undefined || paused === this.paused) return;
    this.paused = paused;
    this.autoSave.setRunning(!paused);
    this.notifyStatus();
  }

  /** Netplay started: the runner turned run-ahead off (rollback hides the delay there); the status follows. */
  followNetplayStart(): void {
    if (this.runAheadFrames === 0) return;
    this.runAheadFrames = 0;
    this.notifyStatus();
  }

  /** Netplay ended: whatever pause it held the game in, the game runs (when there is one). */
  runAfterNetplay(): Promise<void> {
    this.pauseOverride = undefined;
    return this.enqueue('Could not resume', async () => {
      const runner = this.runner;
      if (runner === undefined || this.current === undefined) return;
      await runner.request('resume', {});
      this.paused = false;
      this.autoSave.setRunning(true);
    });
  }

  /** The last page went away: keep what was played so far. */
  lastPageClosed(): void {
    if (this.current !== undefined) void this.autoSave.saveNow().catch(() => {});
  }

  setSpeed(value: number): Promise<void> {
    return this.sessionCommand('Could not change the speed', async (runner) => {
      await runner.request('setPlaybackSpeed', { playbackSpeedRatio: value });
      this.speed = value;
    });
  }

  /** A refusal (a core that cannot, netplay) is shown, and the game keeps what it had. */
  setRunAhead(frames: number): Promise<void> {
    const what = frames === 0 ? 'Could not turn run-ahead off' : `Could not run ${frames} ${frames === 1 ? 'frame' : 'frames'} ahead`;
    return this.sessionCommand(what, async (runner) => {
      const turnedOffBefore = this.runAheadTurnedOff;
      await runner.command('setRunAhead', { frames });
      // The first frame run ahead may already have turned it off again (its
      // error event can be handled before this reply's continuation).
      this.runAheadFrames = this.runAheadTurnedOff === turnedOffBefore ? frames : 0;
    });
  }

  setVolume(value: number): Promise<void> {
    return this.sessionCommand('Could not change the volume', async (runner) => {
      await runner.request('setAudioSettings', {
        audioSettings: { outputDeviceId: 'systemDefault', emulatorVolume: value, startMuted: this.muted },
      });
      this.volume = value;
    });
  }

  setMuted(muted: boolean): Promise<void> {
    return this.sessionCommand(muted ? 'Could not mute' : 'Could not unmute', async (runner) => {
      await runner.request('setAudioMuted', { muted });
      this.muted = muted;
    });
  }

  saveSlot(slot: number): Promise<void> {
    return this.sessionCommand(`Could not save slot ${slot}`, async (runner, entry) => {
      const paths = this.slotPaths(entry, slot);
      mkdirSync(path.dirname(paths.state), { recursive: true });
      let writtenAt = String(Date.now());
      const off = this.watch('saveStateWritten', (payload) => {
        if (typeof payload.writtenAt === 'string') writtenAt = payload.writtenAt;
      });
      try {
        await runner.request('saveState', {
          slotId: String(slot),
          stateFilePath: paths.state,
          previewFilePath: paths.preview,
        });
      } finally {
        off();
      }
      this.slots.set(slot, writtenAt);
    });
  }

  loadSlot(slot: number): Promise<void> {
    return this.sessionCommand(`Could not load slot ${slot}`, async (runner, entry) => {
      if (!this.slots.has(slot)) throw new Error(`Slot ${slot} is empty.`);
      await runner.request('loadState', { slotId: String(slot), stateFilePath: this.slotPaths(entry, slot).state });
      // The latest automatic state is now behind what the player chose.
      void this.autoSave.saveNow().catch(() => {});
    });
  }

  screenshot(): Promise<void> {
    return this.sessionCommand('Could not take a screenshot', async (runner, entry) => {
      this.screenshotCounter++;
      const file = `${safeName(entry.title)}-${Date.now()}-${this.screenshotCounter}.png`;
      const filePath = path.join(this.options.stateDir, 'screenshots', file);
      mkdirSync(path.dirname(filePath), { recursive: true });
      await runner.request('captureScreenshot', { screenshotFilePath: filePath });
      this.screenshots.set(file, filePath);
      this.emit('notice', { type: 'screenshot', file } satisfies Notice);
    });
  }

  // Releases the held input (the page went away) without touching the game.
  releaseInput(): void {
    this.held?.releaseAll();
  }

  async close(): Promise<void> {
    // Keep what was played, but never let a runner that does not answer hold the shell.
    if (this.current !== undefined) {
      await Promise.race([this.autoSave.saveNow().catch(() => {}), sleep(CLOSING_SAVE_WAIT_MS, undefined, { ref: false })]);
    }
    this.autoSave.end();
    this.closeStream();
    this.held?.releaseAll();
    this.held?.dispose();
    await this.supervisor.close();
  }

  // Slots of this game saved in earlier runs (the state folder outlives the shell).
  private savedSlots(entry: LibraryEntry): Map<number, string> {
    const found = new Map<number, string>();
    for (let slot = 1; slot <= SLOT_COUNT; slot++) {
      const paths = this.slotPaths(entry, slot);
      try {
        const state = statSync(paths.state);
        statSync(paths.preview);
        if (state.isFile() && state.size > 0) found.set(slot, String(Math.trunc(state.mtimeMs)));
      } catch {
        // no such slot
      }
    }
    return found;
  }

  private slotPaths(entry: LibraryEntry, slot: number | 'auto'): { state: string; preview: string } {
    const folder = path.join(this.options.stateDir, 'slots', safeName(entry.name));
    const name = slot === 'auto' ? 'auto' : `slot${slot}`;
    return { state: path.join(folder, `${name}.state`), preview: path.join(folder, `${name}.png`) };
  }

  // Where the automatic state of a game is kept, beside its save slots.
  private autoSavePath(entry: LibraryEntry): string {
    return this.slotPaths(entry, 'auto').state;
  }

  // Writes the automatic state in the page's queue, so it never races a load.
  // A failure is shown once per game, not at every interval.
  private writeAutoSave(): Promise<void> {
    const run = this.queue.then(async () => {
      const runner = this.runner;
      const entry = this.current;
      if (runner === undefined || entry === undefined) throw new Error('No game is running.');
      const paths = this.slotPaths(entry, 'auto');
      mkdirSync(path.dirname(paths.state), { recursive: true });
      try {
        await runner.request('saveState', { slotId: 'auto', stateFilePath: paths.state, previewFilePath: paths.preview });
      } catch (error) {
        if (!this.autoSaveFailureShown && !runner.closed) {
          this.autoSaveFailureShown = true;
          this.emit('notice', { type: 'error', message: plainWords('Could not save the game automatically', error) } satisfies Notice);
        }
        throw error;
      }
    });
    this.queue = run.catch(() => {});
    return run;
  }

  // The runner died: start it again with the game and its latest automatic
  // state, unless it died too often (then the player decides).
  private onRunnerDied(death: RunnerDeath): void {
    const entry = this.current ?? this.loading;
    const unsavedMs = this.autoSave.unsavedPlayMs();
    const runAheadFrames = this.current === undefined ? 0 : this.runAheadFrames;
    this.autoSave.end();
    this.current = undefined;
    this.paused = false;
    this.closeStream();
    this.held?.dispose();
    this.held = undefined;
    this.emit('runnerLost');
    if (entry === undefined || !death.restart) {
      const message = entry === undefined
        ? `The runner ${death.how}. Pick a game to start it again.`
        : `The runner ${death.how} again: it stopped ${death.recentDeaths} times within a minute, so the shell does not start it again by itself. Pick a game to start it again.`;
      this.emit('notice', { type: 'error', message } satisfies Notice);
      this.notifyStatus();
      return;
    }
    void this.enqueue(`Could not start ${entry.title} again`, () => this.recover(entry, death, unsavedMs, runAheadFrames));
  }

  private async recover(entry: LibraryEntry, death: RunnerDeath, unsavedMs: number | null, runAheadFrames: number): Promise<void> {
    await this.load(entry);
    const state = this.autoSavePath(entry);
    let how = 'started the game from its beginning: no automatic save had been written yet';
    if (unsavedMs !== null && existsSync(state)) {
      await this.runner!.request('loadState', { slotId: 'auto', stateFilePath: state });
      this.autoSave.begin(true);
      how = `restored the automatic save, going back ${formatSeconds(unsavedMs)} of play`;
    }
    if (runAheadFrames > 0) {
      try {
        await this.runner!.command('setRunAhead', { frames: runAheadFrames });
        this.runAheadFrames = runAheadFrames;
      } catch (error) {
        this.emit('notice', { type: 'error', message: plainWords(`Could not run ${runAheadFrames} frames ahead again`, error) } satisfies Notice);
      }
    }
    this.emit('notice', {
      type: 'recovered',
      message: `The runner ${death.how} while ${entry.title} was playing. The shell started it again and ${how}.`,
    } satisfies Notice);
  }

  private sessionCommand(
    what: string,
    work: (runner: RunnerClient, entry: LibraryEntry) => Promise<void>,
  ): Promise<void> {
    return this.enqueue(what, async () => {
      const runner = this.runner;
      const entry = this.current;
      if (runner === undefined || entry === undefined) throw new Error('No game is running.');
      await work(runner, entry);
    });
  }

  private enqueue(what: string, work: () => Promise<void>): Promise<void> {
    const run = this.queue.then(work).then(
      () => this.notifyStatus(),
      (error: unknown) => {
        this.emit('notice', { type: 'error', message: plainWords(what, error) } satisfies Notice);
        this.notifyStatus();
      },
    );
    this.queue = run;
    return run;
  }

  private notifyStatus(): void {
    this.emit('notice', { type: 'status', status: this.status() } satisfies Notice);
  }

  // Calls `listener` with the payload of every `name` event until the returned function is called.
  private watch(name: string, listener: (payload: Record<string, unknown>) => void): () => void {
    const runner = this.runner;
    if (runner === undefined) return () => {};
    const onEvent = (event: { name: string; payload: unknown }): void => {
      if (event.name === name && typeof event.payload === 'object' && event.payload !== null) {
        listener(event.payload as Record<string, unknown>);
      }
    };
    runner.on('event', onEvent as never);
    return () => runner.off('event', onEvent as never);
  }

  private spawnRunner(): RunnerClient {
    const runner = RunnerClient.start({
      runnerPath: this.options.runnerPath,
      useLibretroCores: true,
      coreBundleDirs: this.options.coreDirs,
      videoSink: 'raw-stream',
      audioSink: this.options.audioSink,
      debugLogs: this.options.debugLogs ?? false,
      onStderrLine: (line) => this.onRunnerStderr(line),
      // Ctrl+C stops the shell, which saves the game and then closes the runner.
      ownProcessGroup: true,
    });
    runner.on('event', (event) => this.onRunnerEvent(event as { name: string; payload: unknown }));
    this.held?.dispose();
    this.held = new HeldInput(runner);
    return runner;
  }

  private onRunnerStderr(line: string): void {
    const hadDevice = !this.alsaNoise.noDevice;
    if (this.alsaNoise.accept(line)) this.options.onStderrLine?.(line);
    if (hadDevice && this.alsaNoise.noDevice) this.notifyStatus();
  }

  private onRunnerEvent(event: { name: string; payload: unknown }): void {
    const payload = (event.payload ?? {}) as Record<string, unknown>;
    switch (event.name) {
      case 'rawFrameStreamReady':
        this.openStream(payload);
        break;
      case 'romClosed':
        this.closeStream();
        break;
      case 'error':
        if (typeof payload.message === 'string' && payload.message.startsWith(RUN_AHEAD_TURNED_OFF)) {
          // The runner gave up run-ahead on its own (a core that does not
          // restore its state exactly): the game plays on without it.
          this.runAheadFrames = 0;
          this.runAheadTurnedOff += 1;
          this.emit('notice', { type: 'error', message: payload.message } satisfies Notice);
          this.notifyStatus();
          break;
        }
        // A failed command that is answered also arrives as commandFailed and
        // is reported there, with what the player asked for. The page's
        // requests run one at a time, so an error while none is waiting
        // belongs to an unanswered command (input) and is reported here.
        if (payload.code !== 'RUNNER_COMMAND_FAILED' || (this.runner?.pendingCount ?? 0) === 0) {
          this.emit('notice', {
            type: 'error',
            message: plainWords('The runner refused a request', payload.message),
          } satisfies Notice);
        }
        break;
      default:
        break;
    }
  }

  private openStream(payload: Record<string, unknown>): void {
    this.closeStream();
    const port = payload.port;
    const token = payload.token;
    if (typeof port !== 'number' || typeof token !== 'string') return;
    const host = typeof payload.host === 'string' ? payload.host : '127.0.0.1';
    const stream = RawFrameStreamClient.connect({ port, token, host, reconnect: true, headroomBytes: FRAME_MESSAGE_HEADER_BYTES });
    stream.on('frame', (frame: RawFrame) => {
      this.framesReceived++;
      this.emit('frame', frame);
    });
    stream.on('error', () => {
      // The client reconnects by itself; a lasting failure shows as no picture.
    });
    this.stream = stream;
  }

  private closeStream(): void {
    this.stream?.close();
    this.stream = undefined;
  }
}

function formatSeconds(ms: number): string {
  const seconds = ms / 1000;
  return `${seconds < 10 ? seconds.toFixed(1) : Math.round(seconds)} s`;
}

function safeName(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '_') || 'game';
}

