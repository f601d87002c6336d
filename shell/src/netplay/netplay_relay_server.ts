// The netplay relay a hosting player's shell runs. Players' shells connect
// over WebSocket (the host's own shell too), prove the invitation's token and
// that they run the host's ROM and core, and get a player index. On start the
// relay agrees the start frame and input delay with everyone; then it forwards
// each player's input frames to the others in the order they came (one
// WebSocket per player keeps that order), announces the server frame (the
// highest frame whose input of every player has been forwarded), schedules
// pauses, compares state hashes, and measures every link to keep the input
// delay fitting. When the games go out of step (a desync) the relay re-syncs
// them: every runner pauses at one frame, the host's player saves its state
// there, the others load it, and netplay starts again from that frame. A
// player who joins after the start comes in the same way: the re-sync brings
// the newcomer's runner to the host's game too. A player who leaves or
// misbehaves, or a desync that keeps coming back, ends netplay for all, with a
// message saying why.
//
// The relay faces a network. A connection must carry the invitation's token
// in its request target (ws://HOST:PORT/TOKEN) before the WebSocket opens, so
// a stranger never holds a place a player needs; every socket has an error
// handler before anything else happens on it, and a malformed frame costs
// only its connection. A player who goes silent is announced to the others
// after a few seconds and dropped later; pause requests are rate-limited per
// player.

import { EventEmitter } from 'node:events';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';

import { WebSocketServer, type WebSocket, type RawData } from 'ws';

import { refuseUpgrade } from '../net/refuse_upgrade.js';
import { formatInvitation, newToken, tokenOfRelayTarget, tokensMatch } from './invitation.js';
import {
  MAX_PLAYERS,
  parsePlayerMessage,
  RELAY_MAX_FRAME_BYTES,
  RelayMessageError,
  type PlayerInfo,
  type PlayerMessage,
  type RelayMessage,
} from './relay_messages.js';
import { proposeInputDelay, RoundTripEstimate } from './round_trip_estimate.js';
import { TokenBucket } from './token_bucket.js';

/** A GBA frame; the host passes its core's rate. */
export const DEFAULT_FRAME_MS = 1000 / 59.7275;
// A runner stalls 60 frames ahead of the server frame it knows: frames
// beyond that plus the links' latency are still ahead of every runner.
const RUNNER_MAX_LEAD_FRAMES = 60;
// A runner stalls 60 frames past the server frame, and schedules its input
// at most 8 frames of delay ahead of that: input further ahead than this is
// not from a runner, and would make the other runners fill and keep every
// frame in between.
export const MAX_INPUT_LEAD_FRAMES = 120;
// Connections with the token that have not joined yet, at most.
const MAX_WAITING_CONNECTIONS = 16;
// A player heard from for this long is announced to the others as silent:
// past the hiccups of a loaded Wi-Fi link or a few TCP retransmissions (the
// relay pings four times a second, so a live player is never quiet for more
// than its round trip and a quarter second), and soon enough that the others
// learn why their game stands still (it stalls a second after the last input).
const DEFAULT_SILENT_NOTICE_MS = 3_000;
// ... and dropped after this long: a Wi-Fi reconnect or a mobile hand-over
// takes a few seconds and TCP carries the connection through it; a player
// gone longer has a dead link or a frozen shell, and the others should not
// wait any more.
const DEFAULT_SILENT_DROP_MS = 15_000;
// Shared pauses one player may ask for: two at once, then one every two
// seconds. Each becomes a message to every player.
const PAUSE_REQUEST_BURST = 2;
const PAUSE_REQUEST_REFILL_MS = 2_000;
// An HTTP request that has not sent its headers by then is closed (a slow
// client holds a descriptor, nothing else).
const HEADERS_TIMEOUT_MS = 10_000;
// Hash frames kept while waiting for the other players' hashes of them.
const MAX_PENDING_HASH_FRAMES = 16;
// A changed delay proposal must hold for this many pings before it is
// applied: a worse link is followed soon, a better one only once it lasts, so
// the delay does not swing with every burst of jitter.
const DELAY_RAISE_PINGS = 4;
const DELAY_LOWER_PINGS = 16;
// Re-syncs in one session before a desync ends netplay instead: a core that
// is not deterministic goes out of step again and again.
const DEFAULT_MAX_RESYNCS = 3;
// A re-sync that has not finished by then (a runner that never pauses or
// loads) ends netplay.
const DEFAULT_RESYNC_TIMEOUT_MS = 30_000;

