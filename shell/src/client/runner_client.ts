// Starts lumenkite-runner as a child process and speaks its JSON-lines
// protocol: one command per line on its standard input, one event per line on
// its standard output. Replies are matched to commands by requestId, including
// the clip commands that are answered later from another runner thread.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { EventEmitter } from 'node:events';

import {
  RUNNER_UNANSWERED_COMMANDS,
  type RunnerCommandPayloads,
  type RunnerCommandResults,
  type RunnerCommandType,
  type RunnerEvent,
} from '../protocol/types.js';
import { LineSplitter } from './line_splitter.js';

export interface RunnerClientOptions {
  /** Path to the lumenkite-runner binary. */
  runnerPath: string;
  /** LUMENKITE_USE_LIBRETRO_CORES: libretro cores when true, stub cores when false. */
  useLibretroCores?: boolean;
  /** LUMENKITE_CORE_BUNDLE_DIR: directories searched first for core libraries. */
  coreBundleDirs?: string[];
  /** LUMENKITE_VIDEO_SINK: PNG frameReady events (default), the raw frame stream, or nothing. */
  videoSink?: 'png' | 'raw-stream' | 'null';
  /** LUMENKITE_AUDIO_SINK: the desktop audio device (default) or silence. */
  audioSink?: 'desktop' | 'null';
  /** LUMENKITE_VIDEO_FRAME_RATE: at most this many frames per second reach the shell. */
  videoFrameRate?: number;
  /** LUMENKITE_RUNNER_DEBUG_LOGS: progress and timing lines on standard error. */
  debugLogs?: boolean;
  /** Extra environment entries; the options above win over them. The runner also inherits this process's environment. */
  env?: NodeJS.ProcessEnv;
  /** Every line the runner writes to standard error (its diagnostics). */
  onStderrLine?: (line: string) => void;
  /**
   * Starts the runner in a process group of its own, so the Ctrl+C of the
   * terminal the shell runs in reaches the shell alone, and the shell closes
   * the runner itself (a runner whose shell is gone ends with its input).
   */
  ownProcessGroup?: boolean;
}

/** A command the runner answered with commandFailed. */
export class RunnerCommandError extends Error {
  readonly code: string;
  readonly requestId: string;
  readonly commandName: string;

  constructor(commandName: string, requestId: string, message: string) {
    super(message);
    this.name = 'RunnerCommandError';
    this.code = 'RUNNER_COMMAND_FAILED';
    this.commandName = commandName;
    this.requestId = requestId;
  }
}

/** The runner went away (exited, was killed, or its pipes broke) before it answered. */
export class RunnerGoneError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RunnerGoneError';
  }
}

export interface RequestOptions {
  /** The envelope's requestId; a fresh one when absent. A loadRom's requestId becomes the new session's id. */
  requestId?: string;
}

interface Pending {
  type: string;
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
}

const UNANSWERED = new Set<string>(RUNNER_UNANSWERED_COMMANDS);

function switchValue(on: boolean): string {
  return on ? '1' : '0';
}

/** The runner's environment for these options: the inherited one, then `env`, then the options. */
export function runnerEnvironment(options: RunnerClientOptions, inherited: NodeJS.ProcessEnv = process.env): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...inherited, ...options.env };
  if (options.useLibretroCores !== undefined) env.LUMENKITE_USE_LIBRETRO_CORES = switchValue(options.useLibretroCores);
  if (options.coreBundleDirs !== undefined) {
    for (const dir of options.coreBundleDirs) {
      if (dir.includes(':')) {
        throw new TypeError(`A core bundle directory cannot contain ":" (the list separator): ${dir}`);
      }
    }
    env.LUMENKITE_CORE_BUNDLE_DIR = options.coreBundleDirs.join(':');
  }
  if (options.videoSink !== undefined) env.LUMENKITE_VIDEO_SINK = options.videoSink;
  if (options.audioSink !== undefined) env.LUMENKITE_AUDIO_SINK = options.audioSink;
  if (options.videoFrameRate !== undefined) {
    if (!Number.isFinite(options.videoFrameRate) || options.videoFrameRate <= 0) {
      throw new TypeError(`videoFrameRate must be a finite number above 0, not ${options.videoFrameRate}`);
    }
    env.LUMENKITE_VIDEO_FRAME_RATE = String(options.videoFrameRate);
  }
  if (options.debugLogs !== undefined) env.LUMENKITE_RUNNER_DEBUG_LOGS = switchValue(options.debugLogs);
  return env;
}

