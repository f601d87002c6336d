// A core that crashes takes the runner down, never the shell: through the
// real web shell and chromium, with our fixture core's crash option on (it
// raises SIGSEGV on a frame where Select is held). The shell starts a new
// runner with the game and its latest automatic state, and the page says what
// happened and how much play it went back; a runner that dies three times
// within a minute is left stopped, and the page says why.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import type { Browser, Page } from 'puppeteer-core';
import { CHROMIUM, crashCoreArtifacts, launchChromium, startShell, type RunningShell } from './browser_support.js';

const artifacts = crashCoreArtifacts();
const { skip } = artifacts;
const runner = artifacts.skip === false ? artifacts.runner : undefined;
const crashCore = artifacts.skip === false ? artifacts.crashCore : undefined;

type Shell = { recoveries: string[]; errors: string[]; stats: { framesReceived: number } };

describe('a runner that dies, in chromium', { skip, timeout: 300_000 }, () => {
  let base: string;
  let shell: RunningShell;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  const shellState = (): Promise<Shell> =>
    page.evaluate(() => {
      const s = (window as unknown as { lumenkiteShell: Shell }).lumenkiteShell;
      return { recoveries: [...s.recoveries], errors: [...s.errors], stats: { ...s.stats } };
    });
  // The fixture core's frame counter: the first 32 pixels of its last row, white for 1.
  const counter = (): Promise<number> =>
    page.evaluate(() => {
      const canvas = document.getElementById('canvas') as HTMLCanvasElement;
      if (canvas.width !== 64 || canvas.height !== 48) return -1;
      const row = canvas.getContext('2d')!.getImageData(0, 47, 32, 1).data;
      let value = 0;
      for (let bit = 0; bit < 32; bit++) if (row[bit * 4]! > 128) value += 2 ** bit;
      return value;
    });
  const waitInPage = (predicate: string, timeout = 60_000): Promise<unknown> =>
    page.waitForFunction(`(() => { const shell = window.lumenkiteShell; return ${predicate}; })()`, { timeout, polling: 50 });
  const counterReaches = async (least: number): Promise<number> => {
    for (let i = 0; i < 1200; i++) {
      const value = await counter();
      if (value >= least) return value;
      await sleep(50);
    }
    assert.fail(`the frame counter never reached ${least}`);
  };
  // Holds Select (the crash) until `until` holds in the page, then lets go.
  const crashUntil = async (until: string): Promise<void> => {
    await page.focus('#canvas');
    await page.keyboard.down('ShiftLeft');
    try {
      await waitInPage(until);
    } finally {
      await page.keyboard.up('ShiftLeft');
    }
  };
  const framesAfter = async (from: number): Promise<void> => {
    await waitInPage(`shell.stats.framesReceived > ${from + 10}`);
  };

  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing`);
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-recovery-'));
    const library = path.join(base, 'library');
    const cores = path.join(base, 'cores');
    mkdirSync(library);
    mkdirSync(cores);
    // The fixture core stands in for a core the library knows; its "ROM" is its settings.
    symlinkSync(crashCore!, path.join(cores, 'genesis_plus_gx_libretro.so'));
    writeFileSync(path.join(library, 'crash.md'), 'audio=none\n');
    shell = await startShell(
      library,
      ['--runner', runner!, '--cores', cores, '--audio-sink', 'null', '--state-dir', path.join(base, 'state'), '--auto-save-seconds', '1'],
      { LUMENKITE_CORE_OPTION_OVERRIDES: 'lk_test_crash=select' },
    );
    browser = await launchChromium();
    page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(shell.url);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  test('a crash brings the game back at its latest automatic state, and the page says how far back that went', async () => {
    // Several automatic saves in: a fresh start would show a counter near 0.
    await counterReaches(420);
    const beforeCrash = await counter();
    await crashUntil('shell.recoveries.length === 1');
    const { recoveries, stats } = await shellState();
    const told = /^The runner (?:was stopped by SIGSEGV|exited with status \d+) while crash was playing\. The shell started it again and restored the automatic save, going back (\d+(?:\.\d)?) s of play\.$/.exec(recoveries[0]!);
    assert.ok(told !== null, recoveries[0]);
    assert.equal(await page.$eval('#recovery', (e) => ((e as HTMLElement).hidden ? null : e.textContent)), recoveries[0]);
    await framesAfter(stats.framesReceived);
    const restored = await counter();
    // Back to a state of the last seconds before the crash, not to the start.
    assert.ok(restored <= beforeCrash + 180 && restored >= beforeCrash - 240, `counter ${restored} after the crash at about ${beforeCrash}`);
    assert.ok(Number(told[1]) <= 4, `went back ${told[1]} s with a save every second`);
    assert.equal(shell.process.exitCode, null, 'the shell is still up');
  });

  test('a runner that dies again and again is left stopped, and the page says why; picking the game starts it again', async () => {
    // The second death within the minute is still recovered from.
    await crashUntil('shell.recoveries.length === 2');
    await framesAfter((await shellState()).stats.framesReceived);
    await crashUntil('shell.errors.some((e) => /within a minute/.test(e))');
    const { recoveries, errors } = await shellState();
    assert.equal(recoveries.length, 2);
    assert.match(errors.at(-1)!, /^The runner (?:was stopped by SIGSEGV|exited with status \d+) again: it stopped 3 times within a minute, so the shell does not start it again by itself\. Pick a game to start it again\.$/);
    assert.equal(await page.$eval('#error', (e) => e.textContent), errors.at(-1));
    // Nothing is started behind the player's back.
    const stopped = (await shellState()).stats.framesReceived;
    await sleep(2500);
    assert.equal((await shellState()).stats.framesReceived, stopped, 'frames after the runner was left stopped');
    assert.equal((await shellState()).recoveries.length, 2);

    // The player picks the game again: that is theirs to decide.
    await page.evaluate(() => (window as unknown as { lumenkiteShell: { send: (m: object) => void } }).lumenkiteShell.send({ type: 'loadRom', name: 'crash.md' }));
    await framesAfter(stopped);
    assert.equal(shell.process.exitCode, null, 'the shell is still up');
    assert.deepEqual(pageErrors, []);
  });
});