export interface NetplayRelayOptions {
  romSha256: string;
  coreId: string;
  /** Loopback unless the host opens the relay to a network (--listen). */
  host?: string;
  port?: number;
  token?: string;
  maxPlayers?: number;
  startFrame?: number;
  frameMs?: number;
  pingIntervalMs?: number;
  /** A connection that has not joined within this time is closed. */
  joinTimeoutMs?: number;
  /** A player not heard from for this long is announced to the others... */
  silentNoticeMs?: number;
  /** ...and dropped after this long. */
  silentDropMs?: number;
  /** Desyncs re-synced per session before one ends netplay (0: a desync always ends it). */
  maxResyncs?: number;
  resyncTimeoutMs?: number;
}

// A re-sync under way: pausing, then the source's state going to the others,
// then waiting for every runner to have loaded it.
interface Resync {
  sequence: number;
  source: Player;
  /** Players who joined after the start and come in with this re-sync. */
  joiners: Set<Player>;
  frame: number | null;
  bytes: number;
  forwarded: number;
  ready: Set<Player>;
  timer: NodeJS.Timeout;
}

interface Player {
  socket: WebSocket;
  index: number;
  name: string;
  link: RoundTripEstimate;
  pings: Map<number, number>;
  lastForwarded: number | null;
  stalls: number;
  pauseReached: Map<number, number>;
  /** When the player last sent anything (performance.now()). */
  lastHeard: number;
  /** The others were told this player is silent. */
  silentAnnounced: boolean;
  pauseRequests: TokenBucket;
}

type Phase = 'lobby' | 'playing' | 'resyncing' | 'over';

// A pause the players asked for, from its scheduling until every runner is
// let go again. One at a time: a second request meanwhile is ignored.
interface SharedPause {
  sequence: number;
  pauseAtFrame: number;
  /** Every player's runner has paused there. */
  reached: boolean;
  /** Someone asked to resume before that: resume as soon as it is. */
  resumeAsked: boolean;
}

export interface NetplayRelayEvents {
  players: [PlayerInfo[]];
  started: [{ playerCount: number; inputDelayFrames: number; startFrame: number }];
  inputDelay: [{ effectiveFrame: number; inputDelayFrames: number }];
  desync: [{ frame: number; message: string }];
  resynced: [{ frame: number }];
  stopped: [string];
  pauseReached: [{ sequence: number; frames: number[] }];
  resumed: [{ sequence: number; frame: number }];
  refused: [string];
}

export class NetplayRelayServer extends EventEmitter<NetplayRelayEvents> {
  readonly token: string;
  private readonly players = new Map<WebSocket, Player>();
  // Joined after the start, waiting for a re-sync to bring them in.
  private readonly joiners = new Map<WebSocket, Player>();
  private phase: Phase = 'lobby';
  private serverFrame: number | null = null;
  private inputDelayFrames = 1;
  private proposedDelay = { frames: 1, pings: 0 };
  private pauseSequence = 0;
  private pingId = 0;
  private pingTimer: NodeJS.Timeout;
  private readonly hashes = new Map<number, Map<number, string>>();
  private readonly frameMs: number;
  private startFrame: number;
  private resync: Resync | null = null;
  private resyncs = 0;
  private sharedPause: SharedPause | null = null;

  private constructor(
    private readonly http: Server,
    private readonly server: WebSocketServer,
    private readonly options: NetplayRelayOptions,
  ) {
    super();
    this.token = options.token ?? newToken();
    this.frameMs = options.frameMs ?? DEFAULT_FRAME_MS;
    this.startFrame = options.startFrame ?? 0;
    http.on('upgrade', (request: IncomingMessage, socket: Duplex, head: Buffer) => this.onUpgrade(request, socket, head));
    this.pingTimer = setInterval(() => this.pingAll(), options.pingIntervalMs ?? 250);
  }

