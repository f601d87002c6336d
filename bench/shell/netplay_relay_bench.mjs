// Measures netplay through the relay: two runners playing our test ROM on
// mgba, each behind a simulated link to the relay, at round trips of 0, 50 and
// 100 ms (10 % jitter), with scripted input on both sides. Per round trip:
// the input delay the relay chose (the input latency netplay adds over
// offline play, in frames and ms), rollbacks per second and stalls per
// runner, the frame rate reached as a ratio of the core's, and each runner's
// CPU time per frame. With --load, two busy loops (one pinned to each of the
// first two CPUs) run beside them, as on a busy machine. Figures only:
// nothing here passes or fails.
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
const TICKS = 100; // clock ticks per second of /proc/PID/stat

const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
};

const digest = await lib.romDigest(rom);
for (const roundTripMs of [0, 50, 100]) {
  const relay = await lib.NetplayRelayServer.listen({ romSha256: digest, coreId: 'mgba' });
  const profile = { delayMs: roundTripMs / 2, jitterMs: roundTripMs / 10 };
  const links = [await LinkSimulator.start(relay.address, profile), await LinkSimulator.start(relay.address, profile)];
  const runners = [0, 1].map(() => lib.RunnerClient.start({ runnerPath, useLibretroCores: true, coreBundleDirs: [cores], audioSink: 'null', videoSink: 'null' }));
  const frames = [0, 0];
  const peers = [];
  const timers = [];
  for (const [i, runner] of runners.entries()) {
    runner.on('event', (e) => { if (e.name === 'netplayLocalInputFrame') frames[i] = e.payload.input.frame; });
    await runner.request('loadRom', { coreId: 'mgba', platformId: 'gba', gameId: 'bench', title: 'Bench', source: { kind: 'file', filePath: rom }, startPaused: true, audioRuntimeMode: 'netplay' }, { requestId: `p${i}` });
    peers.push(await lib.NetplayPeer.join({ invitation: relay.invitation, runner, sessionId: `p${i}`, romSha256: digest, coreId: 'mgba', name: `P${i + 1}`, connectUrl: `ws://127.0.0.1:${links[i].port}/` }));
  }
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
    load: busyLoops.length > 0 ? 'two busy loops' : 'idle',
    roundTripMs,
    measuredRoundTripMs: relay.playerList().map((p) => p.roundTripMs),
    inputDelayFrames: `${delay} at start, ${relay.currentInputDelayFrames} at end`,
    addedInputLatencyMs: Math.round((relay.currentInputDelayFrames * 1000) / GAME_FPS),
    rollbacksPerSecond: peers.map((p, i) => Math.round(((p.stats.rollbacks - start.rollbacks[i]) / elapsed) * 10) / 10),
    stalls: peers.map((p) => p.stats.stalls),
    frameRateRatio: ran.map((n) => Math.round((n / elapsed / GAME_FPS) * 1000) / 1000),
    runnerCpuMsPerFrame: runners.map((r, i) => Math.round(((cpuSeconds(r.process.pid) - start.cpu[i]) * 1000 / Math.max(1, ran[i])) * 100) / 100),
  };
  console.log(JSON.stringify(row));
  timers.forEach(clearInterval);
  held.forEach((h) => h.dispose());
  for (const peer of peers) await peer.leave();
  await relay.close();
  for (const link of links) await link.close();
  for (const runner of runners) await runner.close();
}
busyLoops.forEach((loop) => loop.kill('SIGKILL'));
