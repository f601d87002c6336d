// Client of the runner's raw frame stream (video sink "raw-stream"): connects
// to the port announced by rawFrameStreamReady, sends the token and a line
// feed, then reads one binary message per frame:
//
//   offset size
//        0    4  magic "LKRF"
//        4    2  message format version, 1
//        6    2  header length in bytes, 36
//        8    8  frame index
//       16    4  width in pixels
//       20    4  height in pixels
//       24    4  row stride in bytes (width * 4)
//       28    2  session id length n
//       30    2  pixel format label length (8)
//       32    4  payload length p
//       36    n  session id, UTF-8
//   36 + n    8  pixel format label "rgba8888"
//   44 + n    p  RGBA pixels, rows top to bottom, no padding
//
// All integers are big-endian. The runner writes nothing else and reads
// nothing after the token.

import { EventEmitter } from 'node:events';
import { connect, type Socket } from 'node:net';

export const RAW_FRAME_MAGIC = 'LKRF';
export const RAW_FRAME_VERSION = 1;
export const RAW_FRAME_HEADER_BYTES = 36;
/** Frames larger than this are refused as a corrupt stream (16384 x 16384 RGBA). */
export const RAW_FRAME_MAX_PAYLOAD_BYTES = 16384 * 16384 * 4;

export interface RawFrame {
  /** Counts the frames the runner's sink accepted, from 0; gaps are frames nobody received. */
  frameIndex: number;
  width: number;
  height: number;
  /** Bytes per row: width * 4. */
  stride: number;
  sessionId: string;
  /** Always "rgba8888". */
  pixelFormat: string;
  /** width * height * 4 bytes: red, green, blue, alpha per pixel. */
  rgba: Buffer;
}

export class RawFrameFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RawFrameFormatError';
  }
}

interface ParsedHeader {
  frameIndex: number;
  width: number;
  height: number;
  stride: number;
  sessionIdBytes: number;
  labelBytes: number;
  payloadBytes: number;
  headerBytes: number;
}

function parseHeader(header: Buffer): ParsedHeader {
  const magic = header.toString('latin1', 0, 4);
  if (magic !== RAW_FRAME_MAGIC) {
    throw new RawFrameFormatError(`Raw frame message starts with ${JSON.stringify(magic)}, not "LKRF".`);
  }
  const version = header.readUInt16BE(4);
  if (version !== RAW_FRAME_VERSION) {
    throw new RawFrameFormatError(`Raw frame message format ${version} is not supported (expected ${RAW_FRAME_VERSION}).`);
  }
  const headerBytes = header.readUInt16BE(6);
  if (headerBytes < RAW_FRAME_HEADER_BYTES) {
    throw new RawFrameFormatError(`Raw frame header length ${headerBytes} is below ${RAW_FRAME_HEADER_BYTES}.`);
  }
  const parsed: ParsedHeader = {
    frameIndex: Number(header.readBigUInt64BE(8)),
    width: header.readUInt32BE(16),
    height: header.readUInt32BE(20),
    stride: header.readUInt32BE(24),
    sessionIdBytes: header.readUInt16BE(28),
    labelBytes: header.readUInt16BE(30),
    payloadBytes: header.readUInt32BE(32),
    headerBytes,
  };
  if (parsed.stride !== parsed.width * 4) {
    throw new RawFrameFormatError(`Raw frame stride ${parsed.stride} does not match width ${parsed.width} (expected ${parsed.width * 4}).`);
  }
  if (parsed.payloadBytes !== parsed.stride * parsed.height) {
    throw new RawFrameFormatError(
      `Raw frame payload of ${parsed.payloadBytes} bytes does not match ${parsed.width}x${parsed.height} RGBA (${parsed.stride * parsed.height} bytes).`,
    );
  }
  if (parsed.payloadBytes > RAW_FRAME_MAX_PAYLOAD_BYTES) {
    throw new RawFrameFormatError(`Raw frame payload of ${parsed.payloadBytes} bytes is too large.`);
  }
  return parsed;
}

/**
 * Incremental parser of the frame messages: feed it the bytes as they come,
 * in chunks of any size, and it returns the frames they complete.
 */
export class RawFrameParser {
  private chunks: Buffer[] = [];
  private buffered = 0;
  private header: ParsedHeader | undefined;

  push(chunk: Buffer): RawFrame[] {
    if (chunk.length > 0) {
      this.chunks.push(chunk);
      this.buffered += chunk.length;
    }
    const frames: RawFrame[] = [];
    for (;;) {
      if (this.header === undefined) {
        if (this.buffered < RAW_FRAME_HEADER_BYTES) break;
        this.header = parseHeader(this.peek(RAW_FRAME_HEADER_BYTES));
      }
      const h = this.header;
      const total = h.headerBytes + h.sessionIdBytes + h.labelBytes + h.payloadBytes;
      if (this.buffered < total) break;
      const message = this.take(total);
      this.header = undefined;
      let offset = h.headerBytes;
      const sessionId = message.toString('utf8', offset, offset + h.sessionIdBytes);
      offset += h.sessionIdBytes;
      const pixelFormat = message.toString('latin1', offset, offset + h.labelBytes);
      offset += h.labelBytes;
      if (pixelFormat !== 'rgba8888') {
        throw new RawFrameFormatError(`Raw frame pixel format ${JSON.stringify(pixelFormat)} is not "rgba8888".`);
      }
      frames.push({
        frameIndex: h.frameIndex,
        width: h.width,
        height: h.height,
        stride: h.stride,
        sessionId,
        pixelFormat,
        rgba: message.subarray(offset, offset + h.payloadBytes),
      });
    }
    return frames;
  }

