// The web shell's HTTP and WebSocket server. Every request needs this start's
// token and a Host (and, from browsers, an Origin) of this server; the page's
// static files come from a fixed list, slot previews and screenshots from the
// session's own records, so no path from a request ever reaches the file
// system. It faces a network: every socket has an error handler from the
// moment the server sees it, the request target is read in one function that
// cannot throw, and whatever a client sends costs that client a refusal or
// its connection, never the process.
//
// Every page open on this shell controls the one game: the buttons held on
// all pages are merged, and a pause, a save or a load from one shows on all.
// Each page is told how many pages are open.
import { readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer, type WebSocket } from 'ws';
import { frameMessageFor } from './frame_message.js';
import type { GameSession, Notice } from './game_session.js';
import { LatestFrameSender } from './latest_frame_sender.js';
import { parsePageMessage, type PageButtonId, type PageMessage } from './page_messages.js';
import { parseRequestTarget, type RequestTarget } from './request_target.js';
import { refuseUpgrade } from '../net/refuse_upgrade.js';
import type { RomLibrary } from './rom_library.js';
import type { WebNetplay } from './web_netplay.js';
import { allowedHosts, isLoopbackAddress, refusal, type AccessCheck } from './security.js';

// shell/web, next to dist/ in the package.
export const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');

const STATIC_FILES: ReadonlyMap<string, { file: string; type: string }> = new Map([
  ['/', { file: 'index.html', type: 'text/html; charset=utf-8' }],
  ['/app.js', { file: 'app.js', type: 'text/javascript; charset=utf-8' }],
  ['/picture_latency.js', { file: 'picture_latency.js', type: 'text/javascript; charset=utf-8' }],
  ['/touch_controls.js', { file: 'touch_controls.js', type: 'text/javascript; charset=utf-8' }],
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
  private readonly senders = new Set<LatestFrameSender<Buffer>>();
  // Every open page with the buttons it holds.
  private readonly clients = new Map<WebSocket, readonly PageButtonId[]>();
  private access: AccessCheck;
  private readonly pageDir: string;

  private constructor(private readonly options: WebShellServerOptions) {
    this.pageDir = options.pageDir ?? PAGE_DIR;
    this.access = { token: options.token, hosts: new Set() };
    this.http = createServer((request, response) => this.onRequest(request, response));
    // Once listening, a failed accept (out of descriptors) is reported here;
    // the server goes on accepting when it can.
    this.http.on('error', () => {});
    this.sockets = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 });
    this.sockets.on('error', () => {});
    this.http.on('upgrade', (request: IncomingMessage, socket: Duplex, head: Buffer) => {
      // The HTTP server drops its own error handler at an upgrade: a client
      // that resets now must cost only its socket.
      socket.on('error', () => socket.destroy());
      const target = parseRequestTarget(request.url);
      const status = target === undefined ? 400 : target.path !== '/ws' ? 404 : this.refuse(request, target) !== undefined ? 403 : undefined;
      if (status !== undefined) return refuseUpgrade(socket, status);
      this.sockets.handleUpgrade(request, socket, head, (ws) => this.onSocket(ws));
    });
    options.session.onFrame((frame) => {
      if (this.senders.size === 0) return;
      // One message, the same bytes for every page.
      const message = frameMessageFor(frame);
      for (const sender of this.senders) sender.offer(message);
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
    for (const ws of this.clients.keys()) ws.terminate();
    this.sockets.close();
    this.http.closeAllConnections();
    await new Promise<void>((resolve) => this.http.close(() => resolve()));
  }

  private refuse(request: IncomingMessage, target: RequestTarget): string | undefined {
    return refusal(this.access, { host: request.headers.host, origin: request.headers.origin, token: target.token });
  }

  private onRequest(request: IncomingMessage, response: ServerResponse): void {
    const respond = (status: number, text: string): void => {
      response.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
      response.end(`${text}\n`);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return respond(405, 'Only GET is served.');
    const target = parseRequestTarget(request.url);
    if (target === undefined) return respond(400, 'Bad request target.');
    const why = this.refuse(request, target);
    if (why !== undefined) return respond(403, `Refused: ${why}.`);
    const pathname = target.path;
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
    const screenshot = /^\/screenshots\/[^/]+$/.test(pathname) ? target.segments[1]! : null;
    let file: string | undefined;
    let disposition: string | undefined;
    if (slot !== null) {
      file = this.options.session.slotPreviewPath(Number(slot[1]));
    } else if (screenshot !== null) {
      // Only names the session gave out are found, so the header stays plain.
      file = this.options.session.screenshotPath(screenshot);
      disposition = `attachment; filename="${screenshot}"`;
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
    // A frame that breaks the protocol (too large, bad UTF-8, unmasked, a
    // reserved opcode or bit) makes ws close this socket with the fitting
    // code and report it here; 'close' below cleans up.
    ws.on('error', () => {});
    const session = this.options.session;
    const sender = new LatestFrameSender<Buffer>(
      { send: (data, options, done) => ws.send(data, options, done) },
      (message) => message,
    );
    this.senders.add(sender);
    this.clients.set(ws, []);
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
      this.handle(ws, parsed.message).catch((error: unknown) => this.sendJson(ws, { type: 'error', message: String((error as Error)?.message ?? error) }));
    });
    ws.on('close', () => {
      sender.close();
      this.senders.delete(sender);
      this.clients.delete(ws);
      // A page that goes away while a key is down must not leave it held;
      // what the other pages hold stays down.
      this.applyHeldButtons();
      this.announcePages();
      if (this.clients.size === 0) this.options.session.lastPageClosed();
    });
    this.announcePages();
  }

  private applyHeldButtons(): void {
    const held = new Set<PageButtonId>();
    for (const buttons of this.clients.values()) for (const button of buttons) held.add(button);
    if (held.size === 0) this.options.session.releaseInput();
    else this.options.session.setButtons([...held]);
  }

  private announcePages(): void {
    this.broadcast({ type: 'pages', count: this.clients.size });
  }

  private async handle(ws: WebSocket, message: PageMessage): Promise<void> {
    const session = this.options.session;
    switch (message.type) {
      case 'input':
        this.clients.set(ws, message.buttons);
        return this.applyHeldButtons();
      case 'pause':
        return session.pause();
      case 'resume':
        return session.resume();
      case 'speed':
        return session.setSpeed(message.value);
      case 'runAhead':
        return session.setRunAhead(message.frames);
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

  private broadcast(notice: Notice | { type: 'netplay'; netplay: unknown } | { type: 'pages'; count: number }): void {
    for (const ws of this.clients.keys()) this.sendJson(ws, notice);
  }

  private sendJson(ws: WebSocket, value: unknown): void {
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(value));
  }
}