  /** Opens the relay; resolves once it listens. */
  static listen(options: NetplayRelayOptions): Promise<NetplayRelayServer> {
    return new Promise((resolve, reject) => {
      const http = createServer({ headersTimeout: HEADERS_TIMEOUT_MS, requestTimeout: HEADERS_TIMEOUT_MS, connectionsCheckingInterval: 1000 }, (_request, response) => {
        response.writeHead(426, { 'content-type': 'text/plain; charset=utf-8', connection: 'close' });
        response.end('This is a netplay relay: join it from a Lumenkite shell with the invitation.\n');
      });
      const server = new WebSocketServer({ noServer: true, maxPayload: RELAY_MAX_FRAME_BYTES });
      server.on('error', () => {});
      http.once('error', reject);
      http.listen(options.port ?? 0, options.host ?? '127.0.0.1', () => {
        http.off('error', reject);
        // Once listening, a failed accept (out of descriptors) is reported
        // here; the server goes on accepting when it can.
        http.on('error', () => {});
        resolve(new NetplayRelayServer(http, server, options));
      });
    });
  }

  get address(): { host: string; port: number } {
    const address = this.http.address() as AddressInfo;
    return { host: address.address, port: address.port };
  }

  /** The line the other players paste to join. */
  get invitation(): string {
    return formatInvitation({ ...this.address, token: this.token });
  }

  get currentInputDelayFrames(): number {
    return this.inputDelayFrames;
  }

  playerList(): PlayerInfo[] {
    return this.everyone()
      .sort((a, b) => a.index - b.index)
      .map((p) => ({ playerIndex: p.index, name: p.name, roundTripMs: round(p.link.roundTripMs), jitterMs: round(p.link.jitterMs) }));
  }

  /**
   * Starts netplay for the joined players: waits (up to waitMs) until every
   * link has been measured a few times, then sends each player its index, the
   * start frame and the input delay proposed from the round trips.
   */
  async start({ minSamples = 4, waitMs = 5000 }: { minSamples?: number; waitMs?: number } = {}): Promise<void> {
    if (this.phase !== 'lobby') throw new Error('Netplay has already started.');
    if (this.players.size === 0) throw new Error('Nobody has joined.');
    const until = Date.now() + waitMs;
    while (Date.now() < until && [...this.players.values()].some((p) => p.link.samples < minSamples)) {
      await new Promise((r) => setTimeout(r, 25));
    }
    if (this.phase !== 'lobby') throw new Error('Netplay has already started.');
    if (this.players.size === 0) throw new Error('Everybody left before the start.');
    const ordered = [...this.players.values()].sort((a, b) => a.index - b.index);
    ordered.forEach((p, i) => (p.index = i));
    this.inputDelayFrames = this.proposal();
    this.proposedDelay = { frames: this.inputDelayFrames, pings: 0 };
    this.phase = 'playing';
    for (const p of ordered) {
      this.sendTo(p, { type: 'start', playerIndex: p.index, playerCount: ordered.length, startFrame: this.startFrame, inputDelayFrames: this.inputDelayFrames });
    }
    this.emit('started', { playerCount: ordered.length, inputDelayFrames: this.inputDelayFrames, startFrame: this.startFrame });
  }

  /**
   * Brings every runner to the host's game: all pause at one frame, the host's
   * player saves its state there, the others load it, and netplay starts again
   * from that frame. Returns false when netplay is not being played.
   */
  resyncPlayers(message = 'Re-syncing every game to the host\'s.'): boolean {
    if (this.phase !== 'playing' || this.resync !== null) return false;
    const source = [...this.players.values()].find((p) => p.index === 0);
    if (source === undefined) return false;
    // A re-sync pauses every runner again at a later frame, which a runner
    // held in a shared pause would never reach.
    this.releaseSharedPause();
    this.pauseSequence += 1;
    const timeoutMs = this.options.resyncTimeoutMs ?? DEFAULT_RESYNC_TIMEOUT_MS;
    const timer = setTimeout(() => this.stop(`Re-syncing the games did not finish within ${timeoutMs / 1000} s; netplay stopped. You keep playing alone.`), timeoutMs);
    this.resync = { sequence: this.pauseSequence, source, joiners: new Set(this.joiners.values()), frame: null, bytes: 0, forwarded: 0, ready: new Set(), timer };
    this.broadcast({ type: 'resyncing', sequence: this.pauseSequence, pauseAtFrame: this.futureFrame(), message });
    return true;
  }