export declare interface RunnerClient {
  /** Every event line, parsed. */
  on(event: 'event', listener: (event: RunnerEvent) => void): this;
  /** The process ended and its output was read to the end. */
  on(event: 'exit', listener: (code: number | null, signal: string | null) => void): this;
  /** A line on standard output that is not an event (or a line cut off at the end). */
  on(event: 'protocolError', listener: (error: Error, line: string) => void): this;
  once(event: 'event', listener: (event: RunnerEvent) => void): this;
  once(event: 'exit', listener: (code: number | null, signal: string | null) => void): this;
  once(event: 'protocolError', listener: (error: Error, line: string) => void): this;
  off(event: 'event', listener: (event: RunnerEvent) => void): this;
  off(event: 'exit', listener: (code: number | null, signal: string | null) => void): this;
  off(event: 'protocolError', listener: (error: Error, line: string) => void): this;
}

export class RunnerClient extends EventEmitter {
  /** The child process (its pid, for instance). */
  readonly process: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<string, Pending>();
  private readonly stdoutLines = new LineSplitter();
  private readonly stderrLines = new LineSplitter();
  private nextRequestNumber = 1;
  private gone: Error | undefined;
  private writeError: Error | undefined;
  private outputEndedTimer: NodeJS.Timeout | undefined;
  private exitCode: number | null = null;
  private readonly exited: Promise<number | null>;

  private constructor(options: RunnerClientOptions) {
    super();
    const env = runnerEnvironment(options);
    this.process = spawn(options.runnerPath, [], { env, stdio: ['pipe', 'pipe', 'pipe'], detached: options.ownProcessGroup ?? false });
    const onStderrLine = options.onStderrLine;

    this.process.stdout.on('data', (chunk: Buffer) => {
      for (const line of this.stdoutLines.push(chunk)) this.handleLine(line);
    });
    this.process.stdout.on('end', () => {
      const rest = this.stdoutLines.finish();
      if (rest !== undefined) this.reportProtocolError(new Error('The runner\'s output ended inside a line.'), rest);
      // Every line has been handled: no reply can come any more. The process
      // usually ends at the same time, and 'close' then rejects with its exit
      // status; a runner that closed its output and lives on is given up on
      // shortly after.
      if (this.process.exitCode === null && this.process.signalCode === null) {
        this.outputEndedTimer = setTimeout(() => this.fail(new RunnerGoneError('The runner\'s output ended before it answered.')), 200);
        this.outputEndedTimer.unref();
      }
    });
    this.process.stderr.on('data', (chunk: Buffer) => {
      for (const line of this.stderrLines.push(chunk)) onStderrLine?.(line);
    });
    this.process.stderr.on('end', () => {
      const rest = this.stderrLines.finish();
      if (rest !== undefined) onStderrLine?.(rest);
    });
    // A runner that is gone makes writes fail (EPIPE). Replies it wrote
    // before going may still be unread, so what is pending settles when its
    // output ends; only new requests are refused from now on.
    this.process.stdin.on('error', (error: Error) => {
      this.writeError ??= new RunnerGoneError(`Writing to the runner failed: ${error.message}`);
    });
    this.exited = new Promise((resolve) => {
      this.process.on('error', (error: Error) => {
        // Spawning failed (no such file, not executable): no close follows
        // when the process never started.
        this.fail(new RunnerGoneError(`The runner could not be started: ${error.message}`));
        if (this.process.pid === undefined) {
          resolve(null);
          this.emit('exit', null, null);
        }
      });
      // 'close' comes after the output streams ended, so every reply the
      // runner wrote before exiting has been handled by then.
      this.process.on('close', (code: number | null, signal: NodeJS.Signals | null) => {
        if (this.outputEndedTimer !== undefined) clearTimeout(this.outputEndedTimer);
        this.exitCode = code;
        const how = signal !== null ? `was killed by ${signal}` : `exited with status ${code}`;
        this.fail(new RunnerGoneError(`The runner ${how} before it answered.`));
        resolve(code);
        this.emit('exit', code, signal);
      });
    });
  }

  /** Starts the runner. Its readiness shows in the reply to initializeRunner. */
  static start(options: RunnerClientOptions): RunnerClient {
    return new RunnerClient(options);
  }

