// Netplay from the page: hosting (this shell opens the relay and joins it
// itself) or joining with an invitation. Either way the current game is
// loaded again, paused in netplay mode, and starts when the relay starts
// netplay. The page gets the players with their round trips, the input delay,
// rollbacks per second, stalls, a desync warning (and the re-sync that
// follows) and why netplay ended. While netplay plays, the page's own Pause
// and Resume pause and resume every player's game together; when netplay
// ends, however it ends, this game runs on.

import { EventEmitter } from 'node:events';

import { parseInvitation, romDigest } from '../netplay/invitation.js';
import { NetplayPeer } from '../netplay/netplay_peer.js';
import { NetplayRelayServer } from '../netplay/netplay_relay_server.js';
import type { PlayerInfo } from '../netplay/relay_messages.js';
import type { GameSession } from './game_session.js';

export interface NetplayStatus {
  role: 'host' | 'guest' | null;
  /** For the host to hand out. */
  invitation: string | null;
  playing: boolean;
  playerIndex: number | null;
  players: PlayerInfo[];
  inputDelayFrames: number | null;
  rollbacksPerSecond: number;
  stalls: number;
  desync: { frame: number; message: string } | null;
  /** Every player's game is held at this frame until someone resumes them together. */
  pausedTogether: { frame: number } | null;
  /** What happened while playing that the players should know (a re-sync finished). */
  notice: string | null;
  /** Why netplay ended or could not start, in plain words. */
  message: string | null;
}

export interface WebNetplayOptions {
  /** Where a hosted relay listens: loopback unless the player opened it. */
  listenHost: string;
  listenPort: number;
  name: string;
}

export class WebNetplay extends EventEmitter<{ status: [NetplayStatus] }> {
  private relay: NetplayRelayServer | undefined;
  private peer: NetplayPeer | undefined;
  private current: NetplayStatus = idle(null);
  private timer: NodeJS.Timeout | undefined;
  private lastRollbacks = { count: 0, at: 0 };
  private starting = false;
  // Hosting, joining and leaving run one at a time in the order the page
  // asked; one overtaken by a later request before its turn is skipped. So
  // however fast the page asks, what is left is what its last request made:
  // at most one relay and one player of this shell.
  private changes: Promise<void> = Promise.resolve();
  private latestChange = 0;

  constructor(
    private readonly session: GameSession,
    private readonly options: WebNetplayOptions,
  ) {
    super();
    // A runner that died took its netplay session with it; the game comes back alone.
    session.on('runnerLost', () => void this.leave());
  }

  status(): NetplayStatus {
    return this.current;
  }

  host(players: number): Promise<void> {
    return this.change(() => this.hostNow(players));
  }

  join(invitation: string): Promise<void> {
    return this.change(() => this.joinNow(invitation));
  }

  leave(): Promise<void> {
    return this.change(() => this.leaveNow(), true);
  }

  /** Resolves once every hosting, joining and leaving asked for so far has finished. */
  settled(): Promise<void> {
    return this.changes;
  }

  private change(work: () => Promise<void>, always = false): Promise<void> {
    const turn = ++this.latestChange;
    const run = this.changes.then(() => (always || turn === this.latestChange ? work() : undefined));
    this.changes = run.catch(() => {});
    return run;
  }

  private async hostNow(players: number): Promise<void> {
    await this.leaveNow();
    this.starting = false;
    try {
      const { runner, sessionId, entry } = await this.session.reloadForNetplay();
      const romSha256 = await romDigest(entry.filePath);
      const relay = await NetplayRelayServer.listen({ romSha256, coreId: entry.coreId, host: this.options.listenHost, port: this.options.listenPort, maxPlayers: players });
      this.relay = relay;
      this.update({ ...idle(null), role: 'host', invitation: relay.invitation });
      relay.on('players', (list) => {
        if (this.relay === relay && list.length >= players) this.startNow();
      });
      await this.attach(await NetplayPeer.join({ invitation: relay.invitation, runner, sessionId, romSha256, coreId: entry.coreId, name: this.options.name }));
    } catch (error) {
      await this.fail(error);
    }
  }