  /** Schedules a pause every runner takes at the same frame; returns its sequence. */
  schedulePause(): number | null {
    if (this.phase !== 'playing' || this.resync !== null || this.sharedPause !== null) return null;
    this.pauseSequence += 1;
    const pauseAtFrame = this.futureFrame();
    this.sharedPause = { sequence: this.pauseSequence, pauseAtFrame, reached: false, resumeAsked: false };
    this.broadcast({ type: 'pause', pauseAtFrame, sequence: this.pauseSequence });
    return this.pauseSequence;
  }

  /**
   * Ends the shared pause (of `sequence`, when given): every runner resumes
   * from the frame they all paused at. Asked before every runner got there,
   * the resume waits until they have. False when there is no such pause.
   */
  resumePaused(sequence?: number): boolean {
    const pause = this.sharedPause;
    if (pause === null || (sequence !== undefined && sequence !== pause.sequence)) return false;
    if (pause.reached) this.releaseSharedPause();
    else pause.resumeAsked = true;
    return true;
  }

  private releaseSharedPause(): void {
    const pause = this.sharedPause;
    if (pause === null) return;
    this.sharedPause = null;
    this.broadcast({ type: 'resume', sequence: pause.sequence, frame: pause.pauseAtFrame });
    this.emit('resumed', { sequence: pause.sequence, frame: pause.pauseAtFrame });
  }

  /** Ends netplay for everyone with a message (the players keep playing alone). */
  stop(message: string): void {
    if (this.phase === 'over') return;
    this.phase = 'over';
    if (this.resync !== null) clearTimeout(this.resync.timer);
    this.resync = null;
    // Every player's shell lets its runner go when netplay stops.
    this.sharedPause = null;
    this.broadcast({ type: 'stopped', message });
    this.emit('stopped', message);
  }

  async close(): Promise<void> {
    clearInterval(this.pingTimer);
    this.stop('The host closed the netplay session.');
    const listenerClosed = new Promise<void>((resolve) => this.http.close(() => resolve()));
    this.http.closeAllConnections();
    for (const socket of this.server.clients) socket.close(1001, 'relay closed');
    // Players answer the close at once; a dead link is not waited for.
    const grace = setTimeout(() => {
      for (const socket of this.server.clients) socket.terminate();
    }, 1000);
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
    clearTimeout(grace);
    await listenerClosed;
  }

