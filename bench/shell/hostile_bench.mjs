// The web shell and the relay under hostile load, measured:
//  - long property-based fuzz runs of page messages (against the web shell's
//    command line playing our ROM on mgba) and of relay messages (against
//    fresh relays with two rightful players), with what they covered;
//  - the peak memory (VmHWM) of the shell's and the standalone relay's
//    processes under floods, next to their memory before (the ratio is what
//    to compare between runs);
//  - how long a rightful player takes to join the relay while 500 strangers
//    hold connections, next to the same join with no stranger.
// Figures only: a failed fuzz property is reported with its counterexample
// and seed, and the run goes on.
//
// Usage (from bench/shell/hostile.sh): node hostile_bench.mjs SHELL_DIR RUNNER ROM CORES [relay-runs] [page-runs]
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [shellDir, runner, rom, cores, relayRunsArg, pageRunsArg] = process.argv.slice(2);
const relayRuns = Number(relayRunsArg ?? 1000);
const pageRuns = Number(pageRunsArg ?? 400);
const load = (file) => import(path.join(shellDir, 'dist', file));
const { default: fc } = await import(path.join(shellDir, 'node_modules/fast-check/lib/fast-check.js'));
const { startShell } = await load('test/web/browser_support.js');
const { PageClient } = await load('test/support/page_client.js');
const { RelayTestPlayer } = await load('test/netplay/support/relay_test_player.js');
const { FRAME_FAULTS, RawWebSocket, holdOpen, rawExchange, upgradeRequest } = await load('test/support/raw_sockets.js');
const { FUZZ_ROM, FUZZ_TOKEN, pageRun, relayRun } = await load('test/support/fuzz_runs.js');
const { claimedType, pageMessage, relayMessage } = await load('test/support/message_arbitraries.js');
const { parseInvitation, romDigest } = await load('src/netplay/invitation.js');

const print = (row) => console.log(JSON.stringify(row));
const memoryOf = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)[1]);
  return { rssMiB: Math.round(kb('VmRSS') / 102.4) / 10, peakMiB: Math.round(kb('VmHWM') / 102.4) / 10 };
};
const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
const sorted = (map) => Object.fromEntries([...map].sort((a, b) => b[1] - a[1]));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round1 = (value) => Math.round(value * 10) / 10;

const base = mkdtempSync(path.join(os.tmpdir(), 'lk-hostile-bench-'));
mkdirSync(path.join(base, 'library'));
copyFileSync(rom, path.join(base, 'library', 'test.gba'));

// ---- Long fuzz of relay messages.
{
  const types = new Map();
  const stops = new Map();
  let messages = 0;
  const phases = new Map();
  const started = performance.now();
  const sends = fc.array(fc.record({ from: fc.constantFrom('player', 'newcomer'), data: relayMessage(FUZZ_TOKEN, FUZZ_ROM) }), { minLength: 1, maxLength: 40 });
  const result = await fc.check(fc.asyncProperty(fc.constantFrom('lobby', 'playing'), sends, async (phase, list) => {
    count(phases, phase);
    for (const send of list) count(types, `${send.from}:${claimedType(send.data)}`);
    messages += list.length;
    const { stopped } = await relayRun(phase, list);
    count(stops, stopped === undefined ? '(played on)' : stopped.replace(/\d+/g, 'N').replace(/\(.*?\)/g, '(…)').slice(0, 90));
  }), { numRuns: relayRuns });
  print({ fuzz: 'relay messages', runs: result.numRuns, failed: result.failed, seed: result.seed, counterexample: result.failed ? result.counterexample : undefined,
    error: result.failed ? String(result.errorInstance) : undefined, messages, seconds: round1((performance.now() - started) / 1000), phases: sorted(phases), outcomes: sorted(stops), messageTypes: sorted(types) });
}

