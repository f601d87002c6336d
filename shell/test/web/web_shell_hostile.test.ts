// The web shell's command line as play.sh starts it, playing our test ROM on
// mgba, against clients that break the rules: request targets it cannot
// read, WebSocket frames that break the protocol, connections reset in the
// middle of a handshake, and the relay a page hosts attacked the same way.
// After each table the process is alive and its rightful page still plays.
// Also: two pages on one shell are two controllers of the one game, and a
// hosted relay's silent player is shown on the host's page.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { parseInvitation, romDigest } from '../../src/netplay/invitation.js';
import { RelayTestPlayer } from '../netplay/support/relay_test_player.js';
import { PageClient } from '../support/page_client.js';
import { FRAME_FAULTS, RawWebSocket, rawExchange, resetAfterWriting, upgradeRequest } from '../support/raw_sockets.js';
import { startShell, type RunningShell } from './browser_support.js';

const runner = process.env.LK_RUNNER_BINARY;
const rom = process.env.LK_TEST_ROM;
const cores = process.env.LK_TEST_CORES_DIR;
const skip = runner && rom && cores ? false : 'LK_RUNNER_BINARY, LK_TEST_ROM and LK_TEST_CORES_DIR are not set (scripts/test-shell.sh sets them)';

describe('the web shell against hostile clients', { skip, timeout: 300_000 }, () => {
  let base: string;
  let shell: RunningShell;
  let port: number;
  let host: string;
  let token: string;
  let page: PageClient;

  // The process lives, serves its page, and a page connecting now is greeted and gets frames.
  const stillServes = async (what: string): Promise<void> => {
    assert.deepEqual([shell.process.exitCode, shell.process.signalCode], [null, null], `the shell ended after ${what}:\n${shell.stderr()}`);
    assert.equal((await fetch(shell.url)).status, 200, what);
    const fresh = await PageClient.open(shell.origin, token);
    await fresh.until(() => fresh.of('hello').length === 1, `a greeting after ${what}`);
    await fresh.framesFlow();
    fresh.close();
  };

  before(async () => {
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-hostile-'));
    mkdirSync(path.join(base, 'library'));
    copyFileSync(rom!, path.join(base, 'library', 'test.gba'));
    shell = await startShell(path.join(base, 'library'), ['--runner', runner!, '--cores', cores!, '--audio-sink', 'null', '--state-dir', path.join(base, 'state')]);
    port = Number(new URL(shell.origin).port);
    host = `127.0.0.1:${port}`;
    token = shell.token;
    page = await PageClient.open(shell.origin, token);
    await page.framesFlow();
  });

  after(async () => {
    page?.close();
    await shell?.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  test('request targets and requests it cannot read are refused, with or without the token', async () => {
    const t = encodeURIComponent(token);
    const get = (target: string): string => `GET ${target} HTTP/1.1\r\nHost: ${host}\r\n\r\n`;
    const cases: Array<[string, string, number]> = [
      ['a network-path target', get('//'), 400],
      ['a network path with a port out of range', get('//:99999/'), 400],
      ['an absolute target that does not parse', get('http://['), 400],
      ['an absolute target to this very server', get(`http://${host}/?token=${t}`), 400],
      ['the asterisk target', get('*'), 400],
      ['a lone percent sign', get('/%'), 400],
      ['a truncated percent escape with the token', get(`/screenshots/%E0%A4%A?token=${t}`), 400],
      ['a percent escape that is no UTF-8', get(`/screenshots/%FF?token=${t}`), 400],
      ['a target longer than any page asks for', get(`/${'a'.repeat(5000)}?token=${t}`), 400],
      ['a broken escape in the token', get('/?token=%E0%A4%A'), 403],
      ['the token with a broken escape after it', get(`/?token=${t}%`), 403],
      ['a slot number beyond any slot', get(`/slots/99999999999999999999/preview.png?token=${t}`), 404],
      ['encoded dot segments', get(`/screenshots/..%2f..%2f..%2fetc%2fpasswd?token=${t}`), 404],
      ['a control character in the target', get('/\x01'), 400],
      ['a header too large', `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Big: ${'a'.repeat(20_000)}\r\n\r\n`, 431],
      ['a negative Content-Length', `GET / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: -1\r\n\r\n`, 400],
      ['both Content-Length and chunked', `GET / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n`, 400],
      ['a TLS hello', '\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03', 400],
      ['no Host header', `GET /?token=${t} HTTP/1.1\r\n\r\n`, 400],
      // The same targets on a WebSocket upgrade.
      ['an upgrade to a network path', upgradeRequest('//', host), 400],
      ['an upgrade to a port out of range', upgradeRequest('//:99999/', host), 400],
      ['an upgrade to an absolute target that does not parse', upgradeRequest('http://[', host), 400],
      ['an upgrade with a lone percent sign', upgradeRequest(`/ws%?token=${t}`, host), 400],
      ['an upgrade with a broken escape in the token', upgradeRequest('/ws?token=%E0%A4%A', host), 403],
      ['an upgrade without the token', upgradeRequest('/ws', host), 403],
      ['an upgrade from a foreign page', upgradeRequest(`/ws?token=${t}`, host, ['Origin: http://evil.example']), 403],
      ['an upgrade elsewhere than the page socket', upgradeRequest(`/app.js?token=${t}`, host), 404],
    ];
    for (const [what, request, status] of cases) {
      const answer = await rawExchange(port, request);
      assert.equal(answer.status, status, `${what}: ${answer.bytes.toString('latin1').split('\r\n')[0]}`);
    }
    await stillServes('the request table');
  });

  test('a WebSocket protocol error on a page socket closes that socket with its code, and nothing else', async () => {
    for (const fault of FRAME_FAULTS) {
      const socket = await RawWebSocket.open(port, `/ws?token=${encodeURIComponent(token)}`, host);
      socket.send(fault.bytes());
      await socket.untilClosed();
      assert.ok(fault.closeCodes.includes(socket.closeCode() ?? 0), `${fault.what}: closed with ${socket.closeCode()}`);
    }
    // Binary data the shell does not read is refused in words; the socket stays.
    const other = await PageClient.open(shell.origin, token);
    other.sendRaw(Buffer.from([1, 2, 3]));
    await other.until(() => other.of('error').length === 1, 'the refusal of binary data');
    assert.match(String(other.of('error')[0]!.message), /binary data/);
    other.close();
    // The page open all along still gets frames.
    await page.framesFlow();
    await stillServes('the frame faults');
  });

  test('connections reset (SO_LINGER 0) right after an upgrade or a request cost nothing', async () => {
    const t = encodeURIComponent(token);
    const requests = [
      upgradeRequest('/ws', host),
      upgradeRequest(`/ws?token=${t}`, host),
      upgradeRequest('//:99999/', host),
      upgradeRequest(`/ws?token=${t}`, host).slice(0, 40),
      `GET /?token=${t} HTTP/1.1\r\nHost: ${host}\r\n\r\n`,
    ];
    for (let round = 0; round < 30; round += 1) {
      await Promise.all(requests.map((request) => resetAfterWriting(port, request)));
    }
    await stillServes('the resets');
  });

  test('two pages are two controllers of one game: their buttons add up, and each is told how many pages there are', async () => {
    const other = await PageClient.open(shell.origin, token);
    await other.until(() => other.of('pages').at(-1)?.count === 2, 'the page count');
    await page.until(() => page.of('pages').at(-1)?.count === 2, 'the page count on the first page');
    page.send({ type: 'input', buttons: ['a'] });
    await page.until(() => page.rectangle() === 'green', 'A held');
    // B on the other page does not let go of the first page's A.
    other.send({ type: 'input', buttons: ['b'] });
    other.send({ type: 'input', buttons: [] });
    const framesBefore = page.frames;
    await page.until(() => page.frames >= framesBefore + 30, 'half a second of frames');
    assert.equal(page.rectangle(), 'green', 'still green while the first page holds A');
    // The other page goes away: the first page's A stays down.
    other.send({ type: 'input', buttons: ['a', 'b'] });
    other.close();
    await page.until(() => page.of('pages').at(-1)?.count === 1, 'the page count after the other left');
    const framesAfter = page.frames;
    await page.until(() => page.frames >= framesAfter + 30, 'half a second of frames');
    assert.equal(page.rectangle(), 'green');
    page.send({ type: 'input', buttons: [] });
    await page.until(() => page.rectangle() === 'red', 'A let go');
  });

  test('the relay a page hosts survives its own table of faults inside the shell process', async () => {
    page.send({ type: 'netplayHost', players: 3 });
    await page.until(() => typeof (page.of('netplay').at(-1)?.netplay as { invitation?: unknown } | undefined)?.invitation === 'string', 'the invitation');
    const invitation = parseInvitation((page.of('netplay').at(-1)!.netplay as { invitation: string }).invitation);
    const relayHost = `127.0.0.1:${invitation.port}`;
    const t = invitation.token;
    const answers: Array<[string, string, number]> = [
      ['no token', upgradeRequest('/', relayHost), 403],
      ['a wrong token', upgradeRequest(`/${'e'.repeat(32)}`, relayHost), 403],
      ['an unparsable target', upgradeRequest('http://[', relayHost), 403],
      ['plain HTTP', `GET /${t} HTTP/1.1\r\nHost: ${relayHost}\r\n\r\n`, 426],
    ];
    for (const [what, request, status] of answers) {
      assert.equal((await rawExchange(invitation.port, request)).status, status, what);
    }
    for (const fault of FRAME_FAULTS) {
      const socket = await RawWebSocket.open(invitation.port, `/${t}`, relayHost);
      socket.send(fault.bytes());
      await socket.untilClosed();
    }
    for (let round = 0; round < 20; round += 1) {
      await Promise.all([upgradeRequest('/', relayHost), upgradeRequest(`/${t}`, relayHost)].map((r) => resetAfterWriting(invitation.port, r)));
    }
    // A rightful player still gets in (the host's own player is the first).
    const digest = await romDigest(rom!);
    const player = await RelayTestPlayer.join(invitation.port, { token: t, romSha256: digest, coreId: 'mgba' });
    await player.until(() => player.of('welcome').length === 1, 'the welcome');
    assert.equal(player.of('welcome')[0]!.playerIndex, 1);
    // A player who goes quiet is shown to the host's page, and so is its return.
    const notice = () => (page.of('netplay').at(-1)!.netplay as { notice: string | null }).notice ?? '';
    player.silent = true;
    await page.until(() => notice().startsWith('Waiting for Player 2 (tester): nothing heard for 3 s.'), 'the silent player shown');
    player.silent = false;
    await page.until(() => notice() === 'Player 2 (tester) is back.', 'the player back');
    player.close();
    page.send({ type: 'netplayLeave' });
    await page.until(() => (page.of('netplay').at(-1)?.netplay as { message?: unknown }).message !== null, 'netplay left');
    page.send({ type: 'resume' });
    await stillServes('the faults at the hosted relay');
  });
});
