// One runner process played from the page: starts it with the raw frame
// stream and the desktop (or null) audio sink, loads games of the library,
// follows the raw frame stream of each session and turns the page's requests
// into runner commands. Everything the player should know (state changes,
// slot previews, errors in plain words) goes out through `onNotice`.
import { EventEmitter } from 'node:events';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { RunnerClient } from '../client/runner_client.js';
import { RawFrameStreamClient, type RawFrame } from '../client/raw_frame_stream_client.js';
import { FRAME_MESSAGE_HEADER_BYTES } from './frame_message.js';
import { HeldInput } from '../client/held_input.js';
import type { LibraryEntry, RomLibrary } from './rom_library.js';
import { SLOT_COUNT, type PageButtonId } from './page_messages.js';
import { plainWords } from './plain_words.js';

export interface GameSessionOptions {
  runnerPath: string;
  coreDirs: string[];
  library: RomLibrary;
  // Where save slots, their previews and screenshots are written.
  stateDir: string;
  audioSink: 'desktop' | 'null';
  debugLogs?: boolean;
  onStderrLine?: (line: string) => void;
}

export interface SlotInfo {
  slot: number;
  // Changes with every save, so the page can bust its image cache.
  writtenAt: string | null;
}

export interface SessionStatus {
  game: string | null;
  title: string | null;
  paused: boolean;
  speed: number;
  volume: number;
  muted: boolean;
  slots: SlotInfo[];
}

export type Notice =
  | { type: 'status'; status: SessionStatus }
  | { type: 'error'; message: string }
  | { type: 'screenshot'; file: string };

export class GameSession extends EventEmitter {
  private runner: RunnerClient | undefined;
  private stream: RawFrameStreamClient | undefined;
  private held: HeldInput | undefined;
  private current: LibraryEntry | undefined;
  private paused = false;
  private speed = 1.0;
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
      volume: this.volume,
      muted: this.muted,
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
    {
      const runner = await this.ensureRunner();
      this.closeStream();
      this.held?.releaseAll();
      this.paused = false;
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
    }
  }

  setButtons(buttons: readonly PageButtonId[]): void {
    if (this.current === undefined) return;
    this.held?.set(buttons);
  }

  pause(): Promise<void> {
    return this.sessionCommand('Could not pause', async (runner) => {
      await runner.request('pause', {});
      this.paused = true;
    });
  }

  resume(): Promise<void> {
    return this.sessionCommand('Could not resume', async (runner) => {
      await runner.request('resume', {});
      this.paused = false;
    });
  }

  setSpeed(value: number): Promise<void> {
    return this.sessionCommand('Could not change the speed', async (runner) => {
      await runner.request('setPlaybackSpeed', { playbackSpeedRatio: value });
      this.speed = value;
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
    this.closeStream();
    this.held?.releaseAll();
    this.held?.dispose();
    const runner = this.runner;
    this.runner = undefined;
    if (runner !== undefined) await runner.close();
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

  private slotPaths(entry: LibraryEntry, slot: number): { state: string; preview: string } {
    const folder = path.join(this.options.stateDir, 'slots', safeName(entry.name));
    return { state: path.join(folder, `slot${slot}.state`), preview: path.join(folder, `slot${slot}.png`) };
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

  private async ensureRunner(): Promise<RunnerClient> {
    if (this.runner !== undefined) return this.runner;
    const runner = RunnerClient.start({
      runnerPath: this.options.runnerPath,
      useLibretroCores: true,
      coreBundleDirs: this.options.coreDirs,
      videoSink: 'raw-stream',
      audioSink: this.options.audioSink,
      debugLogs: this.options.debugLogs ?? false,
      onStderrLine: this.options.onStderrLine,
    });
    this.runner = runner;
    runner.on('event', (event) => this.onRunnerEvent(event as { name: string; payload: unknown }));
    runner.on('exit', (code, signal) => {
      if (this.runner !== runner) return;
      this.runner = undefined;
      this.current = undefined;
      this.closeStream();
      this.held?.dispose();
      this.held = undefined;
      const how = signal !== null ? `was stopped by ${signal}` : `exited with status ${code}`;
      this.emit('notice', {
        type: 'error',
        message: `The runner ${how}. Pick a game to start it again.`,
      } satisfies Notice);
      this.notifyStatus();
    });
    this.held = new HeldInput(runner);
    await runner.request('initializeRunner', { protocolVersion: 1 });
    return runner;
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

function safeName(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '_') || 'game';
}