  // Before the WebSocket opens: the token in the request target, and room
  // among the connections that have not joined yet.
  private onUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    // The HTTP server drops its own error handler at an upgrade.
    socket.on('error', () => socket.destroy());
    const token = tokenOfRelayTarget(request.url);
    if (token === undefined || !tokensMatch(this.token, token)) return refuseUpgrade(socket, 403);
    if (this.server.clients.size >= this.players.size + this.joiners.size + MAX_WAITING_CONNECTIONS) return refuseUpgrade(socket, 503);
    this.server.handleUpgrade(request, socket, head, (ws) => this.onConnection(ws));
  }

  private onConnection(socket: WebSocket): void {
    let player: Player | undefined;
    let oversized = false;
    // First: a malformed frame makes ws close the connection and report it here.
    socket.on('error', (error: Error & { code?: string }) => {
      if (error.code === 'WS_ERR_UNSUPPORTED_MESSAGE_LENGTH') oversized = true;
    });
    const joinTimer = setTimeout(() => {
      if (player === undefined) this.refuse(socket, 'No join message came in time.');
    }, this.options.joinTimeoutMs ?? 10_000);
    socket.on('message', (data: RawData, isBinary: boolean) => {
      if (isBinary && player !== undefined && this.resync?.source === player) {
        this.heard(player);
        this.onStateChunk(player, Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data as Buffer));
        return;
      }
      let message: PlayerMessage;
      try {
        if (isBinary) throw new RelayMessageError('A message from a player must be JSON text.');
        message = parsePlayerMessage(Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data as Buffer));
      } catch (error) {
        const text = error instanceof RelayMessageError ? error.message : 'A message from a player could not be read.';
        if (player === undefined) this.refuse(socket, text);
        else this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) sent a message outside the relay protocol and was disconnected: ${text}`, 1008);
        return;
      }
      if (player === undefined) {
        clearTimeout(joinTimer);
        player = this.join(socket, message);
        return;
      }
      this.heard(player);
      this.onPlayerMessage(player, message);
    });
    socket.on('close', () => {
      clearTimeout(joinTimer);
      if (player !== undefined && (this.players.has(socket) || this.joiners.has(socket))) {
        const why = oversized ? `sent a message larger than ${RELAY_MAX_FRAME_BYTES} bytes and was disconnected` : 'left';
        this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) ${why}; netplay stopped. You keep playing alone.`);
      }
    });
  }

  private join(socket: WebSocket, message: PlayerMessage): Player | undefined {
    if (message.type !== 'join') return this.refuse(socket, 'The first message must be a join.');
    if (message.token !== this.token) return this.refuse(socket, "The invitation's token is not this session's.");
    if (message.romSha256 !== this.options.romSha256) return this.refuse(socket, 'Your ROM is not the host\'s ROM (their SHA-256 digests differ).');
    if (message.coreId !== this.options.coreId) {
      return this.refuse(socket, `The host plays on the core "${this.options.coreId}", not "${message.coreId}".`);
    }
    if (this.phase === 'over') return this.refuse(socket, 'This netplay session has ended.');
    if (this.players.size + this.joiners.size >= Math.min(this.options.maxPlayers ?? MAX_PLAYERS, MAX_PLAYERS)) return this.refuse(socket, 'This netplay session is full.');
    const taken = new Set(this.everyone().map((p) => p.index));
    let index = 0;
    while (taken.has(index)) index += 1;
    const player: Player = {
      socket, index, name: message.name, link: new RoundTripEstimate(), pings: new Map(),
      lastForwarded: null, stalls: 0, pauseReached: new Map(),
      lastHeard: performance.now(), silentAnnounced: false,
      pauseRequests: new TokenBucket(PAUSE_REQUEST_BURST, PAUSE_REQUEST_REFILL_MS),
    };
    const late = this.phase !== 'lobby';
    (late ? this.joiners : this.players).set(socket, player);
    this.sendTo(player, { type: 'welcome', playerIndex: index });
    this.ping(player);
    this.announcePlayers();
    if (late) this.resyncPlayers(`Player ${index + 1} (${player.name}) joins: re-syncing every game to the host's.`);
    return player;
  }

  private refuse(socket: WebSocket, message: string): undefined {
    this.emit('refused', message);
    if (socket.readyState === socket.OPEN) {
      socket.send(JSON.stringify({ type: 'refused', message } satisfies RelayMessage));
      socket.close(4003, 'refused');
    }
    return undefined;
  }

  private dropPlayer(player: Player, message: string, code?: number): void {
    if (code !== undefined) player.socket.close(code, 'protocol violation');
    if (this.joiners.delete(player.socket)) {
      // Someone who never played leaves: the others play on.
      this.resync?.joiners.delete(player);
      this.announcePlayers();
      return;
    }
    this.players.delete(player.socket);
    if (this.phase === 'playing' || this.phase === 'resyncing') this.stop(message);
    else this.announcePlayers();
  }

  private onPlayerMessage(player: Player, message: PlayerMessage): void {
    // Until a re-sync brings them in, joiners only answer pings and load the state.
    if (this.joiners.has(player.socket) && !['join', 'pong', 'resyncReady'].includes(message.type)) return;
    switch (message.type) {
      case 'join':
        this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) joined twice and was disconnected.`, 1008);
        return;
      case 'pong': {
        const sentAt = player.pings.get(message.id);
        if (sentAt === undefined) return;
        player.pings.delete(message.id);
        player.link.add(performance.now() - sentAt);
        return;
      }
      case 'input':
        this.onInput(player, message.frame, message.payload);
        return;
      case 'stateHash':
        this.onStateHash(player, message.frame, message.sha256);
        return;
      case 'stall':
        if (message.stalled) player.stalls += 1;
        return;
      case 'pauseReached':
        this.onPauseReached(player, message.sequence, message.pausedAtFrame);
        return;
      case 'requestPause':
        // Past the burst, a pause already on its way covers the request.
        if (player.pauseRequests.take()) this.schedulePause();
        return;
      case 'requestResume':
        this.resumePaused(message.sequence);
        return;
      case 'resyncState':
        this.onResyncState(player, message);
        return;
      case 'resyncReady':
        this.onResyncReady(player, message.sequence);
        return;
    }
  }

  // The source's state is announced, then streamed in binary chunks that go
  // straight on to the other players.
  private onResyncState(player: Player, message: Extract<PlayerMessage, { type: 'resyncState' }>): void {
    const resync = this.resync;
    if (resync === null || resync.source !== player || resync.frame === null || message.sequence !== resync.sequence
      || message.frame !== resync.frame || resync.bytes !== 0) {
      this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) sent a game state nobody asked for and was disconnected; netplay stopped.`, 1008);
      return;
    }
    resync.bytes = message.bytes;
    for (const other of this.receivers(resync)) this.sendTo(other, message);
  }

  private onStateChunk(player: Player, chunk: Buffer): void {
    const resync = this.resync!;
    if (resync.bytes === 0 || resync.forwarded + chunk.length > resync.bytes) {
      this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) sent more game state than announced and was disconnected; netplay stopped.`, 1008);
      return;
    }
    resync.forwarded += chunk.length;
    for (const other of this.receivers(resync)) if (other.socket.readyState === other.socket.OPEN) other.socket.send(chunk, { binary: true });
  }

  // Who loads the source's state: the other players and the joiners it brings in.
  private receivers(resync: Resync): Player[] {
    return [...this.players.values(), ...resync.joiners].filter((p) => p !== resync.source);
  }

  private onResyncReady(player: Player, sequence: number): void {
    const resync = this.resync;
    if (resync === null || sequence !== resync.sequence) return;
    resync.ready.add(player);
    if (resync.frame === null || resync.ready.size < this.players.size + resync.joiners.size) return;
    // Everyone runs the same game from resync.frame: a fresh start there.
    clearTimeout(resync.timer);
    this.resync = null;
    this.phase = 'playing';
    this.startFrame = resync.frame;
    this.serverFrame = null;
    this.hashes.clear();
    for (const joiner of resync.joiners) {
      this.joiners.delete(joiner.socket);
      this.players.set(joiner.socket, joiner);
    }
    const ordered = [...this.players.values()].sort((a, b) => a.index - b.index);
    for (const p of ordered) {
      p.lastForwarded = null;
      p.pauseReached.clear();
      this.sendTo(p, { type: 'start', playerIndex: p.index, playerCount: ordered.length, startFrame: this.startFrame, inputDelayFrames: this.inputDelayFrames });
    }
    this.emit('resynced', { frame: this.startFrame });
    this.announcePlayers();
    // Someone joined while this re-sync ran: bring them in with the next.
    if (this.joiners.size > 0) this.resyncPlayers('A player joins: re-syncing every game to the host\'s.');
  }

  private onInput(player: Player, frame: number, payload: number[]): void {
    if (this.phase !== 'playing') return;
    const expected = player.lastForwarded === null ? this.startFrame : player.lastForwarded + 1;
    const limit = (this.serverFrame ?? this.startFrame - 1) + 1 + MAX_INPUT_LEAD_FRAMES;
    if (frame < expected || frame > limit) {
      this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) sent input for frame ${frame} where frame ${expected} was due and was disconnected; netplay stopped.`, 1008);
      return;
    }
    player.lastForwarded = frame;
    const forwarded: RelayMessage = { type: 'input', playerIndex: player.index, frame, payload };
    for (const other of this.players.values()) if (other !== player) this.sendTo(other, forwarded);
    let lowest = Infinity;
    for (const p of this.players.values()) lowest = Math.min(lowest, p.lastForwarded ?? -1);
    if (lowest >= 0 && (this.serverFrame === null || lowest > this.serverFrame)) {
      this.serverFrame = lowest;
      this.broadcast({ type: 'serverFrame', frame: lowest });
    }
  }

  private onStateHash(player: Player, frame: number, sha256: string): void {
    if (this.phase !== 'playing' || this.resync !== null) return;
    let byPlayer = this.hashes.get(frame);
    if (byPlayer === undefined) {
      byPlayer = new Map();
      this.hashes.set(frame, byPlayer);
      for (const old of this.hashes.keys()) if (this.hashes.size > MAX_PENDING_HASH_FRAMES) this.hashes.delete(old);
    }
    byPlayer.set(player.index, sha256);
    if (byPlayer.size < this.players.size) return;
    this.hashes.delete(frame);
    if (new Set(byPlayer.values()).size === 1) return;
    const canResync = this.resyncs < (this.options.maxResyncs ?? DEFAULT_MAX_RESYNCS);
    const message = canResync
      ? `The players' games went out of step (desync) at frame ${frame}; re-syncing every game to the host's.`
      : `The players' games went out of step (desync) at frame ${frame}; netplay stopped.`;
    this.broadcast({ type: 'desync', frame, message });
    this.emit('desync', { frame, message });
    if (canResync) this.resyncs += 1;
    if (!canResync || !this.resyncPlayers(message)) this.stop(message);
  }

  private onPauseReached(player: Player, sequence: number, frame: number): void {
    const resync = this.resync;
    if (resync !== null && sequence === resync.sequence) {
      // The source saves the state from before its last frame run: one it
      // still holds, which every runner then runs again.
      // Until then the runners play on (and need each other's input to reach
      // the pause); from now on what they send belongs to the old session.
      if (player === resync.source && resync.frame === null) {
        this.phase = 'resyncing';
        resync.frame = Math.max(frame, this.startFrame + 1) - 1;
        this.sendTo(player, { type: 'resyncSave', sequence, frame: resync.frame });
      }
      return;
    }
    player.pauseReached.set(sequence, frame);
    const frames = [...this.players.values()].map((p) => p.pauseReached.get(sequence));
    if (frames.every((f) => f !== undefined)) {
      for (const p of this.players.values()) p.pauseReached.delete(sequence);
      this.emit('pauseReached', { sequence, frames: frames as number[] });
      if (this.sharedPause?.sequence === sequence) {
        this.sharedPause.reached = true;
        if (this.sharedPause.resumeAsked) this.releaseSharedPause();
      }
    }
    for (const key of player.pauseReached.keys()) if (player.pauseReached.size > MAX_PENDING_HASH_FRAMES) player.pauseReached.delete(key);
  }

  private heard(player: Player): void {
    player.lastHeard = performance.now();
    if (!player.silentAnnounced) return;
    player.silentAnnounced = false;
    this.broadcastExcept(player, { type: 'playerBack', playerIndex: player.index, message: `Player ${player.index + 1} (${player.name}) is back.` });
  }

  // The others are told about a player who has gone quiet, and the player is
  // dropped (which ends netplay, as leaving does) once it stays quiet.
  private checkSilence(): void {
    const now = performance.now();
    const noticeMs = this.options.silentNoticeMs ?? DEFAULT_SILENT_NOTICE_MS;
    const dropMs = this.options.silentDropMs ?? DEFAULT_SILENT_DROP_MS;
    for (const player of this.everyone()) {
      const silentMs = now - player.lastHeard;
      if (silentMs >= dropMs) {
        this.dropPlayer(player, `Player ${player.index + 1} (${player.name}) was not heard from for ${formatSeconds(dropMs)} and was disconnected; netplay stopped. You keep playing alone.`);
        player.socket.terminate();
      } else if (silentMs >= noticeMs && !player.silentAnnounced) {
        player.silentAnnounced = true;
        this.broadcastExcept(player, {
          type: 'playerSilent',
          playerIndex: player.index,
          message: `Waiting for Player ${player.index + 1} (${player.name}): nothing heard for ${formatSeconds(noticeMs)}. They are disconnected if nothing comes within ${formatSeconds(dropMs)}.`,
        });
      }
    }
  }

  private pingAll(): void {
    this.checkSilence();
    for (const player of this.everyone()) this.ping(player);
    if (++this.pingId % 4 === 0) this.announcePlayers();
    if (this.phase === 'playing' && this.resync === null) this.adjustInputDelay();
  }

  private ping(player: Player): void {
    const id = ++this.pingId;
    player.pings.set(id, performance.now());
    // Pings never answered (lost links) are forgotten after a while.
    for (const old of player.pings.keys()) if (player.pings.size > 32) player.pings.delete(old);
    this.sendTo(player, { type: 'ping', id });
  }

  private proposal(marginMs = 0): number {
    return proposeInputDelay(this.everyone().map((p) => ({ roundTripMs: p.link.roundTripMs, jitterMs: p.link.jitterMs })), this.frameMs, marginMs);
  }

  // A new delay takes effect once the proposal has held for a few pings, at a
  // frame no runner has reached yet. A lower delay must fit with a quarter
  // frame to spare, so a link that hovers at a frame boundary does not make
  // the delay swing up and down.
  private adjustInputDelay(): void {
    const raised = this.proposal();
    const lowered = this.proposal(this.frameMs / 4);
    const frames = raised > this.inputDelayFrames ? raised : lowered < this.inputDelayFrames ? lowered : this.inputDelayFrames;
    if (frames === this.inputDelayFrames) {
      this.proposedDelay = { frames, pings: 0 };
      return;
    }
    this.proposedDelay = frames === this.proposedDelay.frames ? { frames, pings: this.proposedDelay.pings + 1 } : { frames, pings: 1 };
    if (this.proposedDelay.pings < (frames > this.inputDelayFrames ? DELAY_RAISE_PINGS : DELAY_LOWER_PINGS)) return;
    this.inputDelayFrames = frames;
    const change = { effectiveFrame: this.futureFrame(), inputDelayFrames: frames };
    this.broadcast({ type: 'inputDelay', ...change });
    this.emit('inputDelay', change);
  }

  // Runners stall at most RUNNER_MAX_LEAD_FRAMES past the server frame they
  // know; add the frames the slowest link may still have in flight.
  private futureFrame(): number {
    let worstRoundTrip = 0;
    for (const p of this.players.values()) worstRoundTrip = Math.max(worstRoundTrip, (p.link.roundTripMs ?? 0) + 4 * (p.link.jitterMs ?? 0));
    let newest = this.startFrame;
    for (const p of this.players.values()) newest = Math.max(newest, p.lastForwarded ?? this.startFrame);
    return newest + RUNNER_MAX_LEAD_FRAMES + 2 * Math.ceil(worstRoundTrip / this.frameMs) + 30;
  }

  private announcePlayers(): void {
    const players = this.playerList();
    this.broadcast({ type: 'players', players, inputDelayFrames: this.phase === 'lobby' ? this.proposal() : this.inputDelayFrames });
    this.emit('players', players);
  }

  private broadcast(message: RelayMessage): void {
    const text = JSON.stringify(message);
    for (const p of this.everyone()) if (p.socket.readyState === p.socket.OPEN) p.socket.send(text);
  }

  private broadcastExcept(except: Player, message: RelayMessage): void {
    for (const p of this.everyone()) if (p !== except) this.sendTo(p, message);
  }

  private everyone(): Player[] {
    return [...this.players.values(), ...this.joiners.values()];
  }

  private sendTo(player: Player, message: RelayMessage): void {
    if (player.socket.readyState === player.socket.OPEN) player.socket.send(JSON.stringify(message));
  }
}

function formatSeconds(ms: number): string {
  return `${Math.round(ms / 100) / 10} s`;
}

function round(value: number | null): number | null {
  return value === null ? null : Math.round(value * 10) / 10;
}
