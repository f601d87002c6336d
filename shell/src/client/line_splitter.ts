// Splits a byte stream into lines at "\n". Lines are cut on bytes and decoded
// only when complete, so a multi-byte UTF-8 character split across two chunks
// arrives whole, and a line of many megabytes costs one copy, not one per
// chunk. A "\r" before the "\n" is removed with it.

const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = 0x0d;

export class LineSplitter {
  private parts: Buffer[] = [];
  private partBytes = 0;
  private readonly decoder = new TextDecoder('utf-8');

  // Returns the lines that this chunk completes, in order.
  push(chunk: Buffer | Uint8Array): string[] {
    const bytes = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    const lines: string[] = [];
    let start = 0;
    for (;;) {
      const end = bytes.indexOf(LINE_FEED, start);
      if (end < 0) break;
      const piece = bytes.subarray(start, end);
      let line: Buffer;
      if (this.partBytes === 0) {
        line = piece;
      } else {
        this.parts.push(piece);
        line = Buffer.concat(this.parts, this.partBytes + piece.length);
        this.parts = [];
        this.partBytes = 0;
      }
      lines.push(this.decode(line));
      start = end + 1;
    }
    if (start < bytes.length) {
      // Keep a copy: the caller may reuse the chunk's memory.
      const rest = Buffer.from(bytes.subarray(start));
      this.parts.push(rest);
      this.partBytes += rest.length;
    }
    return lines;
  }

  // Bytes of an unfinished line waiting for its "\n".
  get pendingBytes(): number {
    return this.partBytes;
  }

  // Ends the stream: returns the unfinished line, if any (a stream that ends
  // inside a line was cut off), and forgets it.
  finish(): string | undefined {
    if (this.partBytes === 0) return undefined;
    const rest = Buffer.concat(this.parts, this.partBytes);
    this.parts = [];
    this.partBytes = 0;
    return this.decode(rest);
  }

  private decode(line: Buffer): string {
    const trimmed = line.length > 0 && line[line.length - 1] === CARRIAGE_RETURN ? line.subarray(0, line.length - 1) : line;
    return this.decoder.decode(trimmed);
  }
}
