import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer, type AddressInfo, type Server, type Socket } from 'node:net';
import { describe, test } from 'node:test';

import {
  RawFrameFormatError,
  RawFrameParser,
  RawFrameStreamClient,
  type RawFrame,
} from '../../src/client/raw_frame_stream_client.js';

interface MessageFields {
  magic?: string;
  version?: number;
  headerBytes?: number;
  frameIndex?: bigint;
  width?: number;
  height?: number;
  stride?: number;
  sessionId?: string;
  label?: string;
  payloadBytes?: number;
  pixels?: Buffer;
}

// One frame message as the runner writes it, with any field overridable.
function message(fields: MessageFields = {}): Buffer {
  const width = fields.width ?? 2;
  const height = fields.height ?? 2;
  const pixels = fields.pixels ?? Buffer.from(Array.from({ length: width * height * 4 }, (_, i) => i & 0xff));
  const session = Buffer.from(fields.sessionId ?? 'session-é', 'utf8');
  const label = Buffer.from(fields.label ?? 'rgba8888', 'latin1');
  const header = Buffer.alloc(36);
  header.write(fields.magic ?? 'LKRF', 0, 'latin1');
  header.writeUInt16BE(fields.version ?? 1, 4);
  header.writeUInt16BE(fields.headerBytes ?? 36, 6);
  header.writeBigUInt64BE(fields.frameIndex ?? 7n, 8);
  header.writeUInt32BE(width, 16);
  header.writeUInt32BE(height, 20);
  header.writeUInt32BE(fields.stride ?? width * 4, 24);
  header.writeUInt16BE(session.length, 28);
  header.writeUInt16BE(label.length, 30);
  header.writeUInt32BE(fields.payloadBytes ?? pixels.length, 32);
  return Buffer.concat([header, session, label, pixels]);
}

function plain(frame: RawFrame) {
  return { ...frame, rgba: [...frame.rgba], framed: frame.framed.length };
}

describe('RawFrameParser', () => {
  test('frames come out the same wherever the bytes are cut', () => {
    const stream = Buffer.concat([message({ frameIndex: 1n }), message({ frameIndex: 2n, width: 3, height: 1, sessionId: 's' })]);
    const whole = new RawFrameParser().push(stream).map(plain);
    assert.equal(whole.length, 2);
    assert.deepEqual(
      whole.map((f) => [f.frameIndex, f.width, f.height, f.stride, f.sessionId, f.pixelFormat, f.rgba.length]),
      [
        [1, 2, 2, 8, 'session-é', 'rgba8888', 16],
        [2, 3, 1, 12, 's', 'rgba8888', 12],
      ],
    );
    assert.deepEqual(whole[0].rgba, Array.from({ length: 16 }, (_, i) => i));
    for (let cut = 0; cut <= stream.length; cut++) {
      const parser = new RawFrameParser();
      const frames = [...parser.push(stream.subarray(0, cut)), ...parser.push(stream.subarray(cut))].map(plain);
      assert.deepEqual(frames, whole, `cut at ${cut}`);
      assert.equal(parser.pendingBytes, 0);
    }
    const byteByByte = new RawFrameParser();
    assert.deepEqual([...stream].flatMap((b) => byteByByte.push(Buffer.from([b]))).map(plain), whole);
  });

  test('with headroom the pixels follow that many free bytes in one buffer, however the bytes are cut', () => {
    const stream = Buffer.concat([message({ frameIndex: 1n }), message({ frameIndex: 2n, width: 1, height: 1 }), message({ width: 0, height: 0 })]);
    for (let cut = 0; cut <= stream.length; cut++) {
      const parser = new RawFrameParser(20);
      const frames = [...parser.push(stream.subarray(0, cut)), ...parser.push(stream.subarray(cut))];
      assert.deepEqual(
        frames.map((f) => [f.frameIndex, f.width, f.framed.length, f.rgba.length]),
        [
          [1, 2, 36, 16],
          [2, 1, 24, 4],
          [7, 0, 20, 0],
        ],
        `cut at ${cut}`,
      );
      for (const frame of frames) {
        // The same memory: a header written in front reaches the page without a copy.
        assert.equal(frame.rgba.buffer, frame.framed.buffer);
        assert.equal(frame.rgba.byteOffset, frame.framed.byteOffset + 20);
      }
      assert.deepEqual([...frames[0].rgba], Array.from({ length: 16 }, (_, i) => i));
      assert.equal(parser.pendingBytes, 0);
    }
  });

  test('a runner frame of 256 x 224 has stride 1024 and 229376 bytes of pixels', () => {
    const pixels = Buffer.alloc(229376, 0x5a);
    const [frame] = new RawFrameParser().push(message({ width: 256, height: 224, pixels }));
    assert.equal(frame.stride, 1024);
    assert.equal(frame.rgba.length, 229376);
  });

  test('a frame index above 32 bits is read whole', () => {
    const [frame] = new RawFrameParser().push(message({ frameIndex: 2n ** 40n + 3n }));
    assert.equal(frame.frameIndex, 2 ** 40 + 3);
  });

  test('a stream that is not frame messages is refused', () => {
    const cases: Array<[string, MessageFields, RegExp]> = [
      ['another magic', { magic: 'LKRG' }, /"LKRG"/],
      ['another format version', { version: 2 }, /format 2/],
      ['a header shorter than 36 bytes', { headerBytes: 35 }, /header length 35/],
      ['a stride that is not width times 4', { stride: 9 }, /stride 9/],
      ['a payload length that does not match', { payloadBytes: 15 }, /payload of 15 bytes/],
      ['another pixel format', { label: 'bgra8888' }, /"bgra8888"/],
    ];
    for (const [name, fields, pattern] of cases) {
      assert.throws(() => new RawFrameParser().push(message(fields)), (error: unknown) => error instanceof RawFrameFormatError && pattern.test(error.message), name);
    }
  });
});