  /** Bytes received that do not make a whole message yet. */
  get pendingBytes(): number {
    return this.buffered;
  }

  private peek(bytes: number): Buffer {
    if (this.chunks[0].length < bytes) {
      this.chunks = [Buffer.concat(this.chunks, this.buffered)];
    }
    return this.chunks[0].subarray(0, bytes);
  }

  private take(bytes: number): Buffer {
    if (this.chunks[0].length < bytes) {
      this.chunks = [Buffer.concat(this.chunks, this.buffered)];
    }
    const first = this.chunks[0];
    const message = first.subarray(0, bytes);
    if (first.length === bytes) {
      this.chunks.shift();
    } else {
      this.chunks[0] = first.subarray(bytes);
    }
    this.buffered -= bytes;
    return message;
  }
}

export interface RawFrameStreamClientOptions {
  port: number;
  token: string;
  /** Default "127.0.0.1", where the runner listens. */
  host?: string;
  /** Connect again after the connection drops, until close(). */
  reconnect?: boolean;
  /** Wait before reconnecting, in milliseconds; default 200. */
  reconnectDelayMs?: number;
}

export declare interface RawFrameStreamClient {
  on(event: 'frame', listener: (frame: RawFrame) => void): this;
  /** The connection is up and the token was sent. */
  on(event: 'connect', listener: () => void): this;
  /** One connection ended; with reconnect a new one follows. */
  on(event: 'disconnect', listener: (error: Error | undefined) => void): this;
  on(event: 'error', listener: (error: Error) => void): this;
  /** The client is done: close() was called, or the connection ended without reconnect. */
  on(event: 'close', listener: () => void): this;
  on(event: 'error' | 'close', listener: (...args: unknown[]) => void): this;
}

export class RawFrameStreamClient extends EventEmitter {
  private socket: Socket | undefined;
  private closed = false;
  private retryTimer: NodeJS.Timeout | undefined;
  private readonly options: Required<Omit<RawFrameStreamClientOptions, 'host'>> & { host: string };

  private constructor(options: RawFrameStreamClientOptions) {
    super();
    if (/[\r\n]/.test(options.token)) {
      throw new TypeError('A raw frame stream token cannot contain a line break.');
    }
    this.options = {
      port: options.port,
      token: options.token,
      host: options.host ?? '127.0.0.1',
      reconnect: options.reconnect ?? false,
      reconnectDelayMs: options.reconnectDelayMs ?? 200,
    };
    // Let the caller attach listeners before anything can be emitted.
    process.nextTick(() => this.open());
  }

  static connect(options: RawFrameStreamClientOptions): RawFrameStreamClient {
    return new RawFrameStreamClient(options);
  }

  /** Drops the current connection (if any) and connects again at once. */
  reconnect(): void {
    if (this.closed) return;
    if (this.retryTimer !== undefined) {
      clearTimeout(this.retryTimer);
      this.retryTimer = undefined;
    }
    const old = this.socket;
    this.socket = undefined;
    old?.destroy();
    this.open();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.retryTimer !== undefined) clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    const socket = this.socket;
    this.socket = undefined;
    socket?.destroy();
    this.emit('close');
  }

  private open(): void {
    if (this.closed || this.socket !== undefined) return;
    const parser = new RawFrameParser();
    const socket = connect({ host: this.options.host, port: this.options.port, noDelay: true });
    this.socket = socket;
    let failure: Error | undefined;
    socket.on('connect', () => {
      socket.write(`${this.options.token}\n`);
      if (this.socket === socket) this.emit('connect');
    });
    socket.on('data', (chunk: Buffer) => {
      if (this.socket !== socket) return;
      let frames: RawFrame[];
      try {
        frames = parser.push(chunk);
      } catch (error) {
        failure = error as Error;
        socket.destroy();
        return;
      }
      for (const frame of frames) {
        if (this.socket !== socket) break;
        this.emit('frame', frame);
      }
    });
    socket.on('error', (error: Error) => {
      failure ??= error;
    });
    socket.on('close', () => {
      if (this.socket !== socket) return; // replaced by reconnect() or close()
      this.socket = undefined;
      if (failure !== undefined && this.listenerCount('error') > 0) this.emit('error', failure);
      this.emit('disconnect', failure);
      if (this.closed) return;
      if (this.options.reconnect) {
        this.retryTimer = setTimeout(() => {
          this.retryTimer = undefined;
          this.open();
        }, this.options.reconnectDelayMs);
      } else {
        this.closed = true;
        this.emit('close');
      }
    });
  }
}
