// Starting the web shell as play.sh does and driving it with Debian's
// chromium, for the browser tests and the measurements in bench/shell.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer, { type Browser, type Page } from 'puppeteer-core';

export const CHROMIUM = process.env.LK_CHROMIUM ?? '/usr/bin/chromium';
const MAIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/web/main.js');

/** The runner and our fixture core with the crash option, from scripts/test-shell.sh, or why a test skips. */
export function crashCoreArtifacts(): { runner: string; crashCore: string; skip: false } | { skip: string } {
  const runner = process.env.LK_RUNNER_BINARY;
  const fixtureCores = process.env.LK_FIXTURE_CORES_DIR;
  const crashCore = fixtureCores === undefined ? undefined : path.join(fixtureCores, 'lk_crash_core_libretro.so');
  return runner && crashCore && existsSync(crashCore)
    ? { runner, crashCore, skip: false }
    : { skip: 'LK_RUNNER_BINARY and LK_FIXTURE_CORES_DIR (with lk_crash_core_libretro.so) are not set (scripts/test-shell.sh sets them)' };
}

export interface RunningShell {
  process: ChildProcess;
  url: string;
  origin: string;
  token: string;
  stderr: () => string;
  stop: () => Promise<void>;
}

// Starts the shell's command line on a free port and waits for the address it
// prints; `env` adds to the environment the shell (and its runner) inherit.
export async function startShell(romOrFolder: string, args: string[], env: NodeJS.ProcessEnv = {}): Promise<RunningShell> {
  const child = spawn(process.execPath, [MAIN, romOrFolder, '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stdout = '';
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the shell printed no address:\n${stdout}\n${stderr}`)), 60_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const found = /open (http:\/\/\S+)/.exec(stdout);
      if (found !== null) {
        clearTimeout(timer);
        resolve(found[1]!);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the shell exited with ${code}:\n${stdout}\n${stderr}`));
    });
  });
  const parsed = new URL(url);
  return {
    process: child,
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token')!,
    stderr: () => stderr,
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

export async function launchChromium(): Promise<Browser> {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${mkdtempSync(path.join(os.tmpdir(), 'lk-chromium-'))}`,
    ],
  });
}

export interface ScreenSample {
  // Colour in the middle of the test ROM's rectangle, and of the background.
  rect: [number, number, number];
  background: [number, number, number];
  // The ROM's frame counter, read from its 16 cells.
  counter: number;
  framesReceived: number;
  framesDrawn: number;
  lastFrameIndex: number;
}

// Reads the canvas as the player sees it (the canvas holds the frame at its
// own size; CSS scales it).
export function sampleScreen(page: Page): Promise<ScreenSample> {
  return page.evaluate(() => {
    const canvas = document.getElementById('canvas') as HTMLCanvasElement;
    const context = canvas.getContext('2d')!;
    const pixel = (x: number, y: number): [number, number, number] => {
      const d = context.getImageData(x, y, 1, 1).data;
      return [d[0]!, d[1]!, d[2]!];
    };
    let counter = 0;
    for (let bit = 0; bit < 16; bit++) {
      const [r, g, b] = pixel(8 + 14 * bit + 4, 144);
      if (r > 128 && g > 128 && b > 128) counter |= 1 << bit;
    }
    const stats = (window as unknown as { lumenkiteShell: { stats: Record<string, number> } }).lumenkiteShell.stats;
    return {
      rect: pixel(120, 74),
      background: pixel(4, 4),
      counter,
      framesReceived: stats.framesReceived!,
      framesDrawn: stats.framesDrawn!,
      lastFrameIndex: stats.lastFrameIndex!,
    };
  });
}

export const isRed = ([r, g, b]: [number, number, number]): boolean => r > 200 && g < 60 && b < 60;
export const isGreen = ([r, g, b]: [number, number, number]): boolean => g > 200 && r < 60 && b < 60;

// Waits, in the page, until the rectangle has the wanted colour ('red' or 'green').
export async function waitForRect(page: Page, colour: 'red' | 'green', timeout = 30_000): Promise<void> {
  await page.waitForFunction(
    (wanted: string) => {
      const canvas = document.getElementById('canvas') as HTMLCanvasElement;
      const d = canvas.getContext('2d')!.getImageData(120, 74, 1, 1).data;
      return wanted === 'green' ? d[1]! > 200 && d[0]! < 60 : d[0]! > 200 && d[1]! < 60;
    },
    { timeout, polling: 'raf' },
    colour,
  );
}
