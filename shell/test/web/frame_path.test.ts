import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { decodeFrameMessage, encodeFrameMessage, FRAME_MESSAGE_HEADER_BYTES, frameMessageFor } from '../../src/web/frame_message.js';
import { LatestFrameSender } from '../../src/web/latest_frame_sender.js';

describe('frame messages to the page', () => {
  const sizes: Array<[number, number, number]> = [
    [240, 160, 0],
    [256, 224, 41],
    [1, 1, 2 ** 40 + 3], // a frame index beyond 32 bits keeps its value
  ];
  for (const [width, height, frameIndex] of sizes) {
    test(`${width}x${height} frame ${frameIndex} comes back unchanged`, () => {
      const rgba = new Uint8Array(width * height * 4).map((_, i) => (i * 7 + 3) & 0xff);
      const message = encodeFrameMessage({ width, height, frameIndex, rgba });
      assert.equal(message.length, FRAME_MESSAGE_HEADER_BYTES + rgba.length);
      assert.equal(message.subarray(0, 4).toString('latin1'), 'LKWF');
      const back = decodeFrameMessage(message);
      assert.deepEqual([back.width, back.height, back.frameIndex], [width, height, frameIndex]);
      assert.ok(Buffer.from(back.rgba).equals(Buffer.from(rgba)));
    });
  }

  test('a raw frame parsed with headroom becomes its message in place; one without is copied', () => {
    const rgba = Buffer.from(Array.from({ length: 2 * 3 * 4 }, (_, i) => i));
    const framed = Buffer.alloc(FRAME_MESSAGE_HEADER_BYTES + rgba.length);
    rgba.copy(framed, FRAME_MESSAGE_HEADER_BYTES);
    const inPlace = { width: 2, height: 3, frameIndex: 9, rgba: framed.subarray(FRAME_MESSAGE_HEADER_BYTES), framed };
    const message = frameMessageFor(inPlace);
    assert.equal(message, framed, 'the frame buffer itself is the message');
    assert.ok(message.equals(encodeFrameMessage(inPlace)), 'the same bytes as a copied message');
    const noRoom = { width: 2, height: 3, frameIndex: 9, rgba, framed: rgba };
    const copied = frameMessageFor(noRoom);
    assert.notEqual(copied, rgba);
    assert.ok(Buffer.from(decodeFrameMessage(copied).rgba).equals(rgba));
  });

  test('a frame whose pixels do not match its size is refused, not sent torn', () => {
    assert.throws(() => encodeFrameMessage({ width: 2, height: 2, frameIndex: 0, rgba: new Uint8Array(15) }), /expected 16/);
    const good = encodeFrameMessage({ width: 2, height: 2, frameIndex: 0, rgba: new Uint8Array(16) });
    assert.throws(() => decodeFrameMessage(good.subarray(0, good.length - 1)), /does not match/);
    assert.throws(() => decodeFrameMessage(good.subarray(0, 10)), /shorter than its header/);
  });
});

// A socket whose writes finish only when the test says so.
class ManualSocket {
  written: string[] = [];
  private done: Array<(error?: Error) => void> = [];
  send(data: Buffer, _options: { binary: boolean }, done: (error?: Error) => void): void {
    this.written.push(data.toString());
    this.done.push(done);
  }
  finish(error?: Error): void {
    this.done.shift()!(error);
  }
  get writing(): number {
    return this.done.length;
  }
}

describe('newest frame wins towards a slow page', () => {
  const script: Array<{ what: string; steps: Array<string | 'finish' | 'fail'>; written: string[]; replaced: number }> = [
    { what: 'an idle socket writes at once', steps: ['1', 'finish', '2', 'finish'], written: ['1', '2'], replaced: 0 },
    { what: 'frames during a write leave only the newest', steps: ['1', '2', '3', '4', 'finish', 'finish'], written: ['1', '4'], replaced: 2 },
    { what: 'a failed write stops the sender', steps: ['1', '2', 'fail', '3'], written: ['1'], replaced: 0 },
  ];
  for (const c of script) {
    test(c.what, () => {
      const socket = new ManualSocket();
      const sender = new LatestFrameSender<string>(socket, (frame) => Buffer.from(frame));
      for (const step of c.steps) {
        if (step === 'finish') socket.finish();
        else if (step === 'fail') socket.finish(new Error('EPIPE'));
        else sender.offer(step);
      }
      assert.deepEqual(socket.written, c.written);
      assert.equal(sender.replaced, c.replaced);
      assert.ok(socket.writing <= 1, 'never more than one frame in the socket at a time');
    });
  }
});
