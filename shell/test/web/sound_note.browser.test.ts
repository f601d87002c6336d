// Sound comes out of the computer that runs the shell. Without a sound device
// there, ALSA prints a chain of errors on the runner's stderr at every game
// start; the terminal gets one plain line instead, and the page says it. A
// computer with a device prints neither. ALSA reads its configuration from
// ALSA_CONFIG_PATH: an empty one has no default device, one whose default is
// ALSA's null device has a device that plays into nothing.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import type { Browser } from 'puppeteer-core';
import { CHROMIUM, launchChromium, startShell } from './browser_support.js';

const runner = process.env.LK_RUNNER_BINARY;
const fixtureCores = process.env.LK_FIXTURE_CORES_DIR;
const testCore = fixtureCores === undefined ? undefined : path.join(fixtureCores, 'lk_test_core_libretro.so');
const skip = runner && testCore && existsSync(testCore) ? false : 'LK_RUNNER_BINARY and LK_FIXTURE_CORES_DIR are not set (scripts/test-shell.sh sets them)';

const NO_DEVICE_LINE = 'web shell: this computer has no sound device, so the games play without sound (sound plays here, not on the device showing the page).';
const NO_DEVICE_NOTE = 'Sound plays on the computer running the shell, and it has no sound device: the game is silent.';

describe('where the sound plays, in the terminal and on the page', { skip, timeout: 300_000 }, () => {
  let base: string;
  let library: string;
  let cores: string;
  let browser: Browser;

  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing`);
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-sound-'));
    library = path.join(base, 'library');
    cores = path.join(base, 'cores');
    mkdirSync(library);
    mkdirSync(cores);
    // The fixture core plays a tone; its "ROM" is its settings.
    symlinkSync(testCore!, path.join(cores, 'genesis_plus_gx_libretro.so'));
    writeFileSync(path.join(library, 'tone.md'), '');
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  const cases = [
    { computer: 'without a sound device', alsaConfig: '', terminal: [NO_DEVICE_LINE], note: NO_DEVICE_NOTE },
    { computer: 'with a sound device', alsaConfig: 'pcm.!default { type null }\n', terminal: [], note: null },
  ];
  for (const { computer, alsaConfig, terminal, note } of cases) {
    test(`a computer ${computer}`, async () => {
      const config = path.join(base, `alsa-${terminal.length}.conf`);
      writeFileSync(config, alsaConfig);
      const shell = await startShell(
        library,
        ['--runner', runner!, '--cores', cores, '--audio-sink', 'desktop', '--state-dir', path.join(base, `state-${terminal.length}`)],
        { ALSA_CONFIG_PATH: config },
      );
      const page = await browser.newPage();
      try {
        await page.goto(shell.url);
        // The game plays, sound or not.
        await page.waitForFunction(() => (window as unknown as { lumenkiteShell: { stats: { framesDrawn: number } } }).lumenkiteShell.stats.framesDrawn > 30, { timeout: 60_000, polling: 50 });
        if (note !== null) await page.waitForFunction((text: string) => document.getElementById('sound-note')!.textContent === text, { timeout: 30_000 }, note);
        const shown = await page.$eval('#sound-note', (e) => ((e as HTMLElement).hidden ? null : e.textContent));
        // The page is opened on the computer itself: nothing to say when it has sound.
        assert.equal(shown, note);
      } finally {
        await page.close();
        await shell.stop();
      }
      const lines = shell.stderr().split('\n');
      assert.deepEqual(lines.filter((line) => line.startsWith('ALSA lib')), [], 'no ALSA lines on the terminal');
      assert.deepEqual(lines.filter((line) => line.includes('sound')), terminal);
    });
  }
});
