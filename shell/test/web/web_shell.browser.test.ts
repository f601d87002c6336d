// The web shell in a real browser: Debian's chromium, driven by puppeteer,
// plays our test ROM through the real runner and mgba (a rectangle that is red,
// green while A is held; a 16-cell frame counter; null audio sink).
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import type { Browser, Page } from 'puppeteer-core';
import WebSocket from 'ws';
import {
  CHROMIUM,
  isGreen,
  isRed,
  launchChromium,
  sampleScreen,
  startShell,
  waitForRect,
  type RunningShell,
} from './browser_support.js';

const runner = process.env.LK_RUNNER_BINARY;
const rom = process.env.LK_TEST_ROM;
const cores = process.env.LK_TEST_CORES_DIR;
const skip =
  runner && rom && cores
    ? false
    : 'LK_RUNNER_BINARY, LK_TEST_ROM and LK_TEST_CORES_DIR are not set (scripts/test-shell.sh sets them)';

type Shell = { status: { paused: boolean; speed: number; volume: number; muted: boolean; slots: Array<{ slot: number; writtenAt: string | null }> }; errors: string[] };

describe('the web shell in chromium', { skip, timeout: 600_000 }, () => {
  let base: string;
  let stateDir: string;
  let shell: RunningShell;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];
  let library: string;
  // The counter when slot 1 was saved.
  let savedCounter = -1;

  const shellState = (): Promise<Shell> =>
    page.evaluate(() => {
      const s = (window as unknown as { lumenkiteShell: Shell }).lumenkiteShell;
      return { status: s.status, errors: [...s.errors] };
    });
  const waitInPage = (predicate: string, timeout = 30_000): Promise<unknown> =>
    page.waitForFunction(`(() => { const shell = window.lumenkiteShell; return ${predicate}; })()`, { timeout, polling: 50 });
  const send = (message: object): Promise<void> =>
    page.evaluate((m) => (window as unknown as { lumenkiteShell: { send: (m: object) => void } }).lumenkiteShell.send(m), message);
  const counterAdvancing = async (): Promise<void> => {
    const start = (await sampleScreen(page)).counter;
    await page.waitForFunction(
      (from: number) => {
        const c = (document.getElementById('canvas') as HTMLCanvasElement).getContext('2d')!;
        let counter = 0;
        for (let bit = 0; bit < 16; bit++) {
          const d = c.getImageData(8 + 14 * bit + 4, 144, 1, 1).data;
          if (d[0]! > 128 && d[1]! > 128 && d[2]! > 128) counter |= 1 << bit;
        }
        return counter !== from;
      },
      { timeout: 30_000, polling: 50 },
      start,
    );
  };

  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: apt-get install chromium (scripts/install-deps.sh does)`);
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-web-shell-'));
    library = path.join(base, 'library');
    stateDir = path.join(base, 'state');
    mkdirSync(library);
    copyFileSync(rom!, path.join(library, 'test.gba'));
    copyFileSync(rom!, path.join(library, 'zz-second.gba'));
    writeFileSync(path.join(base, 'outside.gba'), readFileSync(rom!));
    symlinkSync(path.join(base, 'outside.gba'), path.join(library, 'escape.gba'));
    shell = await startShell(library, ['--runner', runner!, '--cores', cores!, '--audio-sink', 'null', '--state-dir', stateDir]);
    browser = await launchChromium();
    page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(shell.url);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  test("shows the game's picture on the canvas, integer-scaled", async () => {
    await waitForRect(page, 'red');
    const screen = await sampleScreen(page);
    assert.ok(isRed(screen.rect), `rectangle ${screen.rect}`);
    const [r, g, b] = screen.background;
    assert.ok(b > 60 && r < 30 && g < 30, `dark blue background, got ${screen.background}`);
    const size = await page.$eval('#canvas', (c) => {
      const canvas = c as HTMLCanvasElement;
      return { width: canvas.width, height: canvas.height, css: canvas.getBoundingClientRect().width };
    });
    assert.deepEqual([size.width, size.height], [240, 160]);
    assert.ok(size.css >= 240 && Number.isInteger(size.css / 240), `scaled to ${size.css} px`);
    // The symlink that leaves the library folder is not offered, and the page says why.
    assert.deepEqual((await shellState()).errors, [
      'escape.gba is not in the list: it cannot be read or points outside the library folder.',
    ]);
  });

  test('holding the key mapped to A turns the rectangle green for as long as it is held', async () => {
    await page.focus('#canvas');
    await page.keyboard.down('KeyX');
    await waitForRect(page, 'green');
    // Well past the runner's release of input it has not heard about again.
    await sleep(1500);
    assert.ok(isGreen((await sampleScreen(page)).rect), 'still green while held');
    await page.keyboard.up('KeyX');
    await waitForRect(page, 'red');
  });

  // How much sooner the picture answers is a figure for bench/shell/web_shell.sh;
  // here, what the selector does to the game and to what the page measures.
  test('the run-ahead selector reaches the runner, and the page measures input to picture afresh for it', async () => {
    type Sample = { ms: number; frames: number | null };
    const samples = (): Promise<Sample[]> =>
      page.evaluate(() => [...(window as unknown as { lumenkiteShell: { latency: { samples: Sample[] } } }).lumenkiteShell.latency.samples]);
    const latencyText = (): Promise<string> => page.$eval('#latency', (e) => e.textContent!);
    // Presses until two inputs were timed: on a busy machine the page may give
    // up on an input (no answer within a second), and the part that answered
    // late is then taken for an animation and left out for ten seconds.
    let presses = 0;
    const measure = async (): Promise<Sample[]> => {
      await page.focus('#canvas');
      presses = 0;
      const until = performance.now() + 40_000;
      while (presses < 3 || ((await samples()).length < 2 && performance.now() < until)) {
        await page.keyboard.down('KeyX');
        await waitForRect(page, 'green');
        await page.keyboard.up('KeyX');
        await waitForRect(page, 'red');
        presses++;
      }
      return samples();
    };
    const pick = async (frames: number): Promise<void> => {
      await page.select('#run-ahead', String(frames));
      await waitInPage(`shell.status.runAheadFrames === ${frames}`);
      // What was measured with the other setting is gone.
      assert.equal(await latencyText(), 'input → picture: press a button to measure');
      assert.equal(await page.$eval('#run-ahead', (e) => (e as HTMLSelectElement).value), String(frames));
    };
    assert.deepEqual(await page.$eval('#run-ahead', (e) => [(e as HTMLSelectElement).value, (e as HTMLSelectElement).disabled]), ['0', false]);
    const errors = (await shellState()).errors;
    assert.ok((await measure()).length >= 1);
    for (const frames of [2, 0]) {
      await pick(frames);
      assert.deepEqual(await samples(), []);
      const measured = await measure();
      // Presses and releases answered, in ms and game frames; one the page
      // gave up on (no answer within a second) is left out.
      assert.ok(measured.length >= 1 && measured.length <= 2 * presses && measured.every((s) => s.ms > 0 && s.frames! >= 0), JSON.stringify(measured));
      assert.match(await latencyText(), new RegExp(`^input → picture: \\d+ ms \\(p50 of ${measured.length}\\)$`));
    }
    assert.deepEqual((await shellState()).errors, errors, 'nothing was refused');
  });

  test('a page that goes away while a button is down does not leave it held', async () => {
    // A second page's connection, held open by hand so it can vanish mid-press.
    const other = new WebSocket(`${shell.origin.replace('http', 'ws')}/ws?token=${encodeURIComponent(shell.token)}`, {
      origin: shell.origin,
    });
    await new Promise((resolve, reject) => {
      other.once('open', resolve);
      other.once('error', reject);
    });
    // The page says it is not the only one controlling the game.
    await waitInPage("document.getElementById('connection').textContent.includes('open on 2 pages')");
    other.send(JSON.stringify({ type: 'input', buttons: ['a'] }));
    await waitForRect(page, 'green');
    other.terminate(); // no release ever comes
    await waitForRect(page, 'red');
    await waitInPage("document.getElementById('connection').textContent === 'connected'");
    await sleep(1000);
    assert.ok(isRed((await sampleScreen(page)).rect), 'stays released');
  });

  test('pause stops the frames and resume brings them back', async () => {
    await page.click('#pause');
    await waitInPage('shell.status.paused === true');
    await sleep(300); // a frame already on its way may still land
    const paused = await sampleScreen(page);
    await sleep(1500);
    const later = await sampleScreen(page);
    assert.equal(later.framesReceived, paused.framesReceived, 'no frame arrives while paused');
    assert.equal(later.counter, paused.counter);
    assert.equal(await page.$eval('#paused-banner', (e) => (e as HTMLElement).hidden), false);
    await page.click('#pause');
    await waitInPage('shell.status.paused === false');
    await counterAdvancing();
  });

  test('a saved slot shows its preview and loading it brings the frame counter back', async () => {
    const errorsBefore = (await shellState()).errors.length;
    await page.click('#pause');
    await waitInPage('shell.status.paused === true');
    await sleep(300);
    const saved = (await sampleScreen(page)).counter;
    savedCounter = saved;
    await page.click('button.save-slot[data-slot="1"]');
    await waitInPage('shell.status.slots[0].writtenAt !== null');
    await page.waitForSelector('img.slot-preview');
    await page.waitForFunction(() => (document.querySelector('img.slot-preview') as HTMLImageElement).complete);
    const preview = await page.$eval('img.slot-preview', (i) => [(i as HTMLImageElement).naturalWidth, (i as HTMLImageElement).naturalHeight]);
    assert.deepEqual(preview, [240, 160]);

    await page.click('#pause');
    await waitInPage('shell.status.paused === false');
    // Let the counter run well away from the saved value.
    await page.waitForFunction(
      (from: number) => {
        const c = (document.getElementById('canvas') as HTMLCanvasElement).getContext('2d')!;
        let counter = 0;
        for (let bit = 0; bit < 16; bit++) {
          const d = c.getImageData(8 + 14 * bit + 4, 144, 1, 1).data;
          if (d[0]! > 128 && d[1]! > 128 && d[2]! > 128) counter |= 1 << bit;
        }
        return ((counter - from) & 0xffff) > 180;
      },
      { timeout: 60_000, polling: 50 },
      saved,
    );
    await page.click('#pause');
    await waitInPage('shell.status.paused === true');
    await sleep(300);
    const before = (await sampleScreen(page)).counter;
    await page.click('button.load-slot[data-slot="1"]');
    await sleep(500);
    await page.click('#pause');
    await waitInPage('shell.status.paused === false');
    await counterAdvancing();
    const restored = (await sampleScreen(page)).counter;
    const sinceSave = (restored - saved) & 0xffff;
    assert.ok(sinceSave < 90, `counter ${restored} after loading the slot saved at ${saved} (it was ${before} before the load)`);
    assert.deepEqual((await shellState()).errors.slice(errorsBefore), []);
  });

  test('speed 2.0 runs the game about twice as fast as 1.0', async () => {
    const rate = async (): Promise<number> => {
      const a = await sampleScreen(page);
      const t0 = performance.now();
      await sleep(3000);
      const b = await sampleScreen(page);
      return ((b.counter - a.counter) & 0xffff) / ((performance.now() - t0) / 1000);
    };
    const setSpeed = async (value: string): Promise<void> => {
      await page.$eval(
        '#speed',
        (e, v) => {
          (e as HTMLInputElement).value = v as string;
          e.dispatchEvent(new Event('change'));
        },
        value,
      );
      await waitInPage(`shell.status.speed === ${value}`);
      await sleep(300);
    };
    await setSpeed('1');
    const normal = await rate();
    await setSpeed('2');
    const fast = await rate();
    await setSpeed('1');
    // Generous bounds: the ratio, not a frame rate, and room for a busy machine.
    assert.ok(fast / normal > 1.3 && fast / normal < 3, `counter ran ${normal.toFixed(1)}/s at 1.0 and ${fast.toFixed(1)}/s at 2.0`);
  });

  test('a screenshot is downloaded as a PNG of the frame', async () => {
    const downloads = path.join(base, 'downloads');
    mkdirSync(downloads);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#screenshot');
    const deadline = Date.now() + 30_000;
    let files: string[] = [];
    while (Date.now() < deadline) {
      files = readdirSync(downloads).filter((f) => f.endsWith('.png'));
      if (files.length > 0) break;
      await sleep(100);
    }
    assert.equal(files.length, 1, 'one PNG downloaded');
    const png = readFileSync(path.join(downloads, files[0]!));
    assert.ok(png.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), 'PNG signature');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [240, 160]);
  });

  test('volume and mute reach the runner', async () => {
    const errorsBefore = (await shellState()).errors.length;
    await page.$eval('#volume', (e) => {
      (e as HTMLInputElement).value = '30';
      e.dispatchEvent(new Event('change'));
    });
    await page.click('#mute');
    await waitInPage('shell.status.volume === 30 && shell.status.muted === true');
    await page.click('#mute');
    await waitInPage('shell.status.muted === false');
    assert.deepEqual((await shellState()).errors.slice(errorsBefore), []);
  });

  test("the runner's errors and refused requests are shown in plain words", async () => {
    const errorsBefore = (await shellState()).errors.length;
    // A slot whose state file was damaged: the runner refuses to load it.
    await page.click('button.save-slot[data-slot="2"]');
    await waitInPage('shell.status.slots[1].writtenAt !== null');
    writeFileSync(path.join(stateDir, 'slots', 'test.gba', 'slot2.state'), 'not a save state');
    await page.click('button.load-slot[data-slot="2"]');
    await waitInPage(`shell.errors.length >= ${errorsBefore + 1}`);
    const cases: Array<[object, RegExp]> = [
      [{ type: 'speed', value: 3 }, /speed must be between 0.5 and 2/],
      [{ type: 'loadSlot', slot: 3 }, /Could not load slot 3: Slot 3 is empty\./],
    ];
    for (const [message] of cases) await send(message);
    await waitInPage(`shell.errors.length >= ${errorsBefore + 1 + cases.length}`);
    const errors = (await shellState()).errors.slice(errorsBefore);
    assert.match(errors[0]!, /^Could not load slot 2: \S.*\.$/);
    cases.forEach(([, expected], i) => assert.match(errors[1 + i]!, expected));
    assert.equal(await page.$eval('#error', (e) => (e as HTMLElement).hidden), false);
    await counterAdvancing(); // the game plays on
  });

  test('nothing outside the ROM folder can be loaded or fetched', async () => {
    const listed = await page.evaluate(() => (window as unknown as { lumenkiteShell: { library: Array<{ name: string }> } }).lumenkiteShell.library.map((e) => e.name));
    assert.deepEqual(listed, ['test.gba', 'zz-second.gba']);
    const before = (await shellState()).errors.length;
    const names = ['../outside.gba', 'escape.gba', path.join(base, 'outside.gba'), 'library/../test.gba'];
    for (const name of names) await send({ type: 'loadRom', name });
    await waitInPage(`shell.errors.length >= ${before + names.length}`);
    const errors = (await shellState()).errors.slice(before);
    names.forEach((name, i) => assert.equal(errors[i], `There is no game named "${name}" in the library.`));
    await counterAdvancing(); // still playing the game of the library

    const token = encodeURIComponent(shell.token);
    const paths = [
      `/../../etc/passwd?token=${token}`,
      `/%2e%2e/%2e%2e/etc/passwd?token=${token}`,
      `/screenshots/..%2F..%2F..%2Fetc%2Fpasswd?token=${token}`,
      `/slots/1/..%2F..%2Foutside.gba?token=${token}`,
      `/test.gba?token=${token}`,
      `/index.html/../../outside.gba?token=${token}`,
    ];
    for (const p of paths) {
      const response = await fetch(`${shell.origin}${p}`);
      assert.equal(response.status, 404, p);
    }
  });

  test('a wrong token or a foreign origin is refused, over HTTP and WebSocket', async () => {
    const http: Array<[string, number]> = [
      [`/?token=${encodeURIComponent(shell.token)}`, 200],
      ['/', 403],
      ['/?token=wrong', 403],
      [`/?token=${encodeURIComponent(shell.token.slice(0, -1))}`, 403],
      ['/app.js', 403],
      ['/slots/1/preview.png', 403],
    ];
    for (const [p, status] of http) {
      assert.equal((await fetch(`${shell.origin}${p}`)).status, status, p);
    }
    const wsUrl = (token: string): string => `${shell.origin.replace('http', 'ws')}/ws?token=${encodeURIComponent(token)}`;
    const handshake = (url: string, origin: string | undefined, host?: string): Promise<number> =>
      new Promise((resolve, reject) => {
        const headers: Record<string, string> = host !== undefined ? { host } : {};
        const ws = new WebSocket(url, { ...(origin !== undefined ? { origin } : {}), headers });
        ws.on('open', () => {
          ws.close();
          resolve(101);
        });
        ws.on('unexpected-response', (_req, res) => {
          resolve(res.statusCode ?? 0);
          ws.terminate();
        });
        ws.on('error', reject);
      });
    const sockets: Array<[string, string, string | undefined, number, string?]> = [
      ['the page origin and the token', shell.token, shell.origin, 101],
      ['a wrong token', 'wrong', shell.origin, 403],
      ['no token', '', shell.origin, 403],
      ['a foreign origin', shell.token, 'http://evil.example', 403],
      ['a loopback page on another port', shell.token, 'http://127.0.0.1:1', 403],
      ['a rebound host name', shell.token, 'http://evil.example', 403, `evil.example:${new URL(shell.origin).port}`],
    ];
    for (const [what, token, origin, status, host] of sockets) {
      assert.equal(await handshake(wsUrl(token), origin, host), status, what);
    }
    // The refusals did not disturb the page.
    await counterAdvancing();
  });

  test('picking another game of the library starts it and shows its frames', async () => {
    const before = await sampleScreen(page);
    await page.select('#library', 'zz-second.gba');
    await waitInPage("shell.status.game === 'zz-second.gba'");
    // The new session streams from a new port; its counter starts again from 0.
    await page.waitForFunction((from: number) => (window as unknown as { lumenkiteShell: { stats: { lastFrameIndex: number } } }).lumenkiteShell.stats.lastFrameIndex < from, { timeout: 30_000, polling: 50 }, before.lastFrameIndex);
    await counterAdvancing();
    const after = await sampleScreen(page);
    assert.ok(isRed(after.rect));
    assert.ok(after.counter < before.counter, `counter ${after.counter} in the new game, ${before.counter} in the old one`);
    assert.ok((await shellState()).status.slots.every((slot) => slot.writtenAt === null), 'slots belong to their game');
    await page.select('#library', 'test.gba');
    await waitInPage("shell.status.game === 'test.gba' && shell.status.slots[0].writtenAt !== null");
    await counterAdvancing();
  });

  test('the page raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });

  test('save slots outlive the shell: a new start offers them and loads them', async () => {
    assert.ok(savedCounter >= 0, 'slot 1 was saved earlier');
    await shell.stop();
    shell = await startShell(library, ['--runner', runner!, '--cores', cores!, '--audio-sink', 'null', '--state-dir', stateDir]);
    await page.goto(shell.url);
    await waitForRect(page, 'red');
    await waitInPage('shell.status !== null && shell.status.slots[0].writtenAt !== null');
    await page.waitForFunction(() => (document.querySelector('img.slot-preview') as HTMLImageElement | null)?.complete === true);
    await page.click('#pause');
    await waitInPage('shell.status.paused === true');
    await page.click('button.load-slot[data-slot="1"]');
    await sleep(500);
    await page.click('#pause');
    await waitInPage('shell.status.paused === false');
    await counterAdvancing();
    const restored = (await sampleScreen(page)).counter;
    assert.ok(((restored - savedCounter) & 0xffff) < 90, `counter ${restored} after loading the slot saved at ${savedCounter}`);
  });
});
