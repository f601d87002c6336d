// The web shell's HTTP and WebSocket server. Every request needs this start's
// token and a Host (and, from browsers, an Origin) of this server; the page's
// static files come from a fixed list, slot previews and screenshots from the
// session's own records, so no path from a request ever reaches the file
// system.
import { readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer, type WebSocket } from 'ws';
import type { RawFrame } from '../client/raw_frame_stream_client.js';
import { encodeFrameMessage } from './frame_message.js';
import type { GameSession, Notice } from './game_session.js';
import { LatestFrameSender } from './latest_frame_sender.js';
import { parsePageMessage, type PageMessage } from './page_messages.js';
import type { RomLibrary } from './rom_library.js';
import type { WebNetplay } from './web_netplay.js';
import { allowedHosts, isLoopbackAddress, refusal, type AccessCheck } from './security.js';

// shell/web, next to dist/ in the package.
export const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');

const STATIC_FILES: ReadonlyMap<string, { file: string; type: string }> = new Map([
  ['/', { file: 'index.html', type: 'text/html; charset=utf-8' }],
  ['/app.js', { file: 'app.js', type: 'text/javascript; charset=utf-8' }],
  ['/style.css', { file: 'style.css', type: 'text/css; charset=utf-8' }],
]);

export interface WebShellServerOptions {
  session: GameSession;
  library: RomLibrary;
  token: string;
  listenAddress: string;
  port: number;
  pageDir?: string;
  netplay?: WebNetplay;
}

export class WebShellServer {
  private readonly http: Server;
  private readonly sockets: WebSocketServer;
  private readonly senders = new Set<LatestFrameSender<RawFrame>>();
  private readonly clients = new Set<WebSocket>();
  private access: AccessCheck;
  private readonly pageDir: string;

