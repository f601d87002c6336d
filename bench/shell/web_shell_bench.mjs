// Measures the web shell in Debian's chromium with our test ROM and mgba:
//  - key press to changed canvas pixels (the rectangle turning green on A and
//    red again on release), in milliseconds and in game frames, p50/p95, with
//    run-ahead off and at 2 frames side by side (blocks of presses taking
//    turns, so a change in the machine's load falls on both), next to what
//    the page's own input-to-picture timer found;
//  - frames per second delivered by the runner, forwarded by the server,
//    received by the page and drawn on the canvas, side by side;
//  - CPU time of the shell server per frame it forwards, next to the runner's
//    CPU time per frame (the ratio is what to compare between runs).
// Figures only: nothing here passes or fails.
//
// Usage (from bench/shell/web_shell.sh): node web_shell_bench.mjs SHELL_DIR RUNNER ROM CORES [presses per setting]
import { mkdtempSync, readFileSync, copyFileSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [shellDir, runner, rom, cores, pressesArg] = process.argv.slice(2);
const presses = Number(pressesArg ?? 40);
const { startShell, launchChromium } = await import(path.join(shellDir, 'dist/test/web/browser_support.js'));

const GAME_FRAME_MS = 1000 / 59.7275;
const RUN_AHEAD = [0, 2];
const BLOCK = 5;
const base = mkdtempSync(path.join(os.tmpdir(), 'lk-web-bench-'));
mkdirSync(path.join(base, 'library'));
copyFileSync(rom, path.join(base, 'library', 'test.gba'));

const shell = await startShell(path.join(base, 'library'), [
  '--runner', runner, '--cores', cores, '--audio-sink', 'null', '--state-dir', path.join(base, 'state'), '--debug-logs',
]);
const browser = await launchChromium();
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 900 });
// Timestamps in the page: key events as the page sees them, and every draw that
// changes the rectangle's colour (checked on the ImageData, so no readback).
await page.evaluateOnNewDocument(() => {
  const marks = { keys: [], changes: [], runAhead: 0 };
  window.__lkBench = marks;
  let last = null;
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, x, y) {
    put.call(this, image, x, y);
    const i = (74 * image.width + 120) * 4;
    const colour = image.data[i + 1] > 200 ? 'green' : image.data[i] > 200 ? 'red' : 'other';
    if (colour !== last) marks.changes.push({ t: performance.now(), colour });
    last = colour;
  };
  addEventListener('keydown', (e) => { if (e.code === 'KeyX' && !e.repeat) marks.keys.push({ t: performance.now(), colour: 'green', runAhead: marks.runAhead }); }, true);
  addEventListener('keyup', (e) => { if (e.code === 'KeyX') marks.keys.push({ t: performance.now(), colour: 'red', runAhead: marks.runAhead }); }, true);
});
await page.goto(shell.url);
await page.waitForFunction(() => window.lumenkiteShell?.stats.framesDrawn > 30, { timeout: 60_000 });
await page.focus('#canvas');

const waitColour = (colour) =>
  page.waitForFunction((c) => window.__lkBench.changes.at(-1)?.colour === c, { timeout: 30_000, polling: 'raf' }, colour);
// Sets the game's run-ahead from the page, as its selector does; a refusal ends the run.
const setRunAhead = async (frames) => {
  const errorsBefore = await page.evaluate((f) => {
    window.__lkBench.runAhead = f;
    window.lumenkiteShell.send({ type: 'runAhead', frames: f });
    return window.lumenkiteShell.errors.length;
  }, frames);
  await page.waitForFunction((f, n) => window.lumenkiteShell.status?.runAheadFrames === f || window.lumenkiteShell.errors.length > n, { timeout: 30_000 }, frames, errorsBefore);
  const refused = await page.evaluate((n) => window.lumenkiteShell.errors.slice(n), errorsBefore);
  if (refused.length > 0) throw new Error(`run-ahead ${frames} was refused: ${refused.join(' ')}`);
};
// What the page's own timer measured since the setting changed (it starts over then).
const pageTimer = new Map(RUN_AHEAD.map((frames) => [frames, []]));
for (let done = 0; done < presses; done += BLOCK) {
  for (const frames of RUN_AHEAD) {
    await setRunAhead(frames);
    for (let i = 0; i < Math.min(BLOCK, presses - done); i++) {
      await page.keyboard.down('KeyX');
      await waitColour('green');
      await sleep(60 + Math.random() * 120);
      await page.keyboard.up('KeyX');
      await waitColour('red');
      await sleep(60 + Math.random() * 120);
    }
    pageTimer.get(frames).push(...(await page.evaluate(() => window.lumenkiteShell.latency.samples)));
  }
}
await setRunAhead(0);
const marks = await page.evaluate(() => window.__lkBench);
const latencies = new Map(RUN_AHEAD.map((frames) => [frames, []]));
for (const key of marks.keys) {
  const change = marks.changes.find((c) => c.t >= key.t && c.colour === key.colour);
  if (change) latencies.get(key.runAhead).push(change.t - key.t);
}

