// When the game is saved automatically, and how much play a restore of the
// latest automatic state goes back: a play clock that stands still while the
// game is paused.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { AutoSaveScheduler } from '../../src/web/auto_save_scheduler.js';

function scheduler(intervalMs: number, outcome: () => Promise<void> = () => Promise.resolve()) {
  const clock = { now: 1_000_000 };
  let saves = 0;
  const autoSave = new AutoSaveScheduler({
    intervalMs,
    now: () => clock.now,
    save: () => {
      saves += 1;
      return outcome();
    },
  });
  return { autoSave, clock, saves: () => saves };
}

// Waits until `done` holds, failing with `why` after ten seconds.
async function until(done: () => boolean, why: () => string): Promise<void> {
  for (const deadline = Date.now() + 10_000; !done(); await sleep(5)) {
    assert.ok(Date.now() < deadline, why());
  }
}

describe('automatic saves', () => {
  test('how far back a restore goes counts play only: pauses are saved and then cost nothing', async () => {
    const { autoSave, clock, saves } = scheduler(3_600_000);
    autoSave.begin(false);
    clock.now += 4000;
    assert.equal(autoSave.unsavedPlayMs(), null, 'nothing to go back to before the first save');
    await autoSave.saveNow();
    clock.now += 2500;
    assert.equal(autoSave.unsavedPlayMs(), 2500);
    // Pausing saves at once; the minute paused adds nothing.
    autoSave.setRunning(false);
    assert.equal(saves(), 2);
    await autoSave.saveNow();
    clock.now += 60_000;
    assert.equal(autoSave.unsavedPlayMs(), 0);
    autoSave.setRunning(true);
    clock.now += 1500;
    assert.equal(autoSave.unsavedPlayMs(), 1500);
    // A game that starts from the automatic state goes back nothing yet.
    autoSave.begin(true);
    assert.equal(autoSave.unsavedPlayMs(), 0);
    clock.now += 700;
    assert.equal(autoSave.unsavedPlayMs(), 700);
    autoSave.end();
  });

  test('a failed save keeps the latest good one as the point to go back to; saves never overlap nor outlive their game', async () => {
    let fail = false;
    let release: () => void = () => {};
    const { autoSave, clock, saves } = scheduler(3_600_000, () =>
      fail ? Promise.reject(new Error('disk full')) : new Promise<void>((resolve) => (release = resolve)));
    autoSave.begin(false);
    clock.now += 1000;
    const first = autoSave.saveNow();
    clock.now += 200;
    assert.equal(autoSave.saveNow(), first, 'a save asked for while one runs is that save');
    release();
    await first;
    assert.equal(saves(), 1);
    assert.equal(autoSave.unsavedPlayMs(), 200, 'the state is of when the save was asked for');
    fail = true;
    clock.now += 3000;
    await assert.rejects(autoSave.saveNow(), /disk full/);
    assert.equal(autoSave.unsavedPlayMs(), 3200);
    // A save of the last game that lands after the next one was picked is not the next game's.
    fail = false;
    const late = autoSave.saveNow();
    autoSave.end();
    autoSave.begin(false);
    release();
    await late;
    assert.equal(autoSave.unsavedPlayMs(), null);
    autoSave.end();
  });

  test('saves every interval while the game runs, never while it is paused or after it ended', async () => {
    const { autoSave, clock, saves } = scheduler(25);
    const tick = setInterval(() => (clock.now += 5), 5);
    try {
      autoSave.begin(false);
      // Timers only: a busy machine may run them late, so wait for the saves
      // rather than for a time.
      await until(() => saves() >= 3, () => `${saves()} saves at an interval of 25 ms`);
      autoSave.setRunning(false);
      await sleep(10);
      const paused = saves();
      await sleep(150);
      assert.equal(saves(), paused, 'saves while paused');
      autoSave.setRunning(true);
      await until(() => saves() > paused, () => 'saving again once resumed');
      autoSave.end();
      const ended = saves();
      await sleep(100);
      assert.equal(saves(), ended, 'saves after the game ended');
    } finally {
      clearInterval(tick);
      autoSave.end();
    }
  });
});
