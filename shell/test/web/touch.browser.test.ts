// The touch controls in chromium with touch emulation, through the web shell's
// command line and a real runner. Touches are sent as the touch screen sends
// them (CDP touch events, several fingers at once). What reaches the game is
// read from the game itself: our test ROM on mgba turns its rectangle green
// while A is held, and our fixture core, standing in for the library's other
// cores, writes every change of the joypad it reads to its journal.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import type { Browser, CDPSession, Page } from 'puppeteer-core';
import { CHROMIUM, isGreen, launchChromium, sampleScreen, startShell, waitForRect, type RunningShell } from './browser_support.js';

const runner = process.env.LK_RUNNER_BINARY;
const rom = process.env.LK_TEST_ROM;
const cores = process.env.LK_TEST_CORES_DIR;
const fixtureCores = process.env.LK_FIXTURE_CORES_DIR;
const testCore = fixtureCores === undefined ? undefined : path.join(fixtureCores, 'lk_test_core_libretro.so');
const skip =
  runner && rom && cores && testCore && existsSync(testCore)
    ? false
    : 'LK_RUNNER_BINARY, LK_TEST_ROM, LK_TEST_CORES_DIR and LK_FIXTURE_CORES_DIR are not set (scripts/test-shell.sh sets them)';

// Bits of the joypad mask the fixture core journals (libretro's order).
const BIT: Record<string, number> = {
  b: 0, y: 1, select: 2, start: 3, up: 4, down: 5, left: 6, right: 7, a: 8, x: 9, l: 10, r: 11, l2: 12, r2: 13,
};
const mask = (...buttons: string[]): number => buttons.reduce((m, b) => m | (1 << BIT[b]!), 0);

type Box = { left: number; top: number; right: number; bottom: number };

// Fingers on the emulated touch screen: a press or a slide lists every finger
// down, a lift the fingers let go.
class Fingers {
  private readonly down = new Map<number, { x: number; y: number }>();
  constructor(private readonly cdp: CDPSession) {}

  async press(id: number, at: { x: number; y: number }): Promise<void> {
    this.down.set(id, at);
    await this.dispatch('touchStart');
  }

  async slide(id: number, at: { x: number; y: number }): Promise<void> {
    this.down.set(id, at);
    await this.dispatch('touchMove');
  }

  async lift(id: number): Promise<void> {
    await this.dispatch('touchEnd', [id]);
  }

  async liftAll(): Promise<void> {
    if (this.down.size > 0) await this.dispatch('touchEnd', [...this.down.keys()]);
  }

  private async dispatch(type: 'touchStart' | 'touchMove' | 'touchEnd', lifted: number[] = []): Promise<void> {
    const listed = type === 'touchEnd' ? lifted : [...this.down.keys()];
    const touchPoints = listed.map((id) => ({ id, ...this.down.get(id)!, radiusX: 4, radiusY: 4, force: 1 }));
    for (const id of lifted) this.down.delete(id);
    await this.cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  }
}