// Frame rates and CPU over a quiet window.
const children = (pid) => readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in clock ticks of 1/100 s
};
const serverPid = shell.process.pid;
const runnerPid = children(serverPid)[0];
const serverCounts = () => {
  const lines = shell.stderr().split('\n').filter((l) => l.startsWith('[lumenkite-web-shell] frames'));
  const fields = Object.fromEntries([...(lines.at(-1) ?? '').matchAll(/(\w+)=(\d+)/g)].map((m) => [m[1], Number(m[2])]));
  return fields;
};
const pageCounts = () => page.evaluate(() => ({ ...window.lumenkiteShell.stats }));
await sleep(2500);
const s0 = serverCounts(); const p0 = await pageCounts(); const c0 = [cpuSeconds(serverPid), cpuSeconds(runnerPid)]; const t0 = performance.now();
await sleep(10_000);
await sleep(2100); // let the server's next statistics line cover the window
const s1 = serverCounts(); const p1 = await pageCounts(); const c1 = [cpuSeconds(serverPid), cpuSeconds(runnerPid)]; const t1 = performance.now();
const seconds = (t1 - t0) / 1000;

await browser.close();
await shell.stop();

const pct = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const perSecond = (a, b) => ((b - a) / seconds).toFixed(1);
const fromRunner = s1.fromRunner - s0.fromRunner;
if (process.env.LK_BENCH_VERBOSE) for (const [frames, values] of latencies) console.log(frames, values.map((l) => l.toFixed(0)).join(' '));
const figure = (values, p) => values.length === 0 ? `p${p} -` : `p${p} ${pct(values, p).toFixed(1)} ms = ${(pct(values, p) / GAME_FRAME_MS).toFixed(2)} frames`;
console.log('key press -> changed canvas pixels, run-ahead settings taking turns in one run:');
for (const [frames, values] of latencies) {
  const timer = pageTimer.get(frames);
  const counted = timer.map((s) => s.frames).filter((f) => f !== null);
  console.log(`  run-ahead ${frames}: ${values.length} changes, ${figure(values, 50)}, ${figure(values, 95)}`);
  console.log(`    the page's own timer: ${timer.length} answers, ${figure(timer.map((s) => s.ms), 50)}; p50 ${counted.length === 0 ? '-' : pct(counted, 50)} game frames by the frames' numbers`);
}
const [off, on] = RUN_AHEAD.map((frames) => latencies.get(frames));
for (const p of [50, 95]) {
  console.log(`  p${p} run-ahead ${RUN_AHEAD[1]} / off: ${(pct(on, p) / pct(off, p)).toFixed(2)}, ${((pct(off, p) - pct(on, p)) / GAME_FRAME_MS).toFixed(2)} frames sooner`);
}
console.log(`frames per second over ${seconds.toFixed(1)} s (server figures over its 2 s statistics lines):`);
console.log(`  from the runner ${perSecond(s0.fromRunner, s1.fromRunner)}, sent to the page ${perSecond(s0.sent, s1.sent)}, replaced while writing ${perSecond(s0.replaced, s1.replaced)}`);
console.log(`  received by the page ${perSecond(p0.framesReceived, p1.framesReceived)}, drawn ${perSecond(p0.framesDrawn, p1.framesDrawn)} (drawn/received ${((p1.framesDrawn - p0.framesDrawn) / (p1.framesReceived - p0.framesReceived)).toFixed(2)})`);
const serverCpu = c1[0] - c0[0];
const runnerCpu = c1[1] - c0[1];
console.log('CPU per frame from the runner:');
console.log(`  shell server ${((serverCpu / fromRunner) * 1000).toFixed(3)} ms, runner ${((runnerCpu / fromRunner) * 1000).toFixed(3)} ms, server/runner ${(serverCpu / runnerCpu).toFixed(2)}`);
