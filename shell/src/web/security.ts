// Who may drive the runner through the web shell: whoever holds the random
// token of this start (it is in the printed URL), from a page this server
// served. The token keeps out other local users and pages that guess the
// port; the Origin check keeps out other web pages the player has open, which
// could otherwise open a WebSocket to a loopback port.
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { isIP } from 'node:net';

export function newAccessToken(): string {
  return randomBytes(24).toString('base64url');
}

export function tokenMatches(expected: string, given: unknown): boolean {
  if (typeof given !== 'string') return false;
  const a = Buffer.from(expected, 'utf8');
  const b = Buffer.from(given, 'utf8');
  return a.length === b.length && timingSafeEqual(a, b);
}

export function isLoopbackAddress(address: string): boolean {
  const bare = address.replace(/^\[|\]$/g, '');
  if (bare === 'localhost') return true;
  if (isIP(bare) === 4) return bare.startsWith('127.');
  if (isIP(bare) === 6) return bare === '::1' || /^::ffff:127\./i.test(bare);
  return false;
}

// The host names a request may carry in its Host header: the loopback names
// on the listening port, plus the listen address itself when it is not
// loopback. Checking Host defeats DNS rebinding (a foreign name resolving to
// 127.0.0.1 would bring a foreign Host along).
export function allowedHosts(listenAddress: string, port: number): Set<string> {
  const hosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`, `[::1]:${port}`]);
  if (!isLoopbackAddress(listenAddress) && listenAddress !== '0.0.0.0' && listenAddress !== '::') {
    hosts.add(isIP(listenAddress) === 6 ? `[${listenAddress}]:${port}` : `${listenAddress}:${port}`);
  }
  return hosts;
}

export interface AccessCheck {
  token: string;
  // undefined: any Host is accepted (the server listens on every interface
  // and cannot know the names it is reached by); the Origin must still match it.
  hosts: Set<string> | undefined;
}

// Why a request is refused, or undefined when it may go on. `origin` is the
// Origin header (browsers always send it on WebSocket handshakes; its absence
// means a non-browser client, which the token alone admits).
export function refusal(
  check: AccessCheck,
  request: { host?: string | undefined; origin?: string | undefined; token?: unknown },
): string | undefined {
  const host = request.host?.toLowerCase();
  if (host === undefined || (check.hosts !== undefined && !check.hosts.has(host))) {
    return 'unknown host';
  }
  if (request.origin !== undefined && request.origin.toLowerCase() !== `http://${host}`) {
    return 'foreign origin';
  }
  if (!tokenMatches(check.token, request.token)) return 'wrong or missing token';
  return undefined;
}
