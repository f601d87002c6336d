// Measures netplay through the relay: two runners playing our test ROM on
// mgba, each behind a simulated link to the relay, at round trips of 0, 50 and
// 100 ms (10 % jitter), with scripted input on both sides. Per round trip:
// the input delay the relay chose, rollbacks per second and stalls per
// runner, the frame rate reached as a ratio of the core's, and each runner's
// CPU time per frame. Then input latency, measured on the screens: the time
// from pressing (or releasing) A on the host until the host's own picture
// shows it (our ROM's rectangle turns green, or red again), and until the
// other player's picture does; the same on one runner playing offline is the
// baseline, and the difference is what netplay adds. With --load, two busy loops (one pinned to each of the
// first two CPUs) run beside them, as on a busy machine. Figures only:
// nothing here passes or fails.
//
// With LK_BASELINE_RUNNER set to another build's runner, every round trip is
// measured with that runner first and then with this one, side by side in one
// run (the rows say which).
//
// Usage (from bench/shell/netplay_relay.sh): node netplay_relay_bench.mjs SHELL_DIR RUNNER ROM CORES [seconds] [--load]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [shellDir, runnerPath, rom, cores, secondsArg, loadArg] = process.argv.slice(2);
const seconds = Number(secondsArg ?? 15);
const busyLoops = loadArg === '--load'
  ? [0, 1].map((cpu) => spawn('taskset', ['-c', String(cpu), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }))
  : [];
process.on('exit', () => busyLoops.forEach((loop) => loop.kill('SIGKILL')));
const lib = await import(path.join(shellDir, 'dist/src/index.js'));
const { LinkSimulator } = await import(path.join(shellDir, 'dist/test/netplay/support/link_simulator.js'));
const GAME_FPS = 59.7275;
const PRESSES = 12;
const TICKS = 100; // clock ticks per second of /proc/PID/stat

const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
};

