// A network link between a player's shell and the relay, on loopback: a TCP
// proxy that holds every chunk for a delay with random jitter in each
// direction, and never lets a chunk overtake an earlier one (TCP, and so a
// player's WebSocket channel, keeps order). The delay can change while in
// use, and the link can be cut.

import { createServer, connect, type Server, type Socket } from 'node:net';

export interface LinkProfile {
  /** One-way delay in ms. */
  delayMs: number;
  /** Up to this many ms added to each chunk's delay, at random. */
  jitterMs: number;
}

export class LinkSimulator {
  profile: LinkProfile;
  private readonly sockets = new Set<Socket>();

  private constructor(private readonly server: Server, profile: LinkProfile) {
    this.profile = profile;
  }

  static start(target: { host: string; port: number }, profile: LinkProfile): Promise<LinkSimulator> {
    return new Promise((resolve) => {
      let link: LinkSimulator;
      const server = createServer((client) => {
        const upstream = connect(target.port, target.host);
        link.sockets.add(client).add(upstream);
        link.pipe(client, upstream);
        link.pipe(upstream, client);
      });
      link = new LinkSimulator(server, profile);
      server.listen(0, '127.0.0.1', () => resolve(link));
    });
  }

  get port(): number {
    const address = this.server.address();
    if (address === null || typeof address === 'string') throw new Error('the link simulator is not listening');
    return address.port;
  }

  /** Breaks every connection at once, as a pulled cable or a crashed shell would. */
  cut(): void {
    for (const socket of this.sockets) socket.resetAndDestroy();
    this.sockets.clear();
  }

  close(): Promise<void> {
    this.cut();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private pipe(from: Socket, to: Socket): void {
    // One queue per direction, drained in order by one timer.
    const queue: Array<{ due: number; chunk: Buffer }> = [];
    let timer: NodeJS.Timeout | undefined;
    let ended = false;
    const drain = () => {
      timer = undefined;
      while (queue.length > 0 && queue[0].due <= performance.now()) {
        const { chunk } = queue.shift()!;
        if (!to.destroyed) to.write(chunk);
      }
      if (queue.length > 0) timer = setTimeout(drain, queue[0].due - performance.now());
      else if (ended) to.destroy();
    };
    from.on('data', (chunk: Buffer) => {
      const last = queue.at(-1)?.due ?? 0;
      queue.push({ due: Math.max(last, performance.now() + this.profile.delayMs + Math.random() * this.profile.jitterMs), chunk });
      if (timer === undefined) timer = setTimeout(drain, queue[0].due - performance.now());
    });
    from.on('close', () => {
      // What is in flight still arrives before the close.
      ended = true;
      this.sockets.delete(from);
      if (timer === undefined) drain();
    });
    from.on('error', () => {});
  }
}
