// A player's side of netplay: connects this shell's runner to a relay (the
// host's own shell joins its relay the same way). Relay messages are checked
// against the relay schema, and remote input frames again by the hook, before
// they become runner commands. When the relay stops netplay, or the link to
// it breaks, the runner leaves netplay mode and the player keeps playing alone.
// In a re-sync the runner pauses where the relay says, then either saves its
// state there for the others (the host's player) or loads the state the host
// sent, and starts netplay again from that frame.
// A shared pause holds every runner at one frame until a player asks the
// relay to resume, and the relay lets all of them go from that frame. Whenever
// netplay ends, whatever pause it put the runner in is released: the player
// plays on.

import { createHash } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import WebSocket from 'ws';

import { NetplayRelayHook, type NetplayRunner } from '../client/netplay_relay_hook.js';
import type { NetplayInputFramePayload, RunnerEvent } from '../protocol/types.js';
import { parseInvitation, relayUrl } from './invitation.js';
import {
  parseRelayMessage,
  RELAY_MAX_FRAME_BYTES,
  RelayMessageError,
  RESYNC_CHUNK_BYTES,
  type PlayerInfo,
  type PlayerMessage,
  type RelayMessage,
} from './relay_messages.js';

// The relay refuses a player's input more than 120 frames past the server
// frame; another player may be that far ahead of this runner, and the
// server frame that far behind it.
const MAX_REMOTE_LEAD_FRAMES = 2 * 120 + 8;
// Connecting and being admitted take one round trip each; a host that has
// not answered by then is not going to.
const JOIN_TIMEOUT_MS = 15_000;

export interface NetplayPeerOptions {
  invitation: string;
  runner: NetplayRunner;
  /** The runner session (the loadRom's requestId) that plays. */
  sessionId: string;
  romSha256: string;
  coreId: string;
  name: string;
  /** For tests: where to connect instead of the invitation's address (a link simulator). */
  connectVia?: { host: string; port: number };
}

/** The relay refused to let this player join. */
export class NetplayRefusedError extends Error {}

export interface NetplayPeerEvents {
  players: [PlayerInfo[], number];
  started: [{ playerIndex: number; playerCount: number; startFrame: number; inputDelayFrames: number }];
  inputDelay: [{ effectiveFrame: number; inputDelayFrames: number }];
  desync: [{ frame: number; message: string }];
  /** A re-sync began (the message says why). */
  resyncing: [string];
  /** Every game runs the host's state again, from this frame. */
  resynced: [{ frame: number }];
  /** This runner reached a shared pause: every player's game stops at this frame. */
  paused: [{ sequence: number; frame: number }];
  /** The shared pause is over: this runner plays on from its frame. */
  resumed: [{ frame: number }];
  stopped: [string];
  /** News about the other players the page should show (one went silent, or is back). */
  notice: [string];
  /** A runner command the peer sent failed (the message of the failure). */
  problem: [string];
}

export interface NetplayPeerStats {
  /** Remote inputs that came for a frame this runner had already run, and differed from its prediction: each makes the runner roll back. */
  rollbacks: number;
  stalls: number;
  inputDelayFrames: number;
}

// A re-sync this player takes part in.
interface PeerResync {
  sequence: number;
  /** The runner reached the re-sync pause. */
  paused: boolean;
  /** The host's state as it arrives (players other than the host). */
  download: { frame: number; sha256: string; bytes: Buffer; received: number } | null;
  /** The runner is loading the state or has loaded it: what the relay still sends of the old session is dropped. */
  loading: boolean;
  ready: boolean;
}

export class NetplayPeer extends EventEmitter<NetplayPeerEvents> {
  readonly stats: NetplayPeerStats = { rollbacks: 0, stalls: 0, inputDelayFrames: 0 };
  private hook: NetplayRelayHook;
  private playing = false;
  private over = false;
  private localPlayerIndex = 0;
  private newestLocalFrame = -1;
  private readonly lastRemote = new Map<number, string>();
  private readonly lastRemoteFrame = new Map<number, number>();
  private startFrame = 0;
  private resync: PeerResync | null = null;
  /** The shared pause the relay scheduled, until it is resumed. */
  private pendingPause: number | null = null;
  /** The shared pause this runner is held in. */
  private heldIn: { sequence: number; frame: number } | null = null;
  /** A shared pause the relay released before this runner reached it: released at once when it does. */
  private releasedEarly: number | null = null;
  private readonly runnerListener = (event: RunnerEvent) => this.onRunnerEvent(event);

