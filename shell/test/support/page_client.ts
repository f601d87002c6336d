// The web shell's page reduced to its WebSocket: sends page messages,
// records the notices, and keeps the newest frame so a test can read the
// test ROM's rectangle (red, green while A is held).

import WebSocket from 'ws';

import { FRAME_MESSAGE_HEADER_BYTES } from '../../src/web/frame_message.js';

const WAIT_MS = 30_000;

export type Notice = { type: string; [key: string]: unknown };

export class PageClient {
  readonly notices: Notice[] = [];
  frames = 0;
  private newest: Buffer | undefined;
  closeCode: number | undefined;
  private waiters: Array<() => void> = [];

  private constructor(readonly socket: WebSocket) {
    socket.on('message', (data, isBinary) => {
      if (isBinary) {
        this.frames += 1;
        this.newest = data as Buffer;
      } else {
        this.notices.push(JSON.parse(data.toString()) as Notice);
      }
      this.wake();
    });
    socket.on('close', (code) => {
      this.closeCode = code;
      this.wake();
    });
    socket.on('error', () => {});
  }

  /** Opens the page's WebSocket of a shell at `origin` ("http://127.0.0.1:PORT") with its token. */
  static open(origin: string, token: string): Promise<PageClient> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(`${origin.replace('http', 'ws')}/ws?token=${encodeURIComponent(token)}`, { origin });
      const client = new PageClient(socket);
      socket.once('open', () => resolve(client));
      socket.once('error', reject);
    });
  }

  send(message: unknown): void {
    this.sendRaw(JSON.stringify(message));
  }

  sendRaw(data: string | Buffer): void {
    if (this.socket.readyState === WebSocket.OPEN) this.socket.send(data);
  }

  of(type: string): Notice[] {
    return this.notices.filter((n) => n.type === type);
  }

  /** The colour of the test ROM's rectangle in the newest frame. */
  rectangle(): 'red' | 'green' | 'other' | undefined {
    const frame = this.newest;
    if (frame === undefined) return undefined;
    const width = frame.readUInt32LE(4);
    const at = FRAME_MESSAGE_HEADER_BYTES + (74 * width + 120) * 4;
    const [r, g, b] = [frame[at]!, frame[at + 1]!, frame[at + 2]!];
    if (g > 150 && r < 80 && b < 80) return 'green';
    if (r > 150 && g < 80 && b < 80) return 'red';
    return 'other';
  }

  /** Resolves when `done` holds; rejects after a generous time naming `what`. */
  until(done: () => boolean, what: string): Promise<void> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!done()) return false;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== waiter);
        resolve();
        return true;
      };
      const waiter = () => void check();
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`gave up waiting for ${what}; notices ${JSON.stringify(this.notices.slice(-5)).slice(0, 800)}`));
      }, WAIT_MS);
      if (!check()) this.waiters.push(waiter);
    });
  }

  /** Waits for frames to keep coming (the game runs and reaches this page). */
  async framesFlow(count = 10): Promise<void> {
    const from = this.frames;
    await this.until(() => this.frames >= from + count, `${count} frames`);
  }

  close(): void {
    this.socket.terminate();
  }

  private wake(): void {
    for (const waiter of [...this.waiters]) waiter();
  }
}
