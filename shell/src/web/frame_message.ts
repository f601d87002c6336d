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
  const message = Buffer.allocUnsafe(FRAME_MESSAGE_HEADER_BYTES + frame.rgba.length);
  message.set(frame.rgba, FRAME_MESSAGE_HEADER_BYTES);
  return frameMessageInPlace(frame, message);
}

/**
 * The message for a frame whose pixels already follow FRAME_MESSAGE_HEADER_BYTES
 * free bytes in `framed` (a raw frame parsed with that much headroom): the
 * header is written in front of them and the pixels are not copied, so every
 * page is sent the same bytes.
 */
export function frameMessageInPlace(frame: FrameForPage, framed: Buffer): Buffer {
  const expected = frame.width * frame.height * 4;
  if (frame.rgba.length !== expected) {
    throw new Error(`Frame of ${frame.width}x${frame.height} carries ${frame.rgba.length} bytes, expected ${expected}.`);
  }
  if (framed.length !== FRAME_MESSAGE_HEADER_BYTES + expected) {
    throw new Error(`A frame message of ${framed.length} bytes cannot hold a ${frame.width}x${frame.height} frame.`);
  }
  framed.write(FRAME_MESSAGE_MAGIC, 0, 'latin1');
  framed.writeUInt32LE(frame.width, 4);
  framed.writeUInt32LE(frame.height, 8);
  framed.writeDoubleLE(frame.frameIndex, 12);
  return framed;
}

/** The message for a parsed raw frame: in its headroom when it has the room, else a copy. */
export function frameMessageFor(frame: FrameForPage & { framed: Buffer }): Buffer {
  if (frame.framed.length === FRAME_MESSAGE_HEADER_BYTES + frame.rgba.length) return frameMessageInPlace(frame, frame.framed);
  return encodeFrameMessage(frame);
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
