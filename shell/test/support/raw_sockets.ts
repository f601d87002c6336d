// Clients that break the rules on purpose, at the byte level: raw HTTP
// request lines, WebSocket handshakes completed by hand, hand-built frames
// (unmasked, reserved bits and opcodes, lengths that lie), connections reset
// with SO_LINGER 0 and connections held open without a word. For the tables
// of hostile cases against the web shell and the relay.

import { randomBytes } from 'node:crypto';
import { connect, type Socket } from 'node:net';

export interface RawAnswer {
  /** The HTTP status of the answer, if one came. */
  status: number | undefined;
  /** Everything the server sent. */
  bytes: Buffer;
  /** The server closed the connection (within the wait). */
  closed: boolean;
}

const ANSWER_WAIT_MS = 10_000;

function open(port: number): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

function statusOf(bytes: Buffer): number | undefined {
  const match = /^HTTP\/1\.[01] (\d{3})/.exec(bytes.subarray(0, 32).toString('latin1'));
  return match === null ? undefined : Number(match[1]);
}

/** Sends raw bytes and collects the answer until the server closes, or `settleMs` after the first answer bytes. */
export async function rawExchange(port: number, request: string | Buffer, settleMs = 200): Promise<RawAnswer> {
  const socket = await open(port);
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    let settle: NodeJS.Timeout | undefined;
    const finish = (closed: boolean) => {
      clearTimeout(settle);
      clearTimeout(giveUp);
      socket.removeAllListeners('data');
      socket.destroy();
      const bytes = Buffer.concat(chunks);
      resolve({ status: statusOf(bytes), bytes, closed });
    };
    const giveUp = setTimeout(() => finish(false), ANSWER_WAIT_MS);
    socket.on('data', (chunk: Buffer) => {
      chunks.push(chunk);
      clearTimeout(settle);
      settle = setTimeout(() => finish(false), settleMs);
    });
    socket.on('error', () => {});
    socket.once('close', () => finish(true));
    socket.write(request);
  });
}

/** A WebSocket upgrade request for `target` with the given extra header lines. */
export function upgradeRequest(target: string, host: string, extraHeaders: string[] = []): string {
  return [
    `GET ${target} HTTP/1.1`,
    `Host: ${host}`,
    'Upgrade: websocket',
    'Connection: Upgrade',
    `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}`,
    'Sec-WebSocket-Version: 13',
    ...extraHeaders,
    '',
    '',
  ].join('\r\n');
}

/** Writes `request` and resets the connection at once (RST, as with SO_LINGER 0), before any answer. */
export async function resetAfterWriting(port: number, request: string | Buffer): Promise<void> {
  const socket = await open(port);
  socket.on('error', () => {});
  socket.write(request);
  socket.resetAndDestroy();
}

/** Connects and holds the connection, optionally after sending a first part of a request. */
export async function holdOpen(port: number, firstBytes = ''): Promise<Socket> {
  const socket = await open(port);
  socket.on('error', () => {});
  if (firstBytes !== '') socket.write(firstBytes);
  return socket;
}

export interface FrameSpec {
  opcode: number;
  payload?: Buffer;
  fin?: boolean;
  rsv1?: boolean;
  /** Client frames must be masked; false sends one unmasked. */
  masked?: boolean;
  /** The length the header claims, when it should differ from the payload's. */
  claimedLength?: number;
}

