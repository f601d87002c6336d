// Measures what one automatic save of the web shell costs with our test ROM
// on mgba: the runner's own timing of saveState on its runtime thread
// (serialize, write, PNG preview; from its debug lines), the command's round
// trip as the shell sees it, and the bytes written (state and preview). Side
// by side in the same run, the same state bytes written the same way by this
// process (temporary file, fsync, rename, fsync of the folder) show how much
// of the cost is the disk. It then sets the cost beside the frame period and
// several save intervals, with the most play a crash can cost at each.
// Figures only.
//
// Usage, with the shell built (cd shell && npm run build):
//   node bench/shell/auto_save_cost.mjs [build-dir] [saves]     default: build/default, 40
// The Debian cores come from LK_TEST_CORES_DIR (default build/test-cores).
import { closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, statSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build/default'));
const saves = Number(process.argv[3] ?? 40);
const runnerPath = path.join(buildDir, 'src/lumenkite-runner');
const rom = path.join(buildDir, 'fixtures/roms/lk_test_rom.gba');
const cores = path.resolve(process.env.LK_TEST_CORES_DIR ?? path.join(root, 'build/test-cores'));
const { RunnerClient } = await import(path.join(root, 'shell/dist/src/client/runner_client.js'));
const FRAME_MS = 1000 / 59.7275;

const dir = mkdtempSync(path.join(os.tmpdir(), 'lk-auto-save-bench-'));
const timings = [];
const runner = RunnerClient.start({
  runnerPath, useLibretroCores: true, coreBundleDirs: [cores], videoSink: 'raw-stream', audioSink: 'null', debugLogs: true,
  onStderrLine: (line) => {
    const found = /saveState completed prepareMs=([\d.]+) serializeMs=([\d.]+) writeMs=([\d.]+) previewMs=([\d.]+) totalMs=([\d.]+) bytes=(\d+)/.exec(line);
    if (found) timings.push(found.slice(1).map(Number));
  },
});
try {
  await runner.request('initializeRunner', { protocolVersion: 1 });
  await runner.request('loadRom', {
    coreId: 'mgba', platformId: 'gba', gameId: 'bench', title: 'Bench',
    source: { kind: 'file', filePath: rom },
    runtimeDirectoryPaths: { saveDirectoryPath: path.join(dir, 'saves'), systemDirectoryPath: path.join(dir, 'system') },
  });
  await sleep(1000);
  const roundTrips = [];
  const baseline = [];
  const state = path.join(dir, 'auto.state');
  const preview = path.join(dir, 'auto.png');
  // The same bytes, written atomically and durably by this process.
  const writeDurably = (bytes) => {
    const started = performance.now();
    const temporary = path.join(dir, 'baseline.tmp');
    const fd = openSync(temporary, 'w');
    writeSync(fd, bytes);
    fsyncSync(fd);
    closeSync(fd);
    renameSync(temporary, path.join(dir, 'baseline.state'));
    const folder = openSync(dir, 'r');
    fsyncSync(folder);
    closeSync(folder);
    return performance.now() - started;
  };
  for (let i = 0; i < saves; i++) {
    const started = performance.now();
    await runner.request('saveState', { slotId: 'auto', stateFilePath: state, previewFilePath: preview });
    roundTrips.push(performance.now() - started);
    await sleep(75);
    baseline.push(writeDurably(readFileSync(state)));
    await sleep(75);
  }
  const stateBytes = statSync(state).size;
  const previewBytes = statSync(preview).size;
  const column = (i) => timings.map((t) => t[i]).sort((a, b) => a - b);
  const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const show = (name, sorted) => console.log(`${name.padEnd(34)} p50 ${pct(sorted, 0.5).toFixed(2)} ms   p95 ${pct(sorted, 0.95).toFixed(2)} ms   max ${sorted.at(-1).toFixed(2)} ms`);
  console.log(`automatic save of our ROM on mgba, ${timings.length} saves`);
  show('runtime thread: serialize', column(1));
  show('runtime thread: write state', column(2));
  show('runtime thread: PNG preview', column(3));
  const total = column(4);
  show('runtime thread: total', total);
  show('round trip seen by the shell', [...roundTrips].sort((a, b) => a - b));
  const durable = [...baseline].sort((a, b) => a - b);
  show('baseline: same bytes, durable write', durable);
  console.log(`runtime thread's state write against the baseline (p50): ${(pct(column(2), 0.5) / pct(durable, 0.5)).toFixed(2)}`);
  console.log(`bytes on disk: state ${stateBytes}, preview ${previewBytes}, together ${stateBytes + previewBytes}`);
  const p50 = pct(total, 0.5);
  const p95 = pct(total, 0.95);
  console.log(`one save against the frame period (${FRAME_MS.toFixed(2)} ms): p50 ${(p50 / FRAME_MS).toFixed(3)}, p95 ${(p95 / FRAME_MS).toFixed(3)} of a frame`);
  console.log('interval   runtime thread share (p95)   disk written   most play lost to a crash');
  for (const seconds of [2, 5, 10, 30, 60]) {
    const share = (100 * p95) / (seconds * 1000);
    const rate = (stateBytes + previewBytes) / seconds / 1024;
    console.log(`${String(seconds).padStart(5)} s   ${share.toFixed(3).padStart(10)} %                 ${rate.toFixed(1).padStart(7)} KB/s     ${seconds} s`);
  }
} finally {
  await runner.close();
  rmSync(dir, { recursive: true, force: true });
}