describe('touch controls in chromium', { skip, timeout: 600_000 }, () => {
  let base: string;
  let journal: string;
  let shell: RunningShell;
  let browser: Browser;
  let page: Page;
  let fingers: Fingers;
  const pageErrors: string[] = [];

  const phone = (width: number, height: number): Promise<void> =>
    page.emulate({
      viewport: { width, height, isMobile: true, hasTouch: true, deviceScaleFactor: 1 },
      userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
    });
  const waitInPage = (predicate: string, timeout = 30_000): Promise<unknown> =>
    page.waitForFunction(`(() => { const shell = window.lumenkiteShell; return ${predicate}; })()`, { timeout, polling: 50 });
  const play = async (name: string, platform: string): Promise<void> => {
    await waitInPage('shell.connected && shell.status !== null');
    await page.evaluate((n) => (window as unknown as { lumenkiteShell: { send: (m: object) => void } }).lumenkiteShell.send({ type: 'loadRom', name: n }), name);
    await waitInPage(`shell.status !== null && shell.status.game === ${JSON.stringify(name)}`);
    await page.waitForFunction((p: string) => document.getElementById('touch-right')!.dataset.platform === p, {}, platform);
    const frames = await page.evaluate(() => (window as unknown as { lumenkiteShell: { stats: { framesDrawn: number } } }).lumenkiteShell.stats.framesDrawn);
    await waitInPage(`shell.stats.framesDrawn > ${frames + 5}`);
  };
  // The middle of a control on the page ('a', 'start', 'dpad' …).
  const centre = async (control: string): Promise<{ x: number; y: number }> => {
    const selector = control === 'dpad' ? '.touch-dpad' : `.touch-side [data-button="${control}"]`;
    return page.$eval(selector, (e) => {
      const box = e.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
  };
  // A point on the d-pad in a direction (dx, dy from its centre, -1 to 1 of its half width).
  const onDpad = async (dx: number, dy: number): Promise<{ x: number; y: number }> => {
    const box = await page.$eval('.touch-dpad', (e) => e.getBoundingClientRect().toJSON() as DOMRect);
    return { x: box.left + box.width / 2 + (dx * box.width) / 2, y: box.top + box.height / 2 + (dy * box.height) / 2 };
  };
  const journalLength = (): number => (existsSync(journal) ? readFileSync(journal, 'utf8').length : 0);
  // The joypad masks the fixture core read, in order, since `from` (a journal length).
  const masksSince = (from: number): number[] =>
    [...(existsSync(journal) ? readFileSync(journal, 'utf8') : '').slice(from).matchAll(/^input frame=\d+ mask=0x([0-9a-f]{4})/gm)].map((m) => parseInt(m[1]!, 16));
  const waitForMask = async (from: number, wanted: number): Promise<void> => {
    for (let i = 0; i < 400; i++) {
      if (masksSince(from).includes(wanted)) return;
      await sleep(50);
    }
    assert.fail(`the core never read mask 0x${wanted.toString(16)}; it read ${masksSince(from).map((m) => m.toString(16)).join(', ')}`);
  };
  const controlsShown = (): Promise<boolean> =>
    page.evaluate(() => ['touch-left', 'touch-right'].every((id) => document.getElementById(id)!.getBoundingClientRect().height > 0));

  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing`);
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-touch-'));
    journal = path.join(base, 'journal.txt');
    const library = path.join(base, 'library');
    const standIns = path.join(base, 'cores');
    mkdirSync(library);
    mkdirSync(standIns);
    copyFileSync(rom!, path.join(library, 'test.gba'));
    // The fixture core plays the NES, SNES, Mega Drive and Master System games; its "ROM" is its settings.
    for (const core of ['fceumm', 'snes9x', 'genesis_plus_gx']) symlinkSync(testCore!, path.join(standIns, `${core}_libretro.so`));
    for (const name of ['pad.nes', 'pad.sfc', 'pad.md', 'pad.sms']) writeFileSync(path.join(library, name), 'audio=none\n');
    shell = await startShell(
      library,
      ['--runner', runner!, '--cores', `${standIns}:${cores!}`, '--audio-sink', 'null', '--state-dir', path.join(base, 'state')],
      { LK_TEST_CORE_JOURNAL_FILE: journal },
    );
    browser = await launchChromium();
    page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await phone(390, 844);
    fingers = new Fingers(await page.createCDPSession());
    await page.goto(shell.url);
    await play('test.gba', 'gba');
  });

  // A test that fails leaves no finger down and the screen as the next one expects.
  afterEach(async () => {
    await fingers?.liftAll();
    await phone(390, 844);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  test('a touch screen shows the controls, and A held by a finger turns the rectangle green for as long as it is held', async () => {
    assert.ok(await controlsShown(), 'the controls are there before any touch on a touch screen');
    await waitForRect(page, 'red');
    await fingers.press(1, await centre('a'));
    await waitForRect(page, 'green');
    // Well past the runner's release of input it has not heard about again.
    await sleep(1500);
    assert.ok(isGreen((await sampleScreen(page)).rect), 'still green while the finger stays');
    await fingers.lift(1);
    await waitForRect(page, 'red');
  });

  test('the d-pad and a button held by two fingers reach the game together; sliding on the d-pad changes direction', async () => {
    await play('pad.nes', 'nes');
    const from = journalLength();
    await fingers.press(1, await onDpad(0.8, 0));
    await fingers.press(2, await centre('a'));
    await waitForMask(from, mask('right', 'a'));
    // Sliding the thumb to the up-left corner holds the diagonal; A stays.
    await fingers.slide(1, await onDpad(-0.7, -0.7));
    await waitForMask(from, mask('up', 'left', 'a'));
    await fingers.slide(1, await onDpad(0, 0.8));
    await waitForMask(from, mask('down', 'a'));
    // Held for a second: the shell keeps it alive, the core never sees it let go.
    const held = journalLength();
    await sleep(1000);
    assert.deepEqual(masksSince(held), [], 'nothing changed while both fingers stayed');
    await fingers.lift(1);
    await waitForMask(from, mask('a'));
    await fingers.lift(2);
    await waitForMask(from, 0);
    const seen = masksSince(from);
    assert.deepEqual(seen.slice(seen.indexOf(mask('right', 'a'))), [
      mask('right', 'a'), mask('up', 'left', 'a'), mask('down', 'a'), mask('a'), 0,
    ]);
  });

  test("each platform's pad: the buttons it shows, and what they press all at once", async () => {
    const cases = [
      { game: 'pad.nes', platform: 'nes', labels: ['Select', 'B', 'A', 'Start'], pressed: mask('select', 'b', 'a', 'start') },
      { game: 'pad.sfc', platform: 'snes', labels: ['L', 'Select', 'R', 'X', 'Y', 'A', 'B', 'Start'], pressed: mask('l', 'select', 'r', 'x', 'y', 'a', 'b', 'start') },
      { game: 'pad.md', platform: 'genesis', labels: ['A', 'B', 'C', 'Start'], pressed: mask('y', 'b', 'a', 'start') },
      { game: 'pad.sms', platform: 'sms', labels: ['1', '2', 'Start'], pressed: mask('b', 'a', 'start') },
    ];
    for (const { game, platform, labels, pressed } of cases) {
      await play(game, platform);
      const buttons = await page.$$eval('.touch-side [data-button]', (list) =>
        list.map((e) => {
          const box = e.getBoundingClientRect();
          return { label: e.textContent!, x: box.left + box.width / 2, y: box.top + box.height / 2 };
        }));
      assert.deepEqual(buttons.map((b) => b.label), labels, platform);
      // One finger on every button, then all lifted: the core reads them all, and then none.
      const from = journalLength();
      for (const [index, button] of buttons.entries()) await fingers.press(index + 1, button);
      await waitForMask(from, pressed);
      await fingers.liftAll();
      await waitForMask(from, 0);
      assert.ok(masksSince(from).every((m) => (m & ~pressed) === 0), `${platform}: no button but its own`);
    }
  });

  test('a key hides the controls and the next touch shows them again', async () => {
    await play('test.gba', 'gba');
    assert.ok(await controlsShown());
    await page.keyboard.press('KeyZ');
    assert.equal(await controlsShown(), false, 'hidden after a key');
    const canvas = await page.$eval('#canvas', (e) => {
      const box = e.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
    await fingers.press(1, canvas);
    await fingers.lift(1);
    await page.waitForFunction(() => ['touch-left', 'touch-right'].every((id) => document.getElementById(id)!.getBoundingClientRect().height > 0));
    // And they work at once.
    await fingers.press(1, await centre('a'));
    await waitForRect(page, 'green');
    await fingers.lift(1);
    await waitForRect(page, 'red');
  });

  test('the controls stay off the picture: below it upright, beside it lying, all on the screen', async () => {
    const viewports = [
      { name: 'phone upright', width: 390, height: 844, portrait: true },
      { name: 'phone lying', width: 844, height: 390, portrait: false },
      { name: 'small phone lying', width: 640, height: 360, portrait: false },
      { name: 'tablet upright', width: 768, height: 1024, portrait: true },
      { name: 'tablet lying', width: 1024, height: 768, portrait: false },
    ];
    for (const game of [{ name: 'test.gba', platform: 'gba' }, { name: 'pad.sfc', platform: 'snes' }]) {
      await play(game.name, game.platform);
      for (const viewport of viewports) {
        await phone(viewport.width, viewport.height);
        await sleep(200);
        const layout = await page.evaluate(() => {
          const box = (e: Element): Box => {
            const r = e.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
          };
          return {
            canvas: box(document.getElementById('canvas')!),
            controls: [...document.querySelectorAll('.touch-side [data-button], .touch-dpad')].map(box),
            left: box(document.getElementById('touch-left')!),
            right: box(document.getElementById('touch-right')!),
          };
        });
        const where = `${game.platform}, ${viewport.name}`;
        const { canvas, controls, left, right } = layout;
        assert.ok(canvas.right - canvas.left >= 64 && canvas.bottom - canvas.top >= 48, `${where}: the picture is shown (${JSON.stringify(canvas)})`);
        for (const control of controls) {
          const apart = control.right <= canvas.left || control.left >= canvas.right || control.bottom <= canvas.top || control.top >= canvas.bottom;
          assert.ok(apart, `${where}: a control ${JSON.stringify(control)} covers the picture ${JSON.stringify(canvas)}`);
          assert.ok(control.left >= 0 && control.right <= viewport.width && control.top >= 0 && control.bottom <= viewport.height, `${where}: a control ${JSON.stringify(control)} is off the screen`);
        }
        if (viewport.portrait) {
          assert.ok(left.top >= canvas.bottom && right.top >= canvas.bottom, `${where}: the controls are below the picture`);
        } else {
          assert.ok(left.right <= canvas.left && right.left >= canvas.right, `${where}: the controls are at the picture's sides`);
        }
      }
    }
    await phone(390, 844);
    assert.deepEqual(pageErrors, []);
  });
});