// ---- The web shell: long fuzz of page messages, then floods.
const shell = await startShell(path.join(base, 'library'), ['--runner', runner, '--cores', cores, '--audio-sink', 'null', '--state-dir', path.join(base, 'state')]);
const port = Number(new URL(shell.origin).port);
const host = `127.0.0.1:${port}`;
const shellPid = shell.process.pid;
const watcher = await PageClient.open(shell.origin, shell.token);
await watcher.framesFlow(60);
const shellBefore = memoryOf(shellPid);
{
  const types = new Map();
  let messages = 0;
  const started = performance.now();
  const refusals = new Map();
  const result = await fc.check(fc.asyncProperty(fc.array(pageMessage(), { minLength: 1, maxLength: 20 }), async (list) => {
    for (const data of list) count(types, claimedType(data));
    messages += list.length;
    for (const refusal of await pageRun(shell.origin, shell.token, list)) count(refusals, refusal.replace(/\d+/g, 'N').slice(0, 80));
    if (shell.process.exitCode !== null || shell.process.signalCode !== null) throw new Error(`the shell ended:\n${shell.stderr()}`);
  }), { numRuns: pageRuns });
  print({ fuzz: 'page messages', runs: result.numRuns, failed: result.failed, seed: result.seed, counterexample: result.failed ? result.counterexample : undefined,
    error: result.failed ? String(result.errorInstance) : undefined, messages, seconds: round1((performance.now() - started) / 1000), messageTypes: sorted(types), refusalsToThePages: sorted(refusals) });
  watcher.send({ type: 'netplayLeave' });
  watcher.send({ type: 'speed', value: 1 });
  watcher.send({ type: 'resume' });
}

const floods = [];
const flood = async (what, act) => {
  const started = performance.now();
  await act();
  floods.push({ what, seconds: round1((performance.now() - started) / 1000), after: memoryOf(shellPid) });
};
await flood('20000 page messages from one page (pause, resume, input, garbage)', async () => {
  const page = await PageClient.open(shell.origin, shell.token);
  const kinds = [{ type: 'pause' }, { type: 'resume' }, { type: 'input', buttons: ['a'] }, { type: 'input', buttons: [] }, { type: 'bogus' }];
  for (let i = 0; i < 20_000; i += 1) page.send(kinds[i % kinds.length]);
  page.send({ type: 'resume' });
  await new Promise((resolve) => { page.socket.once('pong', resolve); page.socket.ping(); });
  page.close();
});
await flood('2000 refused upgrades (no token)', async () => {
  for (let i = 0; i < 2000; i += 50) await Promise.all(Array.from({ length: 50 }, () => rawExchange(port, upgradeRequest('/ws', host))));
});
await flood(`${FRAME_FAULTS.length * 30} page sockets closed for frame faults`, async () => {
  for (let round = 0; round < 30; round += 1) {
    await Promise.all(FRAME_FAULTS.map(async (fault) => {
      const socket = await RawWebSocket.open(port, `/ws?token=${encodeURIComponent(shell.token)}`, host);
      socket.send(fault.bytes());
      await socket.untilClosed();
    }));
  }
});
await flood('500 idle connections held for 2 s', async () => {
  const held = [];
  for (let i = 0; i < 500; i += 1) held.push(await holdOpen(port, i % 2 === 0 ? '' : 'GET / HTTP/1.1\r\nHost: '));
  await sleep(2000);
  held.forEach((socket) => socket.destroy());
});
await watcher.framesFlow(60);
print({ server: 'web shell', before: shellBefore, floods, still: 'serving frames to its page', ratioPeakToBefore: round1(memoryOf(shellPid).peakMiB / shellBefore.rssMiB) });
watcher.close();
await shell.stop();