  private constructor(private readonly options: WebShellServerOptions) {
    this.pageDir = options.pageDir ?? PAGE_DIR;
    this.access = { token: options.token, hosts: new Set() };
    this.http = createServer((request, response) => this.onRequest(request, response));
    this.sockets = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 });
    this.http.on('upgrade', (request, socket, head) => {
      const why = request.url?.split('?')[0] === '/ws' ? this.refuse(request) : 'not found';
      if (why !== undefined) {
        const status = why === 'not found' ? '404 Not Found' : '403 Forbidden';
        socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
        return;
      }
      this.sockets.handleUpgrade(request, socket, head, (ws) => this.onSocket(ws));
    });
    options.session.onFrame((frame) => {
      for (const sender of this.senders) sender.offer(frame);
    });
    options.session.onNotice((notice) => this.broadcast(notice));
    options.netplay?.on('status', (netplay) => this.broadcast({ type: 'netplay', netplay }));
  }

  static async listen(options: WebShellServerOptions): Promise<WebShellServer> {
    const server = new WebShellServer(options);
    await new Promise<void>((resolve, reject) => {
      server.http.once('error', reject);
      server.http.listen(options.port, options.listenAddress, () => {
        server.http.off('error', reject);
        resolve();
      });
    });
    const port = server.port;
    const everywhere = options.listenAddress === '0.0.0.0' || options.listenAddress === '::';
    server.access = { token: options.token, hosts: everywhere ? undefined : allowedHosts(options.listenAddress, port) };
    return server;
  }

  get port(): number {
    return (this.http.address() as AddressInfo).port;
  }

  // The address to print: the loopback name when listening on loopback or everywhere.
  url(): string {
    const address = this.options.listenAddress;
    const everywhere = address === '0.0.0.0' || address === '::';
    const host = everywhere || isLoopbackAddress(address) ? '127.0.0.1' : address.includes(':') ? `[${address}]` : address;
    return `http://${host}:${this.port}/?token=${encodeURIComponent(this.options.token)}`;
  }

  // Frames offered to the pages, written and replaced (newest frame wins), summed over the pages.
  frameCounts(): { offered: number; sent: number; replaced: number } {
    let offered = 0;
    let sent = 0;
    let replaced = 0;
    for (const s of this.senders) {
      offered += s.offered;
      sent += s.sent;
      replaced += s.replaced;
    }
    return { offered, sent, replaced };
  }

  async close(): Promise<void> {
    for (const ws of this.clients) ws.terminate();
    this.sockets.close();
    this.http.closeAllConnections();
    await new Promise<void>((resolve) => this.http.close(() => resolve()));
  }

  private refuse(request: IncomingMessage): string | undefined {
    const url = new URL(request.url ?? '/', 'http://placeholder');
    return refusal(this.access, {
      host: request.headers.host,
      origin: request.headers.origin,
      token: url.searchParams.get('token') ?? undefined,
    });
  }

  private onRequest(request: IncomingMessage, response: ServerResponse): void {
    const respond = (status: number, text: string): void => {
      response.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
      response.end(`${text}\n`);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return respond(405, 'Only GET is served.');
    const why = this.refuse(request);
    if (why !== undefined) return respond(403, `Refused: ${why}.`);
    const { pathname } = new URL(request.url ?? '/', 'http://placeholder');
    const headers = {
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
      'referrer-policy': 'no-referrer',
      'content-security-policy': "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'",
    };
    const page = STATIC_FILES.get(pathname);
    if (page !== undefined) {
      let body = readFileSync(path.join(this.pageDir, page.file));
      // The page's own files need the token too; the page is the one place that names them.
      if (page.file === 'index.html') body = Buffer.from(body.toString('utf8').replaceAll('{{TOKEN}}', encodeURIComponent(this.options.token)));
      response.writeHead(200, { ...headers, 'content-type': page.type });
      response.end(body);
      return;
    }
    const slot = /^\/slots\/(\d+)\/preview\.png$/.exec(pathname);
    const screenshot = /^\/screenshots\/([^/]+)$/.exec(pathname);
    let file: string | undefined;
    let disposition: string | undefined;
    if (slot !== null) {
      file = this.options.session.slotPreviewPath(Number(slot[1]));
    } else if (screenshot !== null) {
      const name = decodeURIComponent(screenshot[1]!);
      file = this.options.session.screenshotPath(name);
      disposition = `attachment; filename="${name}"`;
    }
    if (file === undefined) return respond(404, 'Not found.');
    let bytes: Buffer;
    try {
      bytes = readFileSync(file);
    } catch {
      return respond(404, 'Not found.');
    }
    response.writeHead(200, {
      ...headers,
      'content-type': 'image/png',
      ...(disposition !== undefined ? { 'content-disposition': disposition } : {}),
    });
    response.end(bytes);
  }

  private onSocket(ws: WebSocket): void {
    const session = this.options.session;
    const sender = new LatestFrameSender<RawFrame>(
      { send: (data, options, done) => ws.send(data, options, done) },
      (frame) =>
        encodeFrameMessage({
          width: frame.width,
          height: frame.height,
          frameIndex: frame.frameIndex,
          rgba: frame.rgba,
        }),
    );
    this.senders.add(sender);
    this.clients.add(ws);
    this.sendJson(ws, {
      type: 'hello',
      library: this.options.library.entries.map((e) => ({ name: e.name, title: e.title, platformId: e.platformId })),
      skipped: this.options.library.skipped,
      status: session.status(),
      netplay: this.options.netplay?.status() ?? null,
    });
    ws.on('message', (data, isBinary) => {
      if (isBinary) return this.sendJson(ws, { type: 'error', message: 'The page sent binary data the shell does not read.' });
      const parsed = parsePageMessage(data.toString());
      if (!parsed.ok) return this.sendJson(ws, { type: 'error', message: parsed.reason });
      void this.handle(ws, parsed.message);
    });
    ws.on('close', () => {
      sender.close();
      this.senders.delete(sender);
      this.clients.delete(ws);
      // A page that goes away while a key is down must not leave it held.
      session.releaseInput();
      if (this.clients.size === 0) session.lastPageClosed();
    });
  }

  private async handle(ws: WebSocket, message: PageMessage): Promise<void> {
    const session = this.options.session;
    switch (message.type) {
      case 'input':
        return session.setButtons(message.buttons);
      case 'pause':
        return session.pause();
      case 'resume':
        return session.resume();
      case 'speed':
        return session.setSpeed(message.value);
      case 'saveSlot':
        return session.saveSlot(message.slot);
      case 'loadSlot':
        return session.loadSlot(message.slot);
      case 'screenshot':
        return session.screenshot();
      case 'volume':
        return session.setVolume(message.value);
      case 'mute':
        return session.setMuted(message.muted);
      case 'netplayHost':
      case 'netplayJoin':
      case 'netplayPause':
      case 'netplayResume':
      case 'netplayStartNow':
      case 'netplayResync':
      case 'netplayLeave': {
        const netplay = this.options.netplay;
        if (netplay === undefined) return this.sendJson(ws, { type: 'error', message: 'Netplay is not available in this shell.' });
        if (message.type === 'netplayHost') return netplay.host(message.players);
        if (message.type === 'netplayJoin') return netplay.join(message.invitation);
        if (message.type === 'netplayPause') return netplay.requestPause();
        if (message.type === 'netplayResume') return netplay.requestResume();
        if (message.type === 'netplayStartNow') return netplay.startNow();
        if (message.type === 'netplayResync') return netplay.resync();
        return netplay.leave();
      }
      case 'loadRom': {
        const entry = this.options.library.find(message.name);
        if (entry === undefined) {
          return this.sendJson(ws, { type: 'error', message: `There is no game named "${message.name}" in the library.` });
        }
        return session.loadGame(entry);
      }
    }
  }

  private broadcast(notice: Notice | { type: 'netplay'; netplay: unknown }): void {
    for (const ws of this.clients) this.sendJson(ws, notice);
  }

  private sendJson(ws: WebSocket, value: unknown): void {
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(value));
  }
}
