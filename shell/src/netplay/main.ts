// Hosts a netplay session: opens the relay (loopback unless --listen opens
// it to a network), prints the invitation, starts netplay once the players
// have joined, and reports the players' links, delay changes, pauses,
// desyncs and re-syncs until netplay ends. Every player's shell, the host's own included,
// joins with the invitation.
//
//   node dist/src/netplay/main.js --rom FILE --core CORE-ID [--players N] [--listen ADDR:PORT] [--fps F]
import { parseArgs } from 'node:util';

import { parseListenAddress, romDigest } from './invitation.js';
import { DEFAULT_FRAME_MS, NetplayRelayServer } from './netplay_relay_server.js';
import { MAX_PLAYERS } from './relay_messages.js';

async function main(): Promise<number> {
  const { values } = parseArgs({
    options: {
      rom: { type: 'string' },
      core: { type: 'string' },
      players: { type: 'string', default: '2' },
      listen: { type: 'string', default: '127.0.0.1:0' },
      fps: { type: 'string' },
    },
  });
  const fail = (message: string): number => {
    process.stderr.write(`netplay host: ${message}\n`);
    return 2;
  };
  if (values.rom === undefined) return fail('--rom FILE is required (every player must run the same ROM).');
  if (values.core === undefined) return fail('--core CORE-ID is required (every player must run the same core).');
  const players = Number(values.players);
  if (!Number.isInteger(players) || players < 1 || players > MAX_PLAYERS) return fail(`--players is 1 to ${MAX_PLAYERS}.`);
  const fps = values.fps === undefined ? undefined : Number(values.fps);
  if (fps !== undefined && !(fps > 0 && fps < 1000)) return fail('--fps is the core\'s frame rate, e.g. 59.7275.');
  let listen: { host: string; port: number };
  try {
    listen = parseListenAddress(values.listen);
  } catch (error) {
    return fail((error as Error).message);
  }
  let digest: string;
  try {
    digest = await romDigest(values.rom);
  } catch (error) {
    return fail(`cannot read ${values.rom}: ${(error as Error).message}`);
  }

  let relay: NetplayRelayServer;
  try {
    relay = await NetplayRelayServer.listen({ romSha256: digest, coreId: values.core, host: listen.host, port: listen.port, maxPlayers: players, frameMs: fps ? 1000 / fps : DEFAULT_FRAME_MS });
  } catch (error) {
    return fail(`cannot listen on ${values.listen}: ${(error as Error).message}`);
  }
  const say = (line: string) => process.stdout.write(`${line}\n`);
  say(`Invitation (give it to every player): ${relay.invitation}`);
  if (!['127.0.0.1', '::1'].includes(relay.address.host)) say('The relay is reachable beyond this machine: only share the invitation with the players.');
  say(`Waiting for ${players} player(s).`);

  let started = false;
  let shown = '';
  relay.on('refused', (message) => say(`Refused a joiner: ${message}`));
  relay.on('players', (list) => {
    const line = `Players: ${list.map((p) => `${p.playerIndex + 1} ${p.name}`).join(', ')}`;
    if (!started && line !== shown) say(line);
    shown = line;
    if (!started && list.length === players) {
      started = true;
      relay.start().then(
        () => say(`Netplay started with an input delay of ${relay.currentInputDelayFrames} frame(s).`),
        (error: Error) => say(`Netplay could not start: ${error.message}`),
      );
    }
  });
  relay.on('inputDelay', (change) => say(`Input delay ${change.inputDelayFrames} frame(s) from frame ${change.effectiveFrame}.`));
  relay.on('pauseReached', (pause) => say(`Pause ${pause.sequence} reached at frame(s) ${pause.frames.join(', ')}.`));
  relay.on('desync', (desync) => say(desync.message));
  relay.on('resynced', ({ frame }) => say(`Every game runs the host's again, from frame ${frame}.`));
  await new Promise<void>((resolve) => {
    relay.once('stopped', (message) => {
      say(message);
      resolve();
    });
    process.once('SIGINT', () => resolve());
  });
  await relay.close();
  return 0;
}

main().then((code) => process.exit(code), (error: Error) => {
  process.stderr.write(`netplay host: ${error.stack ?? error.message}\n`);
  process.exit(1);
});