// Our ROM draws a rectangle at (40, 24), 160 x 100: red, green while A is held.
const rectangle = (frame) => {
  const at = (74 * frame.width + 120) * 4;
  const [r, g, b] = frame.rgba.subarray(at, at + 3);
  if (g > 150 && r < 80 && b < 80) return 'green';
  if (r > 150 && g < 80 && b < 80) return 'red';
  return 'other';
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round1 = (value) => Math.round(value * 10) / 10;

function startRunner(path = runnerPath) {
  const runner = lib.RunnerClient.start({ runnerPath: path, useLibretroCores: true, coreBundleDirs: [cores], audioSink: 'null', videoSink: 'raw-stream' });
  const ready = new Promise((resolve) => runner.on('event', (e) => { if (e.name === 'rawFrameStreamReady') resolve(e.payload); }));
  return { runner, stream: ready.then((announced) => lib.RawFrameStreamClient.connect(announced)) };
}

// Presses and releases A on `held` PRESSES times, at a random phase to the
// frames; returns the median ms until each stream shows it.
async function pressLatencies(held, streams) {
  const samples = streams.map(() => []);
  for (let i = 0; i < 2 * PRESSES; i += 1) {
    const colour = i % 2 === 0 ? 'green' : 'red';
    await sleep(250 + Math.random() * 1000 / GAME_FPS);
    // Only frames from the press on count: on a loaded machine a held button
    // the shell fails to repeat in time is released by the runner, and the
    // picture flickers before it.
    const shown = streams.map((stream) => new Promise((resolve) => {
      const onFrame = (frame) => {
        if (rectangle(frame) !== colour) return;
        stream.off('frame', onFrame);
        resolve(performance.now());
      };
      stream.on('frame', onFrame);
    }));
    const at = performance.now();
    held.set(colour === 'green' ? ['a'] : []);
    (await Promise.all(shown)).forEach((time, s) => samples[s].push(time - at));
  }
  return samples.map((s) => round1(median(s)));
}

const digest = await lib.romDigest(rom);
const offlineLatencyMs = await (async () => {
  const { runner, stream } = startRunner();
  await runner.request('loadRom', { coreId: 'mgba', platformId: 'gba', gameId: 'bench', title: 'Bench', source: { kind: 'file', filePath: rom } }, { requestId: 'offline' });
  const held = new lib.HeldInput(runner);
  const screen = await stream;
  await sleep(1000);
  const [latencyMs] = await pressLatencies(held, [screen]);
  console.log(JSON.stringify({ load: busyLoops.length > 0 ? 'two busy loops' : 'idle', offline: true, inputToScreenMs: latencyMs }));
  held.dispose();
  screen.close();
  await runner.close();
  return latencyMs;
})();
const baselineRunner = process.env.LK_BASELINE_RUNNER;
const measured = baselineRunner ? [['baseline', baselineRunner], ['this build', runnerPath]] : [[undefined, runnerPath]];
for (const roundTripMs of [0, 50, 100]) for (const [build, measuredRunner] of measured) {
  const relay = await lib.NetplayRelayServer.listen({ romSha256: digest, coreId: 'mgba' });
  const profile = { delayMs: roundTripMs / 2, jitterMs: roundTripMs / 10 };
  const links = [await LinkSimulator.start(relay.address, profile), await LinkSimulator.start(relay.address, profile)];
  const started = [startRunner(measuredRunner), startRunner(measuredRunner)];
  const runners = started.map((s) => s.runner);
  const frames = [0, 0];
  const peers = [];
  const timers = [];
  for (const [i, runner] of runners.entries()) {
    runner.on('event', (e) => { if (e.name === 'netplayLocalInputFrame') frames[i] = e.payload.input.frame; });
    await runner.request('loadRom', { coreId: 'mgba', platformId: 'gba', gameId: 'bench', title: 'Bench', source: { kind: 'file', filePath: rom }, startPaused: true, audioRuntimeMode: 'netplay' }, { requestId: `p${i}` });
    peers.push(await lib.NetplayPeer.join({ invitation: relay.invitation, runner, sessionId: `p${i}`, romSha256: digest, coreId: 'mgba', name: `P${i + 1}`, connectVia: { host: '127.0.0.1', port: links[i].port } }));
  }
  const screens = await Promise.all(started.map((s) => s.stream));
  await relay.start();
  const delay = relay.currentInputDelayFrames;
  const held = runners.map((r) => new lib.HeldInput(r));
  held.forEach((h, i) => { let step = 0; timers.push(setInterval(() => h.set(++step % (i + 2) === 0 ? [i === 0 ? 'a' : 'b'] : []), 41 + 13 * i)); });
  await sleep(2000);
  const start = { at: performance.now(), frames: [...frames], rollbacks: peers.map((p) => p.stats.rollbacks), cpu: runners.map((r) => cpuSeconds(r.process.pid)) };
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start.at) / 1000;
  const ran = frames.map((f, i) => f - start.frames[i]);
  const row = {
    ...(build ? { build } : {}),
    load: busyLoops.length > 0 ? 'two busy loops' : 'idle',
    roundTripMs,
    measuredRoundTripMs: relay.playerList().map((p) => p.roundTripMs),
    inputDelayFrames: `${delay} at start, ${relay.currentInputDelayFrames} at end`,
    inputDelayMs: Math.round((relay.currentInputDelayFrames * 1000) / GAME_FPS),
    rollbacksPerSecond: peers.map((p, i) => Math.round(((p.stats.rollbacks - start.rollbacks[i]) / elapsed) * 10) / 10),
    stalls: peers.map((p) => p.stats.stalls),
    frameRateRatio: ran.map((n) => Math.round((n / elapsed / GAME_FPS) * 1000) / 1000),
    runnerCpuMsPerFrame: runners.map((r, i) => Math.round(((cpuSeconds(r.process.pid) - start.cpu[i]) * 1000 / Math.max(1, ran[i])) * 100) / 100),
  };
  timers.forEach(clearInterval);
  held[1].set([]);
  const [hostSees, otherSees] = await pressLatencies(held[0], screens);
  row.inputToScreenMs = { host: hostSees, otherPlayer: otherSees };
  row.addedInputLatencyMs = round1(hostSees - offlineLatencyMs);
  console.log(JSON.stringify(row));
  held.forEach((h) => h.dispose());
  screens.forEach((screen) => screen.close());
  for (const peer of peers) await peer.leave();
  await relay.close();
  for (const link of links) await link.close();
  for (const runner of runners) await runner.close();
}
busyLoops.forEach((loop) => loop.kill('SIGKILL'));