  /** A requestId that this client has not used. */
  newRequestId(type: string): string {
    return `${type}-${this.nextRequestNumber++}`;
  }

  /**
   * Sends one command and settles with its reply: resolves with the reply's
   * `result` (null for most commands) on commandSucceeded, rejects with
   * RunnerCommandError on commandFailed, and with RunnerGoneError when the
   * runner exits or its pipes break first. Commands the runner never answers
   * (setInputState, submitNetplayInputFrame) are refused: use send().
   */
  request<T = unknown>(type: RunnerCommandType, payload: object = {}, options: RequestOptions = {}): Promise<T> {
    if (UNANSWERED.has(type)) {
      return Promise.reject(new TypeError(`The runner never answers ${type}; use send().`));
    }
    const refusal = this.writeRefusal();
    if (refusal !== undefined) return Promise.reject(refusal);
    const requestId = options.requestId ?? this.newRequestId(type);
    if (this.pending.has(requestId)) {
      return Promise.reject(new TypeError(`requestId ${requestId} is already waiting for its reply.`));
    }
    return new Promise<T>((resolve, reject) => {
      this.pending.set(requestId, { type, resolve: resolve as (result: unknown) => void, reject });
      this.write(type, requestId, payload);
    });
  }

  /** request() with the payload and result typed after the command. */
  command<K extends RunnerCommandType>(
    type: K,
    payload: RunnerCommandPayloads[K],
    options: RequestOptions = {},
  ): Promise<RunnerCommandResults[K]> {
    return this.request<RunnerCommandResults[K]>(type, payload as object, options);
  }

  /** Writes a command without waiting for a reply (input frames and the like). Returns its requestId. */
  send(type: RunnerCommandType, payload: object = {}, options: RequestOptions = {}): string {
    const requestId = options.requestId ?? this.newRequestId(type);
    if (this.writeRefusal() === undefined) this.write(type, requestId, payload);
    return requestId;
  }

  /** Commands sent with request() whose reply has not arrived. */
  get pendingCount(): number {
    return this.pending.size;
  }

  /** Whether the runner has exited or its pipes broke. */
  get closed(): boolean {
    return this.gone !== undefined || this.writeError !== undefined;
  }

  /** Ends the runner's standard input (the runner then exits with status 0) and waits for its exit code. */
  close(): Promise<number | null> {
    if (!this.process.stdin.writableEnded) this.process.stdin.end();
    return this.exited;
  }

  /** Stops the runner with a signal and waits for it to go. */
  kill(signal: NodeJS.Signals = 'SIGTERM'): Promise<number | null> {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill(signal);
    return this.exited.then(() => this.exitCode);
  }

  private writeRefusal(): Error | undefined {
    if (this.gone !== undefined) return this.gone;
    if (this.writeError !== undefined) return this.writeError;
    if (this.process.stdin.writableEnded) return new RunnerGoneError('The runner\'s input was closed.');
    return undefined;
  }

  private write(type: string, requestId: string, payload: unknown): void {
    const line = JSON.stringify({ type, requestId, payload }) + '\n';
    this.process.stdin.write(line);
  }

  private handleLine(line: string): void {
    if (line.trim() === '') return;
    let event: RunnerEvent;
    try {
      event = JSON.parse(line) as RunnerEvent;
    } catch (error) {
      this.reportProtocolError(error as Error, line);
      return;
    }
    if (event === null || typeof event !== 'object' || typeof event.name !== 'string' || typeof event.payload !== 'object' || event.payload === null) {
      this.reportProtocolError(new Error('An event needs a string "name" and an object "payload".'), line);
      return;
    }
    if (event.name === 'commandSucceeded' || event.name === 'commandFailed') {
      const pending = this.pending.get(event.payload.requestId);
      if (pending !== undefined) {
        this.pending.delete(event.payload.requestId);
        if (event.name === 'commandSucceeded') {
          pending.resolve(event.payload.result ?? null);
        } else {
          pending.reject(new RunnerCommandError(event.payload.commandName, event.payload.requestId, event.payload.message));
        }
      }
    }
    this.emit('event', event);
  }

  private reportProtocolError(error: Error, line: string): void {
    if (this.listenerCount('protocolError') > 0) this.emit('protocolError', error, line);
  }

  // Rejects every pending promise once; later requests reject at once.
  private fail(error: Error): void {
    if (this.gone === undefined) this.gone = error;
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.reject(this.gone);
  }
}
