// The invitation a host hands to the other players: where the relay listens
// and the random token that admits a player, as one line to copy.

import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createReadStream } from 'node:fs';

const SCHEME = 'lumenkite-netplay:';

export interface Invitation { host: string; port: number; token: string }

export function newToken(): string {
  return randomBytes(16).toString('hex');
}

export function formatInvitation({ host, port, token }: Invitation): string {
  const shownHost = host.includes(':') ? `[${host}]` : host;
  return `${SCHEME}//${shownHost}:${port}/${token}`;
}

/** Reads an invitation line; throws a TypeError saying what is wrong with it. */
export function parseInvitation(line: string): Invitation {
  let url: URL;
  try {
    url = new URL(line.trim());
  } catch {
    throw new TypeError('This is not a netplay invitation.');
  }
  if (url.protocol !== SCHEME) throw new TypeError('This is not a netplay invitation.');
  const port = Number(url.port);
  const token = url.pathname.replace(/^\//, '');
  if (url.hostname === '' || !Number.isInteger(port) || port < 1 || port > 65535) throw new TypeError('The invitation names no host and port.');
  if (!/^[0-9a-f]{32,128}$/.test(token)) throw new TypeError('The invitation carries no valid token.');
  return { host: url.hostname.replace(/^\[(.*)\]$/, '$1'), port, token };
}

/**
 * The URL a player's shell connects to: the token is its path, so the relay
 * refuses a connection without it before the WebSocket opens. `via` is
 * another address to reach the relay through (a proxy in tests).
 */
export function relayUrl({ host, port, token }: Invitation, via?: { host: string; port: number }): string {
  const to = via ?? { host, port };
  return `ws://${to.host.includes(':') ? `[${to.host}]` : to.host}:${to.port}/${token}`;
}

/** The token of a relay request target ("/TOKEN"), or undefined when it carries none. */
export function tokenOfRelayTarget(target: string | undefined): string | undefined {
  return target === undefined ? undefined : /^\/([0-9a-f]{32,128})$/.exec(target)?.[1];
}

/** Compares tokens in a time that tells nothing about where they differ. */
export function tokensMatch(expected: string, given: string): boolean {
  const digest = (text: string) => createHash('sha256').update(text).digest();
  return timingSafeEqual(digest(expected), digest(given)) && expected === given;
}

/** SHA-256 of a ROM file, as 64 lower-case hexadecimal characters. */
export function romDigest(filePath: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(filePath)
      .on('data', (chunk) => hash.update(chunk))
      .on('error', reject)
      .on('end', () => resolve(hash.digest('hex')));
  });
}

/** Reads `ADDR:PORT` (IPv6 in brackets) as given to --listen. */
export function parseListenAddress(value: string): { host: string; port: number } {
  const match = /^(?:\[([^\]]+)\]|([^:]+)):(\d{1,5})$/.exec(value);
  const port = match ? Number(match[3]) : NaN;
  if (!match || port > 65535) throw new TypeError(`--listen wants ADDR:PORT, not ${JSON.stringify(value)}.`);
  return { host: match[1] ?? match[2], port };
}
