// The netplay relay's command line, as a host starts it, against strangers
// and broken clients: upgrades without the token, WebSocket frames that break
// the protocol on waiting connections and on players, connections reset in
// the middle of a handshake, and 500 strangers holding connections while the
// rightful players join and play. After each table the process is alive and
// a rightful player still gets in.

import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import type { Socket } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { parseInvitation, romDigest, type Invitation } from '../../src/netplay/invitation.js';
import { FRAME_FAULTS, RawWebSocket, frame, holdOpen, rawExchange, resetAfterWriting, upgradeRequest } from '../support/raw_sockets.js';
import { RelayTestPlayer } from './support/relay_test_player.js';

const MAIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/netplay/main.js');
const TEN = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];

describe('the relay against hostile clients', { timeout: 120_000 }, () => {
  let dir: string;
  let relay: ChildProcess;
  let output = '';
  let invitation: Invitation;
  let host: string;
  let join: { token: string; romSha256: string; coreId: string };

  const alive = (what: string): void => {
    assert.deepEqual([relay.exitCode, relay.signalCode], [null, null], `the relay ended after ${what}:\n${output}`);
  };
  // A rightful player is let in, then leaves again (the lobby stays as it was).
  const admitsAPlayer = async (what: string): Promise<void> => {
    alive(what);
    const player = await RelayTestPlayer.join(invitation.port, join);
    await player.until(() => player.of('welcome').length === 1, `a welcome after ${what}`);
    player.close();
    await player.closed();
  };

  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'lk-relay-hostile-'));
    const rom = path.join(dir, 'game.gba');
    writeFileSync(rom, 'not really a game, but every player has the same bytes');
    relay = spawn(process.execPath, [MAIN, '--rom', rom, '--core', 'mgba', '--players', '2'], { stdio: ['ignore', 'pipe', 'pipe'] });
    relay.stderr!.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const line = await new Promise<string>((resolve, reject) => {
      relay.stdout!.on('data', (chunk: Buffer) => {
        output += chunk.toString();
        const found = /lumenkite-netplay:\S+/.exec(output);
        if (found !== null) resolve(found[0]);
      });
      relay.once('exit', (code) => reject(new Error(`the relay exited with ${code}:\n${output}`)));
    });
    invitation = parseInvitation(line);
    host = `127.0.0.1:${invitation.port}`;
    join = { token: invitation.token, romSha256: await romDigest(rom), coreId: 'mgba' };
  });

  after(() => {
    if (relay.exitCode === null) relay.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });

  test('refuses an upgrade without the token before the WebSocket opens', async () => {
    const cases: Array<[string, string, number]> = [
      ['no token', upgradeRequest('/', host), 403],
      ['a wrong token', upgradeRequest(`/${'e'.repeat(32)}`, host), 403],
      ['the token with a character more', upgradeRequest(`/${invitation.token}0`, host), 403],
      ['the token in the query', upgradeRequest(`/?token=${invitation.token}`, host), 403],
      ['a network-path target', upgradeRequest('//:99999/', host), 403],
      ['an absolute target that does not parse', upgradeRequest('http://[', host), 403],
      ['plain HTTP with the token', `GET /${invitation.token} HTTP/1.1\r\nHost: ${host}\r\n\r\n`, 426],
      ['a header too large', `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Big: ${'a'.repeat(20_000)}\r\n\r\n`, 431],
      ['a TLS hello', '\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03', 400],
    ];
    for (const [what, request, status] of cases) {
      assert.equal((await rawExchange(invitation.port, request)).status, status, what);
    }
    await admitsAPlayer('the refusals');
  });

  test('a WebSocket protocol error costs only its connection, waiting or joined', async () => {
    for (const fault of FRAME_FAULTS) {
      const waiting = await RawWebSocket.open(invitation.port, `/${invitation.token}`, host);
      waiting.send(fault.bytes());
      await waiting.untilClosed();
      assert.ok(fault.closeCodes.includes(waiting.closeCode() ?? 0), `${fault.what} while waiting: closed with ${waiting.closeCode()}`);

      const player = await RawWebSocket.open(invitation.port, `/${invitation.token}`, host);
      player.send(frame({ opcode: 0x1, payload: Buffer.from(JSON.stringify({ type: 'join', name: 'raw', ...join })) }));
      const welcomed = () => Buffer.concat(player.received).includes('"welcome"');
      for (let i = 0; i < 200 && !welcomed(); i += 1) await new Promise((r) => setTimeout(r, 10));
      assert.ok(welcomed(), `${fault.what}: the raw player was welcomed`);
      player.send(fault.bytes());
      await player.untilClosed();
      alive(fault.what);
    }
    await admitsAPlayer('the frame faults');
  });

  test('connections reset (SO_LINGER 0) during the handshake cost nothing', async () => {
    const requests = [upgradeRequest('/', host), upgradeRequest(`/${invitation.token}`, host), upgradeRequest(`/${invitation.token}`, host).slice(0, 30)];
    for (let round = 0; round < 40; round += 1) {
      await Promise.all(requests.map((request) => resetAfterWriting(invitation.port, request)));
    }
    await admitsAPlayer('the resets');
  });

  test('connections with the token that do not join wait 16 at most; a player gets in once they go', async () => {
    const waiting: RawWebSocket[] = [];
    for (let i = 0; i < 16; i += 1) waiting.push(await RawWebSocket.open(invitation.port, `/${invitation.token}`, host));
    assert.equal((await rawExchange(invitation.port, upgradeRequest(`/${invitation.token}`, host))).status, 503);
    // A malformed frame on a waiting connection while the lobby is full.
    waiting[0]!.send(frame({ opcode: 0x2, claimedLength: 100 * 1024 * 1024, payload: Buffer.alloc(8) }));
    await waiting[0]!.untilClosed();
    for (const socket of waiting) socket.destroy();
    await new Promise((r) => setTimeout(r, 100));
    await admitsAPlayer('the full lobby');
  });

  test('500 strangers holding connections take no player\'s place: the rightful players join and play', async () => {
    const strangers: Socket[] = [];
    for (let i = 0; i < 500; i += 1) {
      const kind = i % 3;
      // Silent TCP, a request cut off in its headers, an upgrade with a wrong token left open.
      strangers.push(await holdOpen(invitation.port, kind === 0 ? '' : kind === 1 ? `GET /${invitation.token} HTTP/1.1\r\nHost: ` : upgradeRequest(`/${'a'.repeat(32)}`, host)));
    }
    const players = [await RelayTestPlayer.join(invitation.port, join), await RelayTestPlayer.join(invitation.port, join)];
    for (const p of players) await p.until(() => p.of('start').length === 1, 'the start');
    players[0]!.send({ type: 'input', frame: 0, payload: TEN });
    await players[1]!.until(() => players[1]!.of('input').length === 1, 'the other player\'s input');
    for (const socket of strangers) socket.destroy();

    // A player's frame fault during play ends netplay for the other with the
    // reason, and the host's command line ends as it does when netplay ends.
    const exited = new Promise<number | null>((resolve) => relay.once('exit', (code) => resolve(code)));
    players[0]!.sendRaw('x'.repeat(70_000));
    await players[1]!.until(() => players[1]!.of('stopped').length === 1, 'netplay stopped');
    assert.match(players[1]!.of('stopped')[0]!.message, /Player 1 \(tester\) sent a message larger than 65536 bytes and was disconnected/);
    assert.equal(await exited, 0, output);
  });
});
