// The binary WebSocket message that carries one video frame to the page: a
// 20-byte header followed by the frame's tightly packed RGBA rows, exactly as
// the raw frame stream delivered them (no re-encoding on the way).
//
//   offset 0  4 bytes  "LKWF"
//   offset 4  u32 LE   width in pixels
//   offset 8  u32 LE   height in pixels
//   offset 12 f64 LE   frame index of the runner's stream
//   offset 20          width * height * 4 bytes of RGBA
export const FRAME_MESSAGE_MAGIC = 'LKWF';
export const FRAME_MESSAGE_HEADER_BYTES = 20;

export interface FrameForPage {
  width: number;
  height: number;
  frameIndex: number;
  rgba: Uint8Array;
}

export function encodeFrameMessage(frame: FrameForPage): Buffer {
  const expected = frame.width * frame.height * 4;
  if (frame.rgba.length !== expected) {
    throw new Error(`Frame of ${frame.width}x${frame.height} carries ${frame.rgba.length} bytes, expected ${expected}.`);
  }
  const message = Buffer.allocUnsafe(FRAME_MESSAGE_HEADER_BYTES + expected);
  message.write(FRAME_MESSAGE_MAGIC, 0, 'latin1');
  message.writeUInt32LE(frame.width, 4);
  message.writeUInt32LE(frame.height, 8);
  message.writeDoubleLE(frame.frameIndex, 12);
  message.set(frame.rgba, FRAME_MESSAGE_HEADER_BYTES);
  return message;
}

// The page's decoder does the same in browser JavaScript (web/app.js); this
// one exists so the server side can be checked against it.
export function decodeFrameMessage(message: Uint8Array): FrameForPage {
  if (message.length < FRAME_MESSAGE_HEADER_BYTES) throw new Error('Frame message is shorter than its header.');
  const view = new DataView(message.buffer, message.byteOffset, message.byteLength);
  const magic = String.fromCharCode(message[0]!, message[1]!, message[2]!, message[3]!);
  if (magic !== FRAME_MESSAGE_MAGIC) throw new Error('Frame message has the wrong magic.');
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  const frameIndex = view.getFloat64(12, true);
  const rgba = message.subarray(FRAME_MESSAGE_HEADER_BYTES);
  if (rgba.length !== width * height * 4) throw new Error('Frame message length does not match its size.');
  return { width, height, frameIndex, rgba };
}