  private async joinNow(invitation: string): Promise<void> {
    await this.leaveNow();
    try {
      parseInvitation(invitation);
      const { runner, sessionId, entry } = await this.session.reloadForNetplay();
      const romSha256 = await romDigest(entry.filePath);
      this.update({ ...idle(null), role: 'guest' });
      await this.attach(await NetplayPeer.join({ invitation, runner, sessionId, romSha256, coreId: entry.coreId, name: this.options.name }));
    } catch (error) {
      await this.fail(error);
    }
  }

  requestPause(): void {
    this.peer?.requestPause();
  }

  /** Ends the shared pause: every player's game resumes from the frame it paused at. */
  requestResume(): void {
    this.peer?.requestResume();
  }

  /** The host starts without waiting for everyone: the rest join a running game. */
  startNow(): void {
    const relay = this.relay;
    if (relay === undefined || this.starting || relay.playerList().length < 2) return;
    this.starting = true;
    relay.start().catch((error: Error) => this.update({ message: `Netplay could not start: ${error.message}` }));
  }

  /** The host brings every player's game back to its own. */
  resync(): void {
    this.relay?.resyncPlayers('The host re-syncs every game to its own.');
  }

  private async leaveNow(): Promise<void> {
    const peer = this.peer;
    const relay = this.relay;
    this.peer = undefined;
    this.relay = undefined;
    if (peer !== undefined) await peer.leave();
    if (relay !== undefined) await relay.close();
    this.stopTimer();
  }

  private async attach(peer: NetplayPeer): Promise<void> {
    this.peer = peer;
    this.update({ playerIndex: peer.playerIndex, message: null });
    peer.on('players', (players, inputDelayFrames) => this.update({ players, inputDelayFrames: this.current.playing ? this.current.inputDelayFrames : inputDelayFrames }));
    peer.on('started', (start) => {
      this.session.setPauseOverride({ pause: () => this.requestPause(), resume: () => this.requestResume() });
      this.session.followNetplayStart();
      this.lastRollbacks = { count: 0, at: performance.now() };
      this.update({ playing: true, playerIndex: start.playerIndex, inputDelayFrames: start.inputDelayFrames });
      this.timer = setInterval(() => this.tick(), 1000);
    });
    peer.on('inputDelay', (change) => this.update({ inputDelayFrames: change.inputDelayFrames }));
    peer.on('desync', (desync) => this.update({ desync, notice: null }));
    peer.on('notice', (notice) => this.update({ notice }));
    peer.on('resynced', ({ frame }) => this.update({ desync: null, notice: `Back in step: every game was re-synced to the host's at frame ${frame}.` }));
    peer.on('paused', ({ frame }) => {
      this.update({ pausedTogether: { frame } });
      this.session.followNetplayPause(true);
    });
    peer.on('resumed', () => {
      this.update({ pausedTogether: null });
      this.session.followNetplayPause(false);
    });
    peer.on('stopped', (message) => {
      this.stopTimer();
      this.update({ playing: false, pausedTogether: null, message });
      // Whatever held the game for netplay (a shared pause, a re-sync, the
      // wait for the start) ends with it.
      void this.session.runAfterNetplay();
      if (this.peer === peer) {
        this.peer = undefined;
        const relay = this.relay;
        this.relay = undefined;
        void relay?.close();
      }
    });
  }

  private async fail(error: unknown): Promise<void> {
    const relay = this.relay;
    this.relay = undefined;
    await relay?.close();
    this.update({ ...idle(this.current.role), message: `Netplay: ${(error as Error).message}` });
    // The game was loaded paused for netplay: let the player play on alone.
    await this.session.resume().catch(() => {});
  }

  private tick(): void {
    const peer = this.peer;
    if (peer === undefined) return;
    const now = performance.now();
    const seconds = (now - this.lastRollbacks.at) / 1000;
    const rate = seconds > 0 ? (peer.stats.rollbacks - this.lastRollbacks.count) / seconds : 0;
    this.lastRollbacks = { count: peer.stats.rollbacks, at: now };
    this.update({ rollbacksPerSecond: Math.round(rate * 10) / 10, stalls: peer.stats.stalls });
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  private update(change: Partial<NetplayStatus>): void {
    this.current = { ...this.current, ...change };
    this.emit('status', this.current);
  }
}

function idle(role: NetplayStatus['role']): NetplayStatus {
  return { role, invitation: null, playing: false, playerIndex: null, players: [], inputDelayFrames: null, rollbacksPerSecond: 0, stalls: 0, desync: null, pausedTogether: null, notice: null, message: null };
}
