// Property-based fuzzing of what pages and players send, against running
// servers: the web shell's command line playing our ROM on mgba, and relays
// with two rightful players each. Short runs here; bench/shell/fuzz.sh runs
// long ones. FUZZ_SEED repeats a run.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import fc from 'fast-check';

import { FUZZ_ROM, FUZZ_TOKEN, pageRun, relayRun } from './support/fuzz_runs.js';
import { pageMessage, relayMessage } from './support/message_arbitraries.js';
import { PageClient } from './support/page_client.js';
import { startShell } from './web/browser_support.js';

const seed = process.env.FUZZ_SEED === undefined ? undefined : Number(process.env.FUZZ_SEED);
const runner = process.env.LK_RUNNER_BINARY;
const rom = process.env.LK_TEST_ROM;
const cores = process.env.LK_TEST_CORES_DIR;
const skip = runner && rom && cores ? false : 'LK_RUNNER_BINARY, LK_TEST_ROM and LK_TEST_CORES_DIR are not set (scripts/test-shell.sh sets them)';

describe('fuzzing', { timeout: 300_000 }, () => {
  test('whatever players send, the relay keeps the rightful players and speaks its own protocol', async () => {
    const sends = fc.array(fc.record({ from: fc.constantFrom('player' as const, 'newcomer' as const), data: relayMessage(FUZZ_TOKEN, FUZZ_ROM) }), { minLength: 1, maxLength: 25 });
    await fc.assert(fc.asyncProperty(fc.constantFrom('lobby' as const, 'playing' as const), sends, (phase, list) => relayRun(phase, list).then(() => {})), { numRuns: 30, seed });
  });

  test('whatever a page sends, the web shell keeps serving its pages', { skip }, async () => {
    const base = mkdtempSync(path.join(os.tmpdir(), 'lk-fuzz-'));
    mkdirSync(path.join(base, 'library'));
    copyFileSync(rom!, path.join(base, 'library', 'test.gba'));
    const shell = await startShell(path.join(base, 'library'), ['--runner', runner!, '--cores', cores!, '--audio-sink', 'null', '--state-dir', path.join(base, 'state')]);
    try {
      await fc.assert(
        fc.asyncProperty(fc.array(pageMessage(), { minLength: 1, maxLength: 12 }), async (messages) => {
          const refusals = await pageRun(shell.origin, shell.token, messages);
          for (const refusal of refusals) assert.match(refusal, /^\S.*[.!]$/, 'refusals are sentences');
          assert.deepEqual([shell.process.exitCode, shell.process.signalCode], [null, null], shell.stderr());
        }),
        { numRuns: 40, seed },
      );
      // Back to plain play: the game runs and reaches a new page.
      const page = await PageClient.open(shell.origin, shell.token);
      page.send({ type: 'netplayLeave' });
      page.send({ type: 'speed', value: 1 });
      page.send({ type: 'resume' });
      await page.framesFlow();
      page.close();
    } finally {
      await shell.stop();
      rmSync(base, { recursive: true, force: true });
    }
  });
});