  private constructor(
    private readonly socket: WebSocket,
    private readonly options: NetplayPeerOptions,
    readonly playerIndex: number,
  ) {
    super();
    this.hook = new NetplayRelayHook(
      options.runner,
      {
        sendLocalInput: (input: NetplayInputFramePayload) => {
          this.newestLocalFrame = Math.max(this.newestLocalFrame, input.frame);
          this.send({ type: 'input', frame: input.frame, payload: input.payload });
        },
        sendStateHash: ({ frame, sha256 }) => this.send({ type: 'stateHash', frame, sha256 }),
        sendStall: ({ frame, stalled }) => {
          if (stalled) this.stats.stalls += 1;
          this.send({ type: 'stall', frame, stalled });
        },
        sendPauseReached: ({ pausedAtFrame, sequence }) => {
          this.send({ type: 'pauseReached', pausedAtFrame, sequence });
          if (this.resync?.sequence === sequence) {
            this.resync.paused = true;
            this.loadDownloadWhenPaused();
          } else {
            this.onSharedPauseReached(sequence, pausedAtFrame);
          }
        },
      },
      options.sessionId,
    );
    socket.on('message', (data, isBinary) => this.onMessage(data, isBinary));
    socket.on('close', () => this.end('The connection to the netplay host was lost; netplay stopped. You keep playing alone.'));
    socket.on('error', () => {});
  }

