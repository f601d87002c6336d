// A player's shell reduced to its WebSocket: sends raw relay messages,
// records what the relay sends, and answers pings after a chosen delay (a
// link of that round trip).

import WebSocket from 'ws';

import type { RelayMessage } from '../../../src/netplay/relay_messages.js';

const WAIT_MS = 20_000;

export class RelayTestPlayer {
  readonly received: RelayMessage[] = [];
  /** Binary messages (game state chunks), in order. */
  readonly binary: Buffer[] = [];
  closeCode: number | undefined;
  pongDelayMs = 0;
  /** Answers no ping while set: a player whose link went dead. */
  silent = false;
  private waiters: Array<() => void> = [];

  private constructor(readonly socket: WebSocket) {
    socket.on('message', (data, isBinary) => {
      if (isBinary) {
        this.binary.push(Buffer.from(data as Buffer));
        this.wake();
        return;
      }
      const message = JSON.parse(data.toString()) as RelayMessage;
      this.received.push(message);
      if (message.type === 'ping' && !this.silent) {
        const pong = JSON.stringify({ type: 'pong', id: message.id });
        if (this.pongDelayMs === 0) this.sendRaw(pong);
        else setTimeout(() => this.sendRaw(pong), this.pongDelayMs);
      }
      this.wake();
    });
    socket.on('close', (code) => {
      this.closeCode = code;
      this.wake();
    });
    socket.on('error', () => {});
  }

  /** Connects with the session's token in the request, as a player's shell does. */
  static connect(port: number, token: string): Promise<RelayTestPlayer> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/${token}`);
      socket.once('open', () => resolve(new RelayTestPlayer(socket)));
      socket.once('error', reject);
    });
  }

  /** Connects with the join's token and joins with the given fields. */
  static async join(port: number, join: Record<string, unknown>, pongDelayMs = 0): Promise<RelayTestPlayer> {
    const player = await RelayTestPlayer.connect(port, String(join.token));
    player.pongDelayMs = pongDelayMs;
    player.send({ type: 'join', name: 'tester', ...join });
    return player;
  }

  send(message: object): void {
    this.sendRaw(JSON.stringify(message));
  }

  sendRaw(data: string | Buffer): void {
    if (this.socket.readyState === WebSocket.OPEN) this.socket.send(data);
  }

  of<T extends RelayMessage['type']>(type: T): Array<Extract<RelayMessage, { type: T }>> {
    return this.received.filter((m): m is Extract<RelayMessage, { type: T }> => m.type === type);
  }

  /** Resolves when `done` holds; rejects after a generous time naming `what`. */
  until(done: () => boolean, what: string): Promise<void> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!done()) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`gave up waiting for ${what}; received ${JSON.stringify(this.received.filter((m) => m.type !== 'ping' && m.type !== 'players')).slice(0, 500)}`));
      }, WAIT_MS);
      const waiter = () => {
        if (check()) this.waiters = this.waiters.filter((w) => w !== waiter);
      };
      if (!check()) this.waiters.push(waiter);
    });
  }

  closed(): Promise<void> {
    return this.until(() => this.closeCode !== undefined, 'the connection to close');
  }

  close(): void {
    this.socket.close();
  }

  private wake(): void {
    for (const waiter of [...this.waiters]) waiter();
  }
}
