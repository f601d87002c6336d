// Ctrl+C in the terminal that runs the web shell goes to the whole foreground
// process group. The runner runs in a group of its own, so it is the shell
// that stops it: the game is saved automatically, and the terminal is not
// told that the runner died and could not be started again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const runner = process.env.LK_RUNNER_BINARY;
const fixtureCores = process.env.LK_FIXTURE_CORES_DIR;
const testCore = fixtureCores === undefined ? undefined : path.join(fixtureCores, 'lk_test_core_libretro.so');
const skip = runner && testCore && existsSync(testCore) ? false : 'LK_RUNNER_BINARY and LK_FIXTURE_CORES_DIR are not set (scripts/test-shell.sh sets them)';
const MAIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/web/main.js');

describe('Ctrl+C in the terminal', { skip, timeout: 120_000 }, () => {
  const base = mkdtempSync(path.join(os.tmpdir(), 'lk-ctrl-c-'));
  after(() => rmSync(base, { recursive: true, force: true }));

  test('stops the shell, which saves the game and closes the runner, and says nothing about a dead runner', async () => {
    const library = path.join(base, 'library');
    const cores = path.join(base, 'cores');
    const state = path.join(base, 'state');
    mkdirSync(library);
    mkdirSync(cores);
    symlinkSync(testCore!, path.join(cores, 'genesis_plus_gx_libretro.so'));
    writeFileSync(path.join(library, 'game.md'), 'audio=none\n');
    // A process group of its own, as a terminal gives the command it runs.
    const shell = spawn(process.execPath, [MAIN, library, '--port', '0', '--runner', runner!, '--cores', cores, '--audio-sink', 'null', '--state-dir', state], {
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    let stderr = '';
    shell.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    shell.stdout.resume();
    const exited = new Promise<number | null>((resolve) => shell.once('exit', (code) => resolve(code)));
    try {
      // The game has started when its slot folder exists (the runner wrote its save directory first).
      const saves = path.join(state, 'saves');
      for (let i = 0; i < 600 && !existsSync(saves); i++) await sleep(50);
      assert.ok(existsSync(saves), `the game never started: ${stderr}`);
      await sleep(1000);
      process.kill(-shell.pid!, 'SIGINT');
      assert.equal(await exited, 0, stderr);
    } finally {
      if (shell.exitCode === null) process.kill(-shell.pid!, 'SIGKILL');
    }
    assert.equal(stderr, '');
    assert.ok(existsSync(path.join(state, 'slots', 'game.md', 'auto.state')), 'saved when the shell stopped');
  });
});
