// Netplay as the page drives it: two web shells' sessions on one machine,
// one hosting, one joining with the invitation, each with its own runner
// playing our ROM on mgba. What the page is shown: the invitation, both
// players with their round trips, the input delay and figures while playing,
// a refusal in plain words, a pause together and its resume through each
// page's own Pause button, and why netplay ended when the guest leaves
// (the host's game runs on, even out of a shared pause).

import assert from 'node:assert/strict';
import { appendFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { GameSession } from '../../src/web/game_session.js';
import { RomLibrary } from '../../src/web/rom_library.js';
import { WebNetplay, type NetplayStatus } from '../../src/web/web_netplay.js';
import { artifacts, EVENT_WAIT_MS, makeTempDir, skipUnlessArtifacts } from '../protocol/support/runner_harness.js';

function statusWhere(netplay: WebNetplay, match: (s: NetplayStatus) => boolean, what: string): Promise<NetplayStatus> {
  return new Promise((resolve, reject) => {
    if (match(netplay.status())) return resolve(netplay.status());
    const timer = setTimeout(() => {
      netplay.off('status', check);
      reject(new Error(`no netplay status with ${what}; last ${JSON.stringify(netplay.status())}`));
    }, EVENT_WAIT_MS);
    const check = (status: NetplayStatus) => {
      if (!match(status)) return;
      clearTimeout(timer);
      netplay.off('status', check);
      resolve(status);
    };
    netplay.on('status', check);
  });
}

// Frames keep coming from the runner's stream: the game runs.
async function framesFlow(session: GameSession): Promise<void> {
  const from = session.framesReceived;
  for (let i = 0; i < 600 && session.framesReceived < from + 30; i++) await sleep(50);
  assert.ok(session.framesReceived >= from + 30, `${session.framesReceived - from} frames in 30 s`);
}

// No frame comes for a while: the game is paused (one already on its way may still land).
async function framesStop(session: GameSession): Promise<void> {
  for (let i = 0; i < 100; i++) {
    const from = session.framesReceived;
    await sleep(400);
    if (session.framesReceived === from) return;
  }
  assert.fail('frames kept coming for 40 s');
}

describe('netplay from the page', skipUnlessArtifacts(), () => {
  test('host and join: players with round trips, the delay while playing, a refused ROM, and the guest leaving', async () => {
    const dir = makeTempDir('web-netplay');
    const sessions: GameSession[] = [];
    const netplays: WebNetplay[] = [];
    try {
      // The guest's library holds our ROM under another name; a third ROM differs.
      const romCopy = join(dir.path, 'copy.gba');
      copyFileSync(artifacts().rom, romCopy);
      const other = join(dir.path, 'other.gba');
      copyFileSync(artifacts().rom, other);
      appendFileSync(other, Buffer.alloc(16));
      for (const [i, rom] of [artifacts().rom, romCopy, other].entries()) {
        const library = RomLibrary.scan(rom, [artifacts().coresDir]);
        const session = new GameSession({ runnerPath: artifacts().runner, coreDirs: [artifacts().coresDir], library, stateDir: join(dir.path, `state-${i}`), audioSink: 'null' });
        sessions.push(session);
        netplays.push(new WebNetplay(session, { listenHost: '127.0.0.1', listenPort: 0, name: ['Host', 'Guest', 'Stranger'][i] }));
        await session.loadGame(library.entries.find((e) => e.filePath.endsWith(rom.split('/').pop()!))!);
      }
      const [host, guest, stranger] = netplays;
      const hostErrors: string[] = [];
      sessions[0].onNotice((notice) => {
        if (notice.type === 'error') hostErrors.push(notice.message);
      });
      await sessions[0].setRunAhead(2);
      assert.equal(sessions[0].status().runAheadFrames, 2);

      await host.host(2);
      const invitation = (await statusWhere(host, (s) => s.invitation !== null, 'an invitation')).invitation!;
      await stranger.join(invitation);
      assert.match(stranger.status().message ?? '', /^Netplay: Your ROM is not the host's ROM/);

      await guest.join(invitation);
      for (const netplay of [host, guest]) {
        const playing = await statusWhere(netplay, (s) => s.playing && s.players.length === 2 && s.players.every((p) => p.roundTripMs !== null), 'two measured players while playing');
        assert.deepEqual(playing.players.map((p) => p.name), ['Host', 'Guest']);
        assert.ok(playing.inputDelayFrames !== null && playing.inputDelayFrames >= 1 && playing.inputDelayFrames <= 8);
        assert.equal(playing.desync, null);
      }
      assert.deepEqual([host.status().playerIndex, guest.status().playerIndex], [0, 1]);
      // Netplay reloaded the game with run-ahead off, and the runner refuses it while netplay runs.
      assert.equal(sessions[0].status().runAheadFrames, 0);
      await sessions[0].setRunAhead(1);
      assert.deepEqual([hostErrors, sessions[0].status().runAheadFrames], [['Could not run 1 frame ahead: Run-ahead is not available during netplay.'], 0]);

      // The guest's Pause holds both games at one frame, and both pages say so.
      await sessions[1].pause();
      const paused = await Promise.all(netplays.slice(0, 2).map((n) => statusWhere(n, (s) => s.pausedTogether !== null, 'a shared pause')));
      assert.equal(paused[0].pausedTogether!.frame, paused[1].pausedTogether!.frame);
      assert.deepEqual(sessions.slice(0, 2).map((s) => s.status().paused), [true, true]);
      await framesStop(sessions[0]);
      // The host's Resume lets both go together.
      await sessions[0].resume();
      await Promise.all(netplays.slice(0, 2).map((n) => statusWhere(n, (s) => s.pausedTogether === null, 'the shared pause to end')));
      assert.deepEqual(sessions.slice(0, 2).map((s) => s.status().paused), [false, false]);
      await Promise.all(sessions.slice(0, 2).map((s) => framesFlow(s)));

      // Paused together again, the guest leaves: the host's game does not stay frozen.
      await sessions[0].pause();
      await statusWhere(host, (s) => s.pausedTogether !== null, 'the second shared pause');
      await framesStop(sessions[0]);
      const hostStopped = statusWhere(host, (s) => !s.playing && s.message !== null, 'netplay ending');
      await guest.leave();
      assert.match((await hostStopped).message!, /Player 2 \(Guest\) left; netplay stopped/);
      assert.match(guest.status().message!, /You left/);
      assert.equal(host.status().pausedTogether, null);
      await framesFlow(sessions[0]);
      assert.equal(sessions[0].status().paused, false);
      // The host plays on alone: its game takes requests again.
      await sessions[0].pause();
      assert.equal(sessions[0].status().paused, true);
    } finally {
      for (const netplay of netplays) await netplay.leave();
      for (const session of sessions) await session.close();
      dir.remove();
    }
  });
});
