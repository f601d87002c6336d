// Run-ahead as the page asks for it, through the web shell's command line and
// a real runner: our fixture core stands in for the library's cores (its
// "ROM" is its settings; with the crash option on, holding Select crashes the
// runner). What the page is told: the game's run-ahead in its status, the
// runner's refusal in plain words, and the setting kept or reset as the game
// changes or comes back after a crash.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PageClient, type Notice } from '../support/page_client.js';
import { crashCoreArtifacts, startShell, type RunningShell } from './browser_support.js';

const artifacts = crashCoreArtifacts();
const { skip } = artifacts;
const runner = artifacts.skip === false ? artifacts.runner : undefined;
const crashCore = artifacts.skip === false ? artifacts.crashCore : undefined;

type Status = { game: string | null; runAheadFrames: number };

describe('run-ahead from the page', { skip, timeout: 300_000 }, () => {
  let base: string;
  let shell: RunningShell;
  let page: PageClient;

  // The index of the next notice to look at: each step waits for what comes after the previous one.
  let seen = 0;
  const next = async (what: string, match: (notice: Notice) => boolean): Promise<Notice> => {
    let found: Notice | undefined;
    await page.until(() => {
      const index = page.notices.findIndex((n, i) => i >= seen && match(n));
      if (index < 0) return false;
      found = page.notices[index];
      seen = index + 1;
      return true;
    }, what);
    return found!;
  };
  const status = (what: string, match: (status: Status) => boolean): Promise<Notice> =>
    next(what, (n) => n.type === 'status' && match(n.status as Status));
  const error = (pattern: RegExp): Promise<Notice> =>
    next(`an error like ${pattern}`, (n) => n.type === 'error' && pattern.test(String(n.message)));
  const play = async (game: string): Promise<void> => {
    page.send({ type: 'loadRom', name: game });
    await status(`${game} playing`, (s) => s.game === game);
  };

  before(async () => {
    base = mkdtempSync(path.join(os.tmpdir(), 'lk-run-ahead-'));
    const library = path.join(base, 'library');
    const cores = path.join(base, 'cores');
    mkdirSync(library);
    mkdirSync(cores);
    symlinkSync(crashCore!, path.join(cores, 'genesis_plus_gx_libretro.so'));
    symlinkSync(crashCore!, path.join(cores, 'snes9x_libretro.so'));
    writeFileSync(path.join(library, 'play.md'), 'audio=none\n');
    // A core that reports no state size cannot run ahead.
    writeFileSync(path.join(library, 'nostate.sfc'), 'audio=none\nserialize_size=0\n');
    // A core that forgets part of its state (its count of audio frames) when it restores it.
    symlinkSync(crashCore!, path.join(cores, 'fceumm_libretro.so'));
    writeFileSync(path.join(library, 'inexact.nes'), 'unserialize=inexact\n');
    shell = await startShell(
      library,
      ['--runner', runner!, '--cores', cores, '--audio-sink', 'null', '--state-dir', path.join(base, 'state'), '--auto-save-seconds', '1'],
      { LUMENKITE_CORE_OPTION_OVERRIDES: 'lk_test_crash=select' },
    );
    page = await PageClient.open(shell.origin, shell.token);
  });

  after(async () => {
    page?.close();
    await shell?.stop();
    if (base !== undefined) rmSync(base, { recursive: true, force: true });
  });

  test('the runner takes the page\'s run-ahead; a bad value and a core that cannot are refused, and a new game starts with it off', async () => {
    await play('play.md');
    page.send({ type: 'runAhead', frames: 2 });
    await status('run-ahead 2', (s) => s.runAheadFrames === 2);

    for (const frames of [5, -1, 1.5, '2', null]) {
      page.send({ type: 'runAhead', frames });
      await error(/^Run-ahead is off or 1 to 4 frames\.$/);
    }
    page.send({ type: 'runAhead', frames: 1 });
    assert.equal(((await status('run-ahead 1', () => true)).status as Status).runAheadFrames, 1, 'the refusals changed nothing');

    await play('nostate.sfc');
    assert.equal(((page.of('status').at(-1)!).status as Status).runAheadFrames, 0);
    page.send({ type: 'runAhead', frames: 3 });
    await error(/^Could not run 3 frames ahead: Run-ahead needs a core that can save its state\.$/);
    assert.equal(((await status('the status after the refusal', () => true)).status as Status).runAheadFrames, 0);
  });

  test('when the runner turns run-ahead off by itself, the page is told why and shows it off', async () => {
    await play('inexact.nes');
    page.send({ type: 'runAhead', frames: 1 });
    // The turn-off may come before or after the reply to the request (the
    // first frame run ahead follows the reply at once); either way the page
    // ends on run-ahead off.
    await error(/^Run-ahead was turned off: the core does not restore its state exactly\.$/);
    await status('run-ahead off again', (s) => s.game === 'inexact.nes' && s.runAheadFrames === 0);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(((page.of('status').at(-1)!).status as Status).runAheadFrames, 0, 'the reply did not turn it back on');
  });

  test('a runner brought back after a crash gets the game\'s run-ahead again', async () => {
    await play('play.md');
    page.send({ type: 'runAhead', frames: 3 });
    await status('run-ahead 3', (s) => s.runAheadFrames === 3);
    await page.framesFlow();
    page.send({ type: 'input', buttons: ['select'] });
    await next('the recovery', (n) => n.type === 'recovered');
    page.send({ type: 'input', buttons: [] });
    await status('the game back with run-ahead 3', (s) => s.game === 'play.md' && s.runAheadFrames === 3);
  });
});
