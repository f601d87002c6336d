// The hosting command line: refuses bad options, prints an invitation that
// admits a player, starts netplay once the players are in, and ends when
// netplay ends.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { parseInvitation } from '../../src/netplay/invitation.js';
import { makeTempDir } from '../protocol/support/runner_harness.js';
import { RelayTestPlayer } from './support/relay_test_player.js';
import { romDigest } from '../../src/netplay/invitation.js';

const MAIN = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'netplay', 'main.js');

describe('netplay host command', () => {
  test('refuses options it cannot use, saying which', () => {
    const dir = makeTempDir('netplay-host-options');
    try {
      const rom = join(dir.path, 'game.gba');
      writeFileSync(rom, 'rom');
      const cases: Array<[string[], RegExp]> = [
        [['--core', 'mgba'], /--rom FILE is required/],
        [['--rom', rom], /--core CORE-ID is required/],
        [['--rom', rom, '--core', 'mgba', '--players', '5'], /--players is 1 to 4/],
        [['--rom', rom, '--core', 'mgba', '--listen', '7000'], /--listen wants ADDR:PORT/],
        [['--rom', join(dir.path, 'missing.gba'), '--core', 'mgba'], /cannot read/],
      ];
      for (const [args, message] of cases) {
        const run = spawnSync(process.execPath, [MAIN, ...args], { encoding: 'utf8', timeout: 20_000 });
        assert.equal(run.status, 2, args.join(' '));
        assert.match(run.stderr, message, args.join(' '));
      }
    } finally {
      dir.remove();
    }
  });

  test('the printed invitation admits a player with the ROM; netplay starts, and ends when the player leaves', async () => {
    const dir = makeTempDir('netplay-host');
    const rom = join(dir.path, 'game.gba');
    writeFileSync(rom, 'the same ROM');
    const host = spawn(process.execPath, [MAIN, '--rom', rom, '--core', 'mgba', '--players', '1', '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    host.stdout.on('data', (chunk) => (out += chunk));
    const exited = new Promise<number | null>((resolve) => host.on('exit', resolve));
    try {
      const line = await new Promise<string>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no invitation in ${JSON.stringify(out)}`)), 20_000);
        host.stdout.on('data', () => {
          const match = /Invitation[^:]*: (\S+)/.exec(out);
          if (match) {
            clearTimeout(timer);
            resolve(match[1]);
          }
        });
      });
      const invitation = parseInvitation(line);
      assert.equal(invitation.host, '127.0.0.1');
      const player = await RelayTestPlayer.join(invitation.port, { token: invitation.token, romSha256: await romDigest(rom), coreId: 'mgba' });
      await player.until(() => player.of('start').length === 1, 'netplay to start');
      assert.equal(player.of('start')[0].playerCount, 1);
      player.close();
      assert.equal(await exited, 0);
      assert.match(out, /Netplay started with an input delay of 1 frame/);
      assert.match(out, /Player 1 \(tester\) left; netplay stopped/);
    } finally {
      host.kill();
      dir.remove();
    }
  });
});
