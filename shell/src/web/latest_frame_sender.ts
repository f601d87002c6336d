// Sends frames to one page, newest frame wins: while a frame is still being
// written to the socket, a new frame replaces the one waiting instead of
// queueing behind it, so a slow browser costs frames, never delay or memory.
export interface FrameSocket {
  send(data: Buffer, options: { binary: boolean }, done: (error?: Error) => void): void;
}

export class LatestFrameSender<T> {
  private writing = false;
  private waiting: T | undefined;
  private closed = false;
  // Frames offered, frames handed to the socket, frames replaced while waiting.
  offered = 0;
  sent = 0;
  replaced = 0;

  constructor(
    private readonly socket: FrameSocket,
    private readonly encode: (frame: T) => Buffer,
  ) {}

  offer(frame: T): void {
    if (this.closed) return;
    this.offered++;
    if (this.writing) {
      if (this.waiting !== undefined) this.replaced++;
      this.waiting = frame;
      return;
    }
    this.write(frame);
  }

  close(): void {
    this.closed = true;
    this.waiting = undefined;
  }

  private write(frame: T): void {
    this.writing = true;
    this.sent++;
    this.socket.send(this.encode(frame), { binary: true }, (error) => {
      this.writing = false;
      if (error !== undefined && error !== null) {
        this.close();
        return;
      }
      const next = this.waiting;
      this.waiting = undefined;
      if (next !== undefined && !this.closed) this.write(next);
    });
  }
}
