// A page that asks to host again and again, while a relay is still being
// opened, and then leaves: whatever the timing, the relays left listening are
// exactly the one the page shows (or none once it left). Through the web
// shell's server and a real runner playing our ROM on mgba.

import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { NetplayRelayServer } from '../../src/netplay/netplay_relay_server.js';
import { GameSession } from '../../src/web/game_session.js';
import { RomLibrary } from '../../src/web/rom_library.js';
import { WebNetplay, type NetplayStatus } from '../../src/web/web_netplay.js';
import { WebShellServer } from '../../src/web/web_shell_server.js';
import { artifacts, makeTempDir, skipUnlessArtifacts } from '../protocol/support/runner_harness.js';
import { PageClient } from '../support/page_client.js';

function listening(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

describe('hosting and leaving from the page', skipUnlessArtifacts(), () => {
  const cleanups: Array<() => Promise<void> | void> = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  test('bursts of host requests, then leave: exactly the relay the page shows is left, then none', async () => {
    const dir = makeTempDir('netplay-race');
    cleanups.push(() => dir.remove());
    const library = RomLibrary.scan(artifacts().rom, [artifacts().coresDir]);
    const session = new GameSession({ runnerPath: artifacts().runner, coreDirs: [artifacts().coresDir], library, stateDir: join(dir.path, 'state'), audioSink: 'null' });
    cleanups.push(() => session.close());
    await session.loadGame(library.entries[0]!);
    const netplay = new WebNetplay(session, { listenHost: '127.0.0.1', listenPort: 0, name: 'Host' });
    cleanups.push(() => netplay.leave());
    const server = await WebShellServer.listen({ session, netplay, library, token: 'race-token', listenAddress: '127.0.0.1', port: 0 });
    cleanups.push(() => server.close());

    // Every relay opened, with where it listened and the invitation it made.
    const opened: Array<{ port: number; invitation: string }> = [];
    const listen = NetplayRelayServer.listen;
    NetplayRelayServer.listen = async (options) => {
      const relay = await listen.call(NetplayRelayServer, options);
      opened.push({ port: relay.address.port, invitation: relay.invitation });
      return relay;
    };
    cleanups.push(() => {
      NetplayRelayServer.listen = listen;
    });

    const page = await PageClient.open(`http://127.0.0.1:${server.port}`, 'race-token');
    cleanups.push(() => page.close());
    const shown = (): NetplayStatus => page.of('netplay').at(-1)!.netplay as NetplayStatus;
    // Messages are taken in order: once this one is refused, the ones before it were taken.
    let sentinels = 0;
    const allTaken = async (): Promise<void> => {
      sentinels += 1;
      page.send({ type: 'not a request' });
      await page.until(() => page.of('error').length === sentinels, 'the refusal after the burst');
      await netplay.settled();
    };
    const burst = async (delaysMs: number[], then?: object): Promise<void> => {
      for (const delay of delaysMs) {
        await sleep(delay);
        page.send({ type: 'netplayHost', players: 2 });
      }
      if (then !== undefined) page.send(then);
      await allTaken();
    };

    for (const delays of [[0, 0, 0, 0, 0], [0, 5, 30, 80, 150]]) {
      await burst(delays);
      const open = [];
      for (const relay of opened) if (await listening(relay.port)) open.push(relay);
      assert.equal(open.length, 1, `one relay listening after hosts ${delays}: ${JSON.stringify(opened)}`);
      assert.equal(shown().invitation, open[0]!.invitation);
      assert.equal(netplay.status().invitation, open[0]!.invitation);
    }
    for (const delays of [[0, 0, 0, 0, 0], [0, 5, 30, 80, 150], [200]]) {
      await burst(delays, { type: 'netplayLeave' });
      for (const relay of opened) assert.equal(await listening(relay.port), false, `relay ${relay.port} still listens after leaving (hosts ${delays})`);
      assert.match(shown().message ?? '', /You left the netplay session/);
    }
    // Not a vacuous pass: relays were opened and closed on the way.
    assert.ok(opened.length >= 3, `relays opened: ${opened.length}`);
  });
});