/** One WebSocket frame, built by hand. */
export function frame({ opcode, payload = Buffer.alloc(0), fin = true, rsv1 = false, masked = true, claimedLength }: FrameSpec): Buffer {
  const length = claimedLength ?? payload.length;
  const head = [(fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | (opcode & 0x0f)];
  const mask = masked ? 0x80 : 0;
  let extended = Buffer.alloc(0);
  if (length < 126) {
    head.push(mask | length);
  } else if (length < 0x10000) {
    head.push(mask | 126);
    extended = Buffer.alloc(2);
    extended.writeUInt16BE(length);
  } else {
    head.push(mask | 127);
    extended = Buffer.alloc(8);
    extended.writeBigUInt64BE(BigInt(length));
  }
  if (!masked) return Buffer.concat([Buffer.from(head), extended, payload]);
  const key = randomBytes(4);
  const body = Buffer.from(payload.map((byte, i) => byte ^ key[i % 4]!));
  return Buffer.concat([Buffer.from(head), extended, key, body]);
}

/** A WebSocket whose handshake was done by hand: frames go out as given, what comes back is collected. */
export class RawWebSocket {
  readonly received: Buffer[] = [];
  closed = false;
  private readonly waiters: Array<() => void> = [];

  private constructor(readonly socket: Socket) {
    socket.on('data', (chunk: Buffer) => {
      this.received.push(chunk);
      this.wake();
    });
    socket.on('close', () => {
      this.closed = true;
      this.wake();
    });
    socket.resume();
  }

  /** Opens a WebSocket with a hand-made handshake; rejects unless the server answers 101. */
  static async open(port: number, target: string, host: string, extraHeaders: string[] = []): Promise<RawWebSocket> {
    const socket = await open(port);
    socket.on('error', () => {});
    const answer = await new Promise<Buffer>((resolve, reject) => {
      let bytes = Buffer.alloc(0);
      const onData = (chunk: Buffer) => {
        bytes = Buffer.concat([bytes, chunk]);
        const end = bytes.indexOf('\r\n\r\n');
        if (end === -1) return;
        socket.off('data', onData);
        // Whatever followed the handshake is the first frames: keep it, paused, for the reader.
        socket.pause();
        if (bytes.length > end + 4) socket.unshift(bytes.subarray(end + 4));
        resolve(bytes.subarray(0, end));
      };
      socket.on('data', onData);
      socket.once('close', () => reject(new Error(`closed during the handshake: ${bytes.toString('latin1')}`)));
      socket.write(upgradeRequest(target, host, extraHeaders));
    });
    if (statusOf(answer) !== 101) {
      socket.destroy();
      throw new Error(`the handshake was answered with ${answer.toString('latin1').split('\r\n')[0]}`);
    }
    return new RawWebSocket(socket);
  }

  send(bytes: Buffer): void {
    if (!this.socket.destroyed) this.socket.write(bytes);
  }

  /** The close code of the server's close frame, if it sent one. */
  closeCode(): number | undefined {
    const bytes = Buffer.concat(this.received);
    for (let at = 0; at + 2 <= bytes.length;) {
      const opcode = bytes[at]! & 0x0f;
      let length = bytes[at + 1]! & 0x7f;
      let start = at + 2;
      if (length === 126) {
        length = bytes.readUInt16BE(start);
        start += 2;
      } else if (length === 127) {
        length = Number(bytes.readBigUInt64BE(start));
        start += 8;
      }
      if (opcode === 0x8) return length >= 2 ? bytes.readUInt16BE(start) : undefined;
      at = start + length;
    }
    return undefined;
  }

  /** Resolves once the server closed the connection; rejects after a generous wait. */
  untilClosed(): Promise<void> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the server kept the connection open')), ANSWER_WAIT_MS);
      const check = () => {
        if (!this.closed) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      if (!check()) this.waiters.push(() => void check());
    });
  }

  destroy(): void {
    this.socket.destroy();
  }

  private wake(): void {
    for (const waiter of this.waiters) waiter();
  }
}

/** The WebSocket frame faults every server must survive: each closes the offending connection. */
export const FRAME_FAULTS: Array<{ what: string; bytes: () => Buffer; closeCodes: number[] }> = [
  { what: 'a text message over the size limit', bytes: () => frame({ opcode: 0x1, payload: Buffer.alloc(64 * 1024 + 1, 0x20) }), closeCodes: [1009] },
  { what: 'a header claiming 100 MB', bytes: () => frame({ opcode: 0x2, claimedLength: 100 * 1024 * 1024, payload: Buffer.alloc(16) }), closeCodes: [1009] },
  { what: 'a header claiming 2^63 - 1 bytes', bytes: () => frame({ opcode: 0x1, claimedLength: Number.MAX_SAFE_INTEGER, payload: Buffer.alloc(16) }), closeCodes: [1009] },
  { what: 'invalid UTF-8 in a text message', bytes: () => frame({ opcode: 0x1, payload: Buffer.from([0x7b, 0xc3, 0x28, 0x7d]) }), closeCodes: [1007] },
  { what: 'an unmasked client frame', bytes: () => frame({ opcode: 0x1, payload: Buffer.from('{}'), masked: false }), closeCodes: [1002] },
  { what: 'a reserved data opcode', bytes: () => frame({ opcode: 0x3, payload: Buffer.from('{}') }), closeCodes: [1002] },
  { what: 'a reserved control opcode', bytes: () => frame({ opcode: 0xb }), closeCodes: [1002] },
  { what: 'RSV1 set without an extension', bytes: () => frame({ opcode: 0x1, rsv1: true, payload: Buffer.from('{}') }), closeCodes: [1002] },
  { what: 'a control frame over 125 bytes', bytes: () => frame({ opcode: 0x9, payload: Buffer.alloc(126) }), closeCodes: [1002] },
  { what: 'a fragmented control frame', bytes: () => frame({ opcode: 0x9, fin: false, payload: Buffer.from('x') }), closeCodes: [1002] },
  { what: 'a continuation with nothing to continue', bytes: () => frame({ opcode: 0x0, payload: Buffer.from('{}') }), closeCodes: [1002] },
  { what: 'a new message inside a fragmented one', bytes: () => Buffer.concat([frame({ opcode: 0x1, fin: false, payload: Buffer.from('{') }), frame({ opcode: 0x1, payload: Buffer.from('}') })]), closeCodes: [1002] },
  { what: 'a close frame with an invalid code', bytes: () => frame({ opcode: 0x8, payload: Buffer.from([0x03, 0xe7]) }), closeCodes: [1002] },
  { what: 'a close frame of one byte', bytes: () => frame({ opcode: 0x8, payload: Buffer.from([0x03]) }), closeCodes: [1002] },
  { what: 'a close reason that is not UTF-8', bytes: () => frame({ opcode: 0x8, payload: Buffer.from([0x03, 0xe8, 0xff, 0xfe]) }), closeCodes: [1007] },
];
