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
  /**
   * The same memory as `rgba` with the parser's headroom in front of it (see
   * RawFrameParser): a header written into those bytes makes one message
   * with the pixels, without copying them.
   */
  framed: Buffer;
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
 * in chunks of any size, and it returns the frames they complete. Each
 * frame's pixels are copied once, from the chunks into a buffer of their own
 * that starts with `headroomBytes` free bytes.
 */
export class RawFrameParser {
  // The fixed header, session id and label of the message being read.
  private head = Buffer.alloc(0);
  private header: ParsedHeader | undefined;
  // The frame buffer being filled, and how many pixel bytes it holds so far.
  private framed: Buffer | undefined;
  private filled = 0;

  constructor(private readonly headroomBytes = 0) {}

  push(chunk: Buffer): RawFrame[] {
    const frames: RawFrame[] = [];
    let rest = chunk;
    while (rest.length > 0) {
      if (this.framed === undefined) {
        rest = this.readHead(rest);
        if (this.framed === undefined) break;
      }
      const framed = this.framed;
      const taken = Math.min(rest.length, framed.length - this.headroomBytes - this.filled);
      rest.copy(framed, this.headroomBytes + this.filled, 0, taken);
      this.filled += taken;
      rest = rest.subarray(taken);
      if (this.headroomBytes + this.filled === framed.length) frames.push(this.finish());
    }
    // A message without pixels is complete once its head is.
    if (this.framed !== undefined && this.framed.length === this.headroomBytes) frames.push(this.finish());
    return frames;
  }

  /** Bytes received that do not make a whole message yet. */
  get pendingBytes(): number {
    return this.head.length + this.filled;
  }

  // Collects the head from `chunk`; once it is whole, checks it and makes the
  // frame buffer. Returns what is left of the chunk.
  private readHead(chunk: Buffer): Buffer {
    const wanted = this.header === undefined ? RAW_FRAME_HEADER_BYTES : this.headLength(this.header);
    const taken = Math.min(chunk.length, wanted - this.head.length);
    this.head = Buffer.concat([this.head, chunk.subarray(0, taken)]);
    const rest = chunk.subarray(taken);
    if (this.head.length < wanted) return rest;
    if (this.header === undefined) {
      this.header = parseHeader(this.head);
      return this.readHead(rest);
    }
    const label = this.head.toString('latin1', this.header.headerBytes + this.header.sessionIdBytes);
    if (label !== 'rgba8888') {
      throw new RawFrameFormatError(`Raw frame pixel format ${JSON.stringify(label)} is not "rgba8888".`);
    }
    this.framed = Buffer.allocUnsafe(this.headroomBytes + this.header.payloadBytes);
    this.filled = 0;
    return rest;
  }

  private headLength(header: ParsedHeader): number {
    return header.headerBytes + header.sessionIdBytes + header.labelBytes;
  }

  private finish(): RawFrame {
    const h = this.header!;
    const framed = this.framed!;
    const frame: RawFrame = {
      frameIndex: h.frameIndex,
      width: h.width,
      height: h.height,
      stride: h.stride,
      sessionId: this.head.toString('utf8', h.headerBytes, h.headerBytes + h.sessionIdBytes),
      pixelFormat: 'rgba8888',
      rgba: framed.subarray(this.headroomBytes),
      framed,
    };
    this.head = Buffer.alloc(0);
    this.header = undefined;
    this.framed = undefined;
    this.filled = 0;
    return frame;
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
  /** Free bytes in front of every frame's pixels (RawFrame.framed); default 0. */
  headroomBytes?: number;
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
      headroomBytes: options.headroomBytes ?? 0,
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
    const parser = new RawFrameParser(this.options.headroomBytes);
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
