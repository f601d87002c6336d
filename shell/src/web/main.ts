// The web shell's command line: serves the page that plays the games of a ROM
// folder (or one ROM) through one lumenkite-runner.
//
//   node dist/src/web/main.js ROM-or-folder --runner PATH --cores DIR[:DIR...]
//        [--port N] [--listen ADDR] [--state-dir DIR] [--audio-sink desktop|null] [--debug-logs]
//        [--netplay-listen ADDR:PORT] [--name NAME] [--auto-save-seconds N]
// A netplay session hosted from the page listens on loopback unless
// --netplay-listen opens it to a network. The game is saved automatically
// every --auto-save-seconds of play (default 10) into the state folder.
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { DEFAULT_AUTO_SAVE_INTERVAL_MS } from './auto_save_scheduler.js';
import { GameSession } from './game_session.js';
import { KEY_HELP } from './key_help.js';
import { RomLibrary } from './rom_library.js';
import { isLoopbackAddress, newAccessToken } from './security.js';
import { WebShellServer } from './web_shell_server.js';
import { WebNetplay } from './web_netplay.js';
import { parseListenAddress } from '../netplay/invitation.js';

export const DEFAULT_PORT = 8737;

async function main(): Promise<number> {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      runner: { type: 'string' },
      cores: { type: 'string' },
      port: { type: 'string', default: String(DEFAULT_PORT) },
      listen: { type: 'string', default: '127.0.0.1' },
      'state-dir': { type: 'string' },
      'audio-sink': { type: 'string', default: 'desktop' },
      'debug-logs': { type: 'boolean', default: false },
      'netplay-listen': { type: 'string', default: '127.0.0.1:0' },
      name: { type: 'string', default: os.userInfo().username.slice(0, 64) || 'player' },
      'auto-save-seconds': { type: 'string', default: String(DEFAULT_AUTO_SAVE_INTERVAL_MS / 1000) },
    },
  });
  const fail = (message: string): number => {
    process.stderr.write(`web shell: ${message}\n`);
    return 2;
  };
  if (positionals.length !== 1) return fail('give one ROM file or ROM folder.');
  if (values.runner === undefined) return fail('--runner PATH is required.');
  if (values.cores === undefined) return fail('--cores DIR is required.');
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) return fail(`--port ${values.port} is not a port number.`);
  const audioSink = values['audio-sink'];
  if (audioSink !== 'desktop' && audioSink !== 'null') return fail('--audio-sink is desktop or null.');

  let netplayListen: { host: string; port: number };
  try {
    netplayListen = parseListenAddress(values['netplay-listen']);
  } catch (error) {
    return fail((error as Error).message.replace('--listen', '--netplay-listen'));
  }
  if (values.name.length === 0 || values.name.length > 64) return fail('--name is 1 to 64 characters.');
  const autoSaveSeconds = Number(values['auto-save-seconds']);
  if (!(autoSaveSeconds >= 0.5 && autoSaveSeconds <= 3600)) return fail('--auto-save-seconds is 0.5 to 3600.');

  const coreDirs = values.cores.split(':').filter((d) => d !== '');
  let library: RomLibrary;
  try {
    library = RomLibrary.scan(positionals[0]!, coreDirs);
  } catch (error) {
    return fail(`cannot read ${positionals[0]}: ${(error as Error).message}`);
  }
  for (const skipped of library.skipped) process.stderr.write(`web shell: skipping ${skipped.name}: ${skipped.reason}.\n`);
  if (library.entries.length === 0) return fail(`no playable game in ${positionals[0]}.`);

  const stateDir = values['state-dir'] ?? path.join(os.tmpdir(), `lumenkite-web-shell-${process.pid}`);
  const session = new GameSession({
    runnerPath: path.resolve(values.runner),
    coreDirs: coreDirs.map((d) => path.resolve(d)),
    library,
    stateDir: path.resolve(stateDir),
    audioSink,
    debugLogs: values['debug-logs'],
    autoSaveIntervalMs: autoSaveSeconds * 1000,
    onStderrLine: (line) => process.stderr.write(`${line}\n`),
  });
  // Errors also go to the terminal: the page may not be open yet. So does a
  // missing sound device, once, in place of the sound library's own lines.
  let toldNoSound = false;
  session.onNotice((notice) => {
    if (notice.type === 'error') process.stderr.write(`web shell: ${notice.message}\n`);
    if (notice.type === 'status' && notice.status.sound === 'noDevice' && !toldNoSound) {
      toldNoSound = true;
      process.stderr.write('web shell: this computer has no sound device, so the games play without sound (sound plays here, not on the device showing the page).\n');
    }
  });
  const netplay = new WebNetplay(session, { listenHost: netplayListen.host, listenPort: netplayListen.port, name: values.name });
  const server = await WebShellServer.listen({
    session,
    netplay,
    library,
    token: newAccessToken(),
    listenAddress: values.listen,
    port,
  });

  if (!isLoopbackAddress(values.listen)) {
    process.stderr.write(`web shell: listening on ${values.listen}: other machines can reach the page; only the token keeps them out.\n`);
  }
  process.stdout.write(`Lumenkite web shell: open ${server.url()}\n`);
  process.stdout.write(`Library: ${library.entries.map((e) => `${e.name} (${e.coreId}/${e.platformId})`).join(', ')}\n`);
  process.stdout.write(`Keys: ${KEY_HELP}\n`);
  process.stdout.write('Stop with Ctrl+C.\n');

  await session.loadGame(library.entries[0]!);

  // With debug logs: how many frames came from the runner and went to the pages.
  const statistics = values['debug-logs']
    ? setInterval(() => {
        const pages = server.frameCounts();
        process.stderr.write(
          `[lumenkite-web-shell] frames fromRunner=${session.framesReceived} offered=${pages.offered} sent=${pages.sent} replaced=${pages.replaced}\n`,
        );
      }, 2000)
    : undefined;

  await new Promise<void>((resolve) => {
    process.once('SIGINT', resolve);
    process.once('SIGTERM', resolve);
  });
  clearInterval(statistics);
  await netplay.leave();
  await server.close();
  await session.close();
  return 0;
}

main().then(
  (code) => process.exit(code),
  (error: unknown) => {
    process.stderr.write(`web shell: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
    process.exit(1);
  },
);