  /** Joins the relay an invitation names; resolves once admitted, rejects with the relay's refusal. */
  static join(options: NetplayPeerOptions): Promise<NetplayPeer> {
    const invitation = parseInvitation(options.invitation);
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(relayUrl(invitation, options.connectVia), { maxPayload: RELAY_MAX_FRAME_BYTES, handshakeTimeout: JOIN_TIMEOUT_MS });
      // A host that takes the connection but never answers the join.
      const timer = setTimeout(() => fail(new Error('The netplay host did not answer in time.')), JOIN_TIMEOUT_MS);
      const fail = (error: Error) => {
        clearTimeout(timer);
        socket.removeAllListeners();
        socket.on('error', () => {});
        socket.terminate();
        reject(error);
      };
      socket.once('error', (error) => fail(new Error(`Cannot reach the netplay host: ${error.message}`)));
      socket.once('unexpected-response', (_request, response) => fail(new NetplayRefusedError(
        response.statusCode === 403 ? "The invitation's token is not this session's."
          : response.statusCode === 503 ? 'The netplay host has too many connections waiting; try again in a moment.'
            : `The netplay host answered with HTTP ${response.statusCode}.`)));
      socket.once('close', () => fail(new Error('The netplay host closed the connection before admitting this player.')));
      socket.once('open', () => {
        socket.send(JSON.stringify({ type: 'join', token: invitation.token, romSha256: options.romSha256, coreId: options.coreId, name: options.name } satisfies PlayerMessage));
      });
      socket.once('message', (data, isBinary) => {
        let message: RelayMessage;
        try {
          if (isBinary) throw new RelayMessageError('The relay sent binary data.');
          message = parseRelayMessage(Buffer.from(data as Buffer));
        } catch (error) {
          fail(error as Error);
          return;
        }
        if (message.type === 'refused') return fail(new NetplayRefusedError(message.message));
        if (message.type !== 'welcome') return fail(new Error(`The relay answered a join with "${message.type}".`));
        clearTimeout(timer);
        socket.removeAllListeners();
        resolve(new NetplayPeer(socket, options, message.playerIndex));
      });
    });
  }

  get isPlaying(): boolean {
    return this.playing;
  }

  /** Asks the relay for a pause every runner takes at the same frame. */
  requestPause(): void {
    this.send({ type: 'requestPause' });
  }

  /** Asks the relay to end the shared pause: every runner resumes from the frame they paused at. */
  requestResume(): void {
    const sequence = this.heldIn?.sequence ?? this.pendingPause;
    if (sequence !== null) this.send({ type: 'requestResume', sequence });
  }

  /** The shared pause this runner is held in, if any. */
  get sharedPause(): { sequence: number; frame: number } | null {
    return this.heldIn;
  }

  /** Leaves the session (the others are told); this runner leaves netplay mode. */
  async leave(): Promise<void> {
    const closed = new Promise<void>((resolve) => (this.socket.readyState === WebSocket.CLOSED ? resolve() : this.socket.once('close', () => resolve())));
    this.socket.close(1000, 'left');
    await this.end('You left the netplay session.');
    await closed;
  }

  private onMessage(data: WebSocket.RawData, isBinary: boolean): void {
    const bytes = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data as Buffer);
    let message: RelayMessage;
    try {
      if (isBinary) {
        this.onStateChunk(bytes);
        return;
      }
      message = parseRelayMessage(bytes);
    } catch (error) {
      this.violation((error as Error).message);
      return;
    }
    // Once the runner loads the re-sync state, the old session is over.
    if (this.resync?.loading && ['input', 'serverFrame', 'inputDelay', 'pause'].includes(message.type)) return;
    switch (message.type) {
      case 'ping':
        this.send({ type: 'pong', id: message.id });
        break;
      case 'players':
        this.emit('players', message.players, message.inputDelayFrames);
        break;
      case 'start':
        if (this.playing && this.resync?.ready) this.restart(message);
        else this.onStart(message);
        break;
      case 'input': {
        if (!this.playing || message.playerIndex === this.localPlayerIndex) break;
        // Frames of one player come in order, and never far past this runner's own.
        const last = this.lastRemoteFrame.get(message.playerIndex);
        const newest = Math.max(this.newestLocalFrame, this.startFrame);
        if ((last !== undefined && message.frame <= last) || message.frame < this.startFrame || message.frame > newest + MAX_REMOTE_LEAD_FRAMES) {
          this.socket.close(1008, 'protocol violation');
          void this.end(`The netplay host sent input for frame ${message.frame} of player ${message.playerIndex + 1} out of order; netplay stopped.`);
          break;
        }
        this.lastRemoteFrame.set(message.playerIndex, message.frame);
        this.countRollback(message.playerIndex, message.frame, message.payload);
        this.hook.applyRemoteInput({ frame: message.frame, playerIndex: message.playerIndex, payload: message.payload });
        break;
      }
      case 'serverFrame':
        if (this.playing) this.track(this.hook.applyServerFrame(message.frame));
        break;
      case 'inputDelay':
        if (!this.playing) break;
        this.stats.inputDelayFrames = message.inputDelayFrames;
        this.track(this.hook.applyInputDelay(message.effectiveFrame, message.inputDelayFrames));
        this.emit('inputDelay', { effectiveFrame: message.effectiveFrame, inputDelayFrames: message.inputDelayFrames });
        break;
      case 'pause':
        if (!this.playing) break;
        this.pendingPause = message.sequence;
        this.track(this.hook.applyScheduledPause(message.pauseAtFrame, message.sequence));
        break;
      case 'resume':
        if (!this.playing || message.sequence !== this.pendingPause) break;
        this.pendingPause = null;
        if (this.heldIn?.sequence === message.sequence) {
          this.heldIn = null;
          this.resumeRunner(message.frame);
        } else {
          this.releasedEarly = message.sequence;
        }
        break;
      case 'desync':
        this.emit('desync', { frame: message.frame, message: message.message });
        break;
      case 'stopped':
        void this.end(message.message);
        break;
      case 'playerSilent':
      case 'playerBack':
        this.emit('notice', message.message);
        break;
      case 'resyncing':
        if (!this.playing || this.resync !== null) break;
        this.resync = { sequence: message.sequence, paused: false, download: null, loading: false, ready: false };
        this.emit('resyncing', message.message);
        this.track(this.hook.applyScheduledPause(message.pauseAtFrame, message.sequence));
        break;
      case 'resyncSave':
        if (this.resync?.sequence !== message.sequence || !this.resync.paused || this.resync.loading) {
          this.violation(`an unexpected request to save frame ${message.frame}`);
          break;
        }
        void this.sendState(this.resync, message.frame);
        break;
      case 'resyncState':
        // A player who joined after the start gets the game this way; its
        // runner waits paused, as loaded for netplay.
        if (!this.playing && this.resync === null && !this.over) {
          this.resync = { sequence: message.sequence, paused: true, download: null, loading: false, ready: false };
        }
        if (this.resync?.sequence !== message.sequence || this.resync.download !== null || this.resync.loading) {
          this.violation('a game state nobody asked for');
          break;
        }
        this.resync.download = { frame: message.frame, sha256: message.sha256, bytes: Buffer.alloc(message.bytes), received: 0 };
        break;
      case 'welcome':
      case 'refused':
        break;
    }
  }

  private onStateChunk(chunk: Buffer): void {
    const download = this.resync?.download;
    if (download == null || this.resync!.loading || download.received + chunk.length > download.bytes.length) {
      throw new RelayMessageError('The relay sent binary data that is not an expected game state.');
    }
    chunk.copy(download.bytes, download.received);
    download.received += chunk.length;
    this.loadDownloadWhenPaused();
  }

  // The host's player: save the state the relay names and send it, then load
  // it as the others do, so every runner starts from the same bytes.
  private async sendState(resync: PeerResync, frame: number): Promise<void> {
    resync.loading = true;
    await this.withStateFile(async (path) => {
      await this.options.runner.request('saveNetplayStateFrame', { frame, stateFilePath: path });
      const state = await readFile(path);
      this.send({ type: 'resyncState', sequence: resync.sequence, frame, bytes: state.length, sha256: sha256Hex(state) });
      for (let at = 0; at < state.length; at += RESYNC_CHUNK_BYTES) {
        if (this.socket.readyState === WebSocket.OPEN) this.socket.send(state.subarray(at, at + RESYNC_CHUNK_BYTES), { binary: true });
      }
      await this.loadState(resync, path);
    });
  }

  // The other players: once the whole state is here and the runner has
  // reached the re-sync pause, load it.
  private loadDownloadWhenPaused(): void {
    const resync = this.resync;
    const download = resync?.download;
    if (resync == null || download == null || !resync.paused || resync.loading || download.received < download.bytes.length) return;
    resync.loading = true;
    if (sha256Hex(download.bytes) !== download.sha256) {
      this.violation('a game state whose digest does not match');
      return;
    }
    void this.withStateFile(async (path) => {
      await writeFile(path, download.bytes);
      await this.loadState(resync, path);
    });
  }

  private async loadState(resync: PeerResync, path: string): Promise<void> {
    await this.options.runner.request('loadState', { sessionId: this.options.sessionId, slotId: 'netplay-resync', stateFilePath: path });
    resync.ready = true;
    this.send({ type: 'resyncReady', sequence: resync.sequence });
  }

  private async withStateFile(use: (path: string) => Promise<void>): Promise<void> {
    let dir: string | undefined;
    try {
      dir = await mkdtemp(join(tmpdir(), 'lumenkite-netplay-'));
      await use(join(dir, 'resync.state'));
    } catch (error) {
      this.emit('problem', (error as Error).message);
      this.socket.close(1011, 're-sync failed');
      void this.end(`Re-syncing this game failed; netplay stopped. You keep playing alone. (${(error as Error).message})`);
    } finally {
      if (dir !== undefined) await rm(dir, { recursive: true, force: true });
    }
  }

  private onSharedPauseReached(sequence: number, frame: number): void {
    if (this.releasedEarly === sequence) {
      this.releasedEarly = null;
      this.resumeRunner(frame);
      return;
    }
    if (this.pendingPause !== sequence) return;
    this.heldIn = { sequence, frame };
    this.emit('paused', { sequence, frame });
  }

  private resumeRunner(frame: number): void {
    this.options.runner.request('resume', {}).then(
      () => this.emit('resumed', { frame }),
      (error: Error) => this.emit('problem', error.message),
    );
  }

  // Netplay starts again from the re-sync frame: a fresh session in the runner.
  private restart(start: Extract<RelayMessage, { type: 'start' }>): void {
    this.resync = null;
    this.pendingPause = null;
    this.heldIn = null;
    this.lastRemote.clear();
    this.lastRemoteFrame.clear();
    this.newestLocalFrame = -1;
    this.startFrame = start.startFrame;
    this.localPlayerIndex = start.playerIndex;
    this.stats.inputDelayFrames = start.inputDelayFrames;
    this.track(this.options.runner.request('startNetplayMode', {
      inputDelayFrames: start.inputDelayFrames,
      localPlayerIndex: start.playerIndex,
      playerCount: start.playerCount,
      startFrame: start.startFrame,
    }));
    this.emit('resynced', { frame: start.startFrame });
  }

  private violation(what: string): void {
    this.socket.close(1008, 'protocol violation');
    void this.end(`The netplay host sent something outside the relay protocol; netplay stopped. (${what})`);
  }

  private onStart(start: Extract<RelayMessage, { type: 'start' }>): void {
    if (this.playing || this.over) return;
    this.playing = true;
    this.resync = null;
    this.localPlayerIndex = start.playerIndex;
    this.startFrame = start.startFrame;
    this.stats.inputDelayFrames = start.inputDelayFrames;
    this.hook.attach();
    this.options.runner.on('event', this.runnerListener);
    // Written to the runner before any remote input that follows this message.
    this.track(this.options.runner.request('startNetplayMode', {
      inputDelayFrames: start.inputDelayFrames,
      localPlayerIndex: start.playerIndex,
      playerCount: start.playerCount,
      startFrame: start.startFrame,
    }));
    this.emit('started', { playerIndex: start.playerIndex, playerCount: start.playerCount, startFrame: start.startFrame, inputDelayFrames: start.inputDelayFrames });
  }

  // The runner predicts a missing input as the player's last known one. A
  // remote input for a frame this runner has run already (its local input for
  // frame L was made while preparing frame L - delay or later) that differs
  // from that prediction makes it roll back.
  private countRollback(playerIndex: number, frame: number, payload: number[]): void {
    const key = payload.join(',');
    const predicted = this.lastRemote.get(playerIndex) ?? '0,0,0,0,0,0,0,0,0,0';
    this.lastRemote.set(playerIndex, key);
    if (key !== predicted && frame < this.newestLocalFrame - this.stats.inputDelayFrames) this.stats.rollbacks += 1;
  }

  private onRunnerEvent(event: RunnerEvent): void {
    if (event.name === 'netplayLocalInputFrame' && event.payload.sessionId === this.options.sessionId) {
      this.newestLocalFrame = Math.max(this.newestLocalFrame, event.payload.input.frame);
    }
  }

  private track(request: Promise<unknown>): void {
    request.catch((error: Error) => this.emit('problem', error.message));
  }

  private send(message: PlayerMessage): void {
    if (this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }

  private async end(message: string): Promise<void> {
    if (this.over) return;
    this.over = true;
    this.resync = null;
    const wasPlaying = this.playing;
    this.playing = false;
    this.hook.detach();
    this.options.runner.off('event', this.runnerListener);
    this.pendingPause = null;
    this.heldIn = null;
    if (wasPlaying) {
      // Leaving netplay mode keeps a pause netplay made (a shared pause, a
      // re-sync's): resuming lets the game run again, whichever it was.
      try {
        await this.options.runner.request('stopNetplayMode', {});
        await this.options.runner.request('resume', {});
      } catch (error) {
        this.emit('problem', (error as Error).message);
      }
    }
    this.emit('stopped', message);
  }
}

function sha256Hex(bytes: Buffer): string {
  return createHash('sha256').update(bytes).digest('hex');
}