// ---- The standalone relay: join time beside 500 strangers, floods.
const relayRom = path.join(base, 'relay.gba');
writeFileSync(relayRom, 'the bytes every player has');
const relay = spawn(process.execPath, [path.join(shellDir, 'dist/src/netplay/main.js'), '--rom', relayRom, '--core', 'mgba', '--players', '2'], { stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
const line = await new Promise((resolve) => relay.stdout.on('data', (chunk) => {
  out += chunk.toString();
  const found = /lumenkite-netplay:\S+/.exec(out);
  if (found) resolve(found[0]);
}));
const invitation = parseInvitation(line);
const relayHost = `127.0.0.1:${invitation.port}`;
const join = { token: invitation.token, romSha256: await romDigest(relayRom), coreId: 'mgba' };
const joinTimes = async (samples) => {
  const times = [];
  for (let i = 0; i < samples; i += 1) {
    const at = performance.now();
    const player = await RelayTestPlayer.join(invitation.port, join);
    await player.until(() => player.of('welcome').length === 1, 'the welcome');
    times.push(performance.now() - at);
    player.close();
    await player.closed();
  }
  return round1(median(times));
};
await sleep(500);
const relayBefore = memoryOf(relay.pid);
await joinTimes(60); // warm-up: the first joins pay for compiling the code paths
const quietJoinMs = await joinTimes(30);
const strangers = [];
for (let i = 0; i < 500; i += 1) {
  const kind = i % 3;
  strangers.push(await holdOpen(invitation.port, kind === 0 ? '' : kind === 1 ? `GET /${invitation.token} HTTP/1.1\r\nHost: ` : upgradeRequest(`/${'a'.repeat(32)}`, relayHost)));
}
const busyJoinMs = await joinTimes(30);
const withStrangers = memoryOf(relay.pid);
strangers.forEach((socket) => socket.destroy());
await sleep(200);
const quietAgainJoinMs = await joinTimes(30);
print({ server: 'relay', joinMedianMs: { noStranger: quietJoinMs, with500Strangers: busyJoinMs, noStrangerAgain: quietAgainJoinMs },
  ratio: round1(busyJoinMs / ((quietJoinMs + quietAgainJoinMs) / 2)), memoryBefore: relayBefore, memoryWith500Strangers: withStrangers });

const relayFloods = [];
const relayFlood = async (what, act) => {
  const started = performance.now();
  const result = await act();
  relayFloods.push({ what, seconds: round1((performance.now() - started) / 1000), after: memoryOf(relay.pid), ...result });
};
await relayFlood('5000 refused upgrades (wrong token)', async () => {
  for (let i = 0; i < 5000; i += 100) await Promise.all(Array.from({ length: 100 }, () => rawExchange(invitation.port, upgradeRequest(`/${'b'.repeat(32)}`, relayHost))));
});
await relayFlood(`${FRAME_FAULTS.length * 30} connections closed for frame faults`, async () => {
  for (let round = 0; round < 30; round += 1) {
    await Promise.all(FRAME_FAULTS.map(async (fault) => {
      const socket = await RawWebSocket.open(invitation.port, `/${invitation.token}`, relayHost);
      socket.send(fault.bytes());
      await socket.untilClosed();
    }));
  }
});
const players = [await RelayTestPlayer.join(invitation.port, join), await RelayTestPlayer.join(invitation.port, join)];
for (const p of players) await p.until(() => p.of('start').length === 1, 'the start');
await relayFlood('100000 pause requests from one player during play', async () => {
  for (let i = 0; i < 100_000; i += 1) players[0].send({ type: 'requestPause' });
  players[0].send({ type: 'input', frame: 0, payload: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
  await players[1].until(() => players[1].of('input').length === 1, 'the input after the flood');
  return { pauseMessagesToTheOther: players[1].of('pause').length };
});
print({ server: 'relay (standalone)', before: relayBefore, floods: relayFloods, ratioPeakToBefore: round1(memoryOf(relay.pid).peakMiB / relayBefore.rssMiB) });
players.forEach((p) => p.close());
relay.kill('SIGINT');
rmSync(base, { recursive: true, force: true });
