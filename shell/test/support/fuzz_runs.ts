// One fuzz run against a running server, for the property-based tests and
// the long runs in bench/shell: a page's or a player's WebSocket sends what
// fast-check made, and the checks that must hold whatever it was.

import assert from 'node:assert/strict';

import type WebSocket from 'ws';

import { NetplayRelayServer } from '../../src/netplay/netplay_relay_server.js';
import { parseRelayMessage } from '../../src/netplay/relay_messages.js';
import { RelayTestPlayer } from '../netplay/support/relay_test_player.js';
import type { WireMessage } from './message_arbitraries.js';
import { PageClient } from './page_client.js';

export const FUZZ_TOKEN = 'f0'.repeat(16);
export const FUZZ_ROM = 'ab'.repeat(32);

const wire = (data: WireMessage): string | Buffer => (typeof data === 'string' ? data : Buffer.from(data));

/** Resolves once the server has taken every message sent before (its pong comes after them), or closed the socket. */
export function flushed(socket: WebSocket): Promise<void> {
  return new Promise((resolve) => {
    if (socket.readyState !== socket.OPEN) return resolve();
    const done = () => {
      socket.off('pong', done);
      socket.off('close', done);
      resolve();
    };
    socket.on('pong', done);
    socket.on('close', done);
    socket.ping();
  });
}

/** A page sends `messages`; the shell takes them all and keeps the page's socket. Resolves with the refusals the page was sent. */
export async function pageRun(origin: string, token: string, messages: WireMessage[]): Promise<string[]> {
  const page = await PageClient.open(origin, token);
  try {
    for (const data of messages) page.sendRaw(wire(data));
    await flushed(page.socket);
    assert.equal(page.closeCode, undefined, 'the shell closed the page\'s socket');
    await page.until(() => page.of('hello').length === 1, 'the greeting');
    return page.of('error').map((notice) => String(notice.message));
  } finally {
    page.close();
  }
}

export interface RelaySend {
  /** A player who joined (and plays, once started), or a connection that has not joined. */
  from: 'player' | 'newcomer';
  data: WireMessage;
}

/**
 * A fresh relay with two rightful players, in the lobby or playing; one of
 * them and a newcomer send `sends`. Whatever they sent: the other rightful
 * player keeps its connection and its pings, everything the relay sent fits
 * the relay's schema, and a rightful newcomer still gets an answer.
 */
export async function relayRun(phase: 'lobby' | 'playing', sends: RelaySend[]): Promise<{ stopped: string | undefined }> {
  const relay = await NetplayRelayServer.listen({ romSha256: FUZZ_ROM, coreId: 'mgba', token: FUZZ_TOKEN, pingIntervalMs: 50, joinTimeoutMs: 5000 });
  const port = relay.address.port;
  const good = { token: FUZZ_TOKEN, romSha256: FUZZ_ROM, coreId: 'mgba' };
  const connections: RelayTestPlayer[] = [];
  try {
    const rightful = await RelayTestPlayer.join(port, good);
    const fuzzer = await RelayTestPlayer.join(port, good);
    connections.push(rightful, fuzzer);
    for (const p of [rightful, fuzzer]) await p.until(() => p.of('welcome').length === 1, 'the welcome');
    if (phase === 'playing') {
      await relay.start({ minSamples: 1, waitMs: 2000 });
      for (const p of [rightful, fuzzer]) await p.until(() => p.of('start').length === 1, 'the start');
    }
    const newcomer = await RelayTestPlayer.connect(port, FUZZ_TOKEN);
    connections.push(newcomer);
    for (const send of sends) (send.from === 'player' ? fuzzer : newcomer).sendRaw(wire(send.data));
    await Promise.all([flushed(fuzzer.socket), flushed(newcomer.socket)]);

    const pings = rightful.of('ping').length;
    await rightful.until(() => rightful.of('ping').length > pings || rightful.closeCode !== undefined, 'a ping after the run');
    assert.equal(rightful.closeCode, undefined, 'the rightful player lost its connection');
    for (const p of connections) for (const m of p.received) parseRelayMessage(JSON.stringify(m));
    const stopped = rightful.of('stopped')[0]?.message;
    if (stopped !== undefined) assert.match(stopped, /^\S.*\.( You keep playing alone\.)?$/);

    const late = await RelayTestPlayer.join(port, good);
    connections.push(late);
    await late.until(() => late.of('welcome').length + late.of('refused').length === 1, 'an answer to a rightful join');
    return { stopped };
  } finally {
    for (const p of connections) p.close();
    await relay.close();
  }
}