// A stand-in for the runner's stream: records the token line of every
// connection and lets the test write messages and drop connections.
class FakeStreamServer {
  readonly server: Server;
  readonly tokens: string[] = [];
  readonly sockets: Socket[] = [];
  private connectionWaiters: Array<(socket: Socket) => void> = [];

  constructor() {
    this.server = createServer((socket) => {
      let received = '';
      socket.on('data', (chunk) => {
        received += chunk.toString('utf8');
        const at = received.indexOf('\n');
        if (at >= 0 && !this.sockets.includes(socket)) {
          this.tokens.push(received.slice(0, at + 1));
          this.sockets.push(socket);
          this.connectionWaiters.shift()?.(socket);
        }
      });
      socket.on('error', () => {});
    });
  }

  async listen(): Promise<number> {
    this.server.listen(0, '127.0.0.1');
    await once(this.server, 'listening');
    return (this.server.address() as AddressInfo).port;
  }

  /** The next connection that has sent its token line. */
  authenticated(): Promise<Socket> {
    return new Promise((resolve) => this.connectionWaiters.push(resolve));
  }

  close(): void {
    for (const s of this.sockets) s.destroy();
    this.server.close();
  }
}

function nextFrame(client: RawFrameStreamClient): Promise<RawFrame> {
  return new Promise((resolve) => client.once('frame', resolve));
}

describe('RawFrameStreamClient', () => {
  test('sends the token line, yields frames, and connects again after the runner drops it', async () => {
    const server = new FakeStreamServer();
    const port = await server.listen();
    const first = server.authenticated();
    const client = RawFrameStreamClient.connect({ port, token: 'abc123', reconnect: true, reconnectDelayMs: 10 });
    try {
      const socket = await first;
      const frame = nextFrame(client);
      // Header and pixels in separate writes.
      const bytes = message({ frameIndex: 5n });
      socket.write(bytes.subarray(0, 20));
      socket.write(bytes.subarray(20));
      assert.equal((await frame).frameIndex, 5);

      const second = server.authenticated();
      socket.destroy();
      const again = await second;
      const later = nextFrame(client);
      again.write(message({ frameIndex: 9n }));
      assert.equal((await later).frameIndex, 9);
      assert.deepEqual(server.tokens, ['abc123\n', 'abc123\n']);
    } finally {
      client.close();
      server.close();
    }
  });

  test('without reconnect a dropped connection closes the client; a corrupt stream is an error', async () => {
    const server = new FakeStreamServer();
    const port = await server.listen();
    const authenticated = server.authenticated();
    const client = RawFrameStreamClient.connect({ port, token: 't' });
    const errors: Error[] = [];
    client.on('error', (error) => errors.push(error as Error));
    // (events.once would reject on the 'error' event this test expects.)
    const closed = new Promise((resolve) => client.on('close', resolve));
    try {
      const socket = await authenticated;
      socket.write(message({ magic: 'XXXX' }));
      await closed;
      assert.equal(errors.length, 1);
      assert.ok(errors[0] instanceof RawFrameFormatError);
    } finally {
      client.close();
      server.close();
    }
  });

  test('reconnect() replaces the connection; close() stops reconnecting', async () => {
    const server = new FakeStreamServer();
    const port = await server.listen();
    const first = server.authenticated();
    const client = RawFrameStreamClient.connect({ port, token: 't', reconnect: true, reconnectDelayMs: 10 });
    const firstSocket = await first;
    const firstGone = once(firstSocket, 'close');
    const second = server.authenticated();
    client.reconnect();
    await second;
    await firstGone;
    assert.equal(server.sockets.length, 2);
    const closed = once(client, 'close');
    client.close();
    await closed;
    server.sockets[1].destroy();
    // A drop after close() must not bring a third connection.
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(server.sockets.length, 2);
    server.close();
  });

  test('a token with a line break is refused', () => {
    assert.throws(() => RawFrameStreamClient.connect({ port: 1, token: 'a\nb' }), TypeError);
  });
});
