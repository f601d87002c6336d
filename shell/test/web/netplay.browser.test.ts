// Netplay through the page's buttons in a real browser: two web shells on one
// machine, each with its own runner, one page hosting and one joining with
// the invitation shown to the host. The host's A button shows on the guest's
// screen, and after pausing together both screens show the same frame and
// say so; "Resume together" lets both go, and a guest who leaves during a
// shared pause leaves the host's game running.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import type { Browser, Page } from 'puppeteer-core';
import { CHROMIUM, launchChromium, sampleScreen, startShell, waitForRect, type RunningShell } from './browser_support.js';

const runner = process.env.LK_RUNNER_BINARY;
const rom = process.env.LK_TEST_ROM;
const cores = process.env.LK_TEST_CORES_DIR;
const skip = runner && rom && cores ? false : 'LK_RUNNER_BINARY, LK_TEST_ROM and LK_TEST_CORES_DIR are not set (scripts/test-shell.sh sets them)';

interface PageNetplay { playing: boolean; players: Array<{ roundTripMs: number | null }>; message: string | null; desync: unknown; pausedTogether: { frame: number } | null }

describe('netplay from two pages in chromium', { skip, timeout: 300_000 }, () => {
  let base: string;
  const shells: RunningShell[] = [];
  // One browser per player, so neither page is a throttled background tab.
  const browsers: Browser[] = [];
  const pages: Page[] = [];
  const pageErrors: string[] = [];

  const netplayOf = (page: Page): Promise<PageNetplay | null> =>
    page.evaluate(() => (window as unknown as { lumenkiteShell: { netplay: PageNetplay | null } }).lumenkiteShell.netplay);

  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing`);
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-netplay-pages-'));
    for (const name of ['host', 'guest']) {
      const library = path.join(base, name);
      mkdirSync(library);
      copyFileSync(rom!, path.join(library, 'test.gba'));
      const shell = await startShell(library, ['--runner', runner!, '--cores', cores!, '--audio-sink', 'null', '--state-dir', path.join(base, `${name}-state`), '--name', name]);
      shells.push(shell);
      const browser = await launchChromium();
      browsers.push(browser);
      const page = await browser.newPage();
      page.on('pageerror', (error) => pageErrors.push(String(error)));
      await page.setViewport({ width: 1280, height: 1000 });
      await page.goto(shell.url);
      // Two shells and two browsers start side by side: generous on a busy machine.
      await waitForRect(page, 'red', 90_000);
      pages.push(page);
    }
  });

  after(async () => {
    for (const browser of browsers) await browser.close();
    for (const shell of shells) await shell.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  // Waits until the screen shows the same frame counter twice in a row, and returns it.
  const settle = async (page: Page): Promise<number> => {
    let last = (await sampleScreen(page)).counter;
    for (let i = 0; i < 60; i++) {
      await sleep(700);
      const next = (await sampleScreen(page)).counter;
      if (next === last) return next;
      last = next;
    }
    assert.fail('the screen kept changing');
  };
  const advancing = async (page: Page): Promise<void> => {
    const from = (await sampleScreen(page)).counter;
    for (let i = 0; i < 300 && (await sampleScreen(page)).counter === from; i++) await sleep(100);
    assert.notEqual((await sampleScreen(page)).counter, from, 'the game stays frozen');
  };
  const pausedLook = (page: Page) => page.evaluate(() => ({
    banner: (document.getElementById('paused-banner') as HTMLElement).hidden ? null : document.getElementById('paused-banner')!.textContent,
    pause: document.getElementById('pause')!.textContent,
    together: document.getElementById('netplay-pause')!.textContent,
  }));

  test('host and join with the buttons; input crosses; a re-sync and a pause together show the same frame on both', async () => {
    const [host, guest] = pages;
    await host.click('#netplay-host');
    await host.waitForFunction(() => (document.getElementById('netplay-invite-text')!.textContent ?? '').startsWith('lumenkite-netplay://'), { timeout: 30_000 });
    const invitation = await host.$eval('#netplay-invite-text', (e) => e.textContent!);
    await guest.type('#netplay-invitation', invitation);
    await guest.click('#netplay-join');
    for (const page of pages) {
      await page.waitForFunction(() => {
        const n = (window as unknown as { lumenkiteShell: { netplay: PageNetplay | null } }).lumenkiteShell.netplay;
        return n !== null && n.playing && n.players.length === 2 && n.players.every((p) => p.roundTripMs !== null);
      }, { timeout: 60_000, polling: 100 });
      const rows = await page.$$eval('#netplay-player-rows tr', (trs) => trs.map((tr) => tr.textContent));
      assert.equal(rows.length, 2);
      assert.match(await page.$eval('#netplay-figures', (e) => e.textContent!), /Input delay \d frames/);
      // Rollback hides the delay here and the runner refuses run-ahead: the selector is off and cannot be picked.
      assert.deepEqual(await page.$eval('#run-ahead', (e) => [(e as HTMLSelectElement).value, (e as HTMLSelectElement).disabled]), ['0', true]);
    }

    // The host holds A (key X): port 0's A turns the rectangle green on the guest's screen too.
    await host.focus('#canvas');
    await host.keyboard.down('KeyX');
    await waitForRect(guest, 'green', 60_000);
    await host.keyboard.up('KeyX');
    await waitForRect(guest, 'red', 60_000);

    // The host's Re-sync button brings the guest's game back to the host's.
    await host.click('#netplay-resync');
    for (const page of pages) {
      await page.waitForFunction(() => /Back in step/.test(document.getElementById('netplay-desync')!.textContent ?? ''), { timeout: 60_000, polling: 100 });
      assert.equal(await page.$eval('#netplay-desync', (e) => (e as HTMLElement).hidden), false);
    }

    await guest.click('#netplay-pause');
    // Paused: the screens stop changing; then both show the same frame counter and picture.
    await Promise.all(pages.map((p) => settle(p)));
    const samples = await Promise.all(pages.map((p) => sampleScreen(p)));
    assert.equal(samples[0].counter, samples[1].counter, 'the paused screens show different frames');
    assert.deepEqual(samples[0].rect, samples[1].rect);
    // Every page says so, and offers to resume together.
    for (const page of pages) {
      await page.waitForFunction(() => !(document.getElementById('paused-banner') as HTMLElement).hidden, { timeout: 30_000 });
      const look = await pausedLook(page);
      assert.match(look.banner ?? '', /^Paused together at frame \d+/);
      assert.deepEqual([look.pause, look.together], ['Resume together', 'Resume together']);
      assert.equal((await netplayOf(page))?.desync, null);
    }
    const frame = (await netplayOf(host))!.pausedTogether!.frame;
    assert.equal((await netplayOf(guest))!.pausedTogether!.frame, frame);

    // The host's "Resume together": both games run again, and in step.
    await host.click('#netplay-pause');
    for (const page of pages) {
      await page.waitForFunction(() => (document.getElementById('paused-banner') as HTMLElement).hidden, { timeout: 30_000 });
      await advancing(page);
      assert.deepEqual(await pausedLook(page), { banner: null, pause: 'Pause', together: 'Pause together' });
    }
    // The P key pauses everyone too: every runner stops at one later frame again.
    // (Each runner's own frame, not the screens: the raw stream may drop the
    // last picture before a pause when the machine is busy.)
    await host.focus('#canvas');
    await host.keyboard.press('KeyP');
    await Promise.all(pages.map((p) => p.waitForFunction(() => !(document.getElementById('paused-banner') as HTMLElement).hidden, { timeout: 30_000 })));
    const again = await Promise.all(pages.map(async (p) => (await netplayOf(p))!.pausedTogether!.frame));
    assert.equal(again[0], again[1], 'paused at different frames after resuming together');
    assert.ok(again[0] > frame, `paused at ${again[0]} after the pause at ${frame}`);
    await settle(host);

    // The guest leaves while both are held: the host's game runs on, and its page says so.
    await guest.click('#netplay-leave');
    await host.waitForFunction(() => /left; netplay stopped/.test(document.getElementById('netplay-message')!.textContent ?? ''), { timeout: 30_000 });
    for (const page of pages) {
      await page.waitForFunction(() => (document.getElementById('paused-banner') as HTMLElement).hidden, { timeout: 30_000 });
      await advancing(page);
      // Playing alone again, run-ahead can be picked.
      assert.equal(await page.$eval('#run-ahead', (e) => (e as HTMLSelectElement).disabled), false);
    }
    assert.deepEqual(pageErrors, []);
  });
});
