// The runner as a supervised child: a death is told with how it died and
// whether the runner is started again; one that keeps dying is left stopped.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { RunnerClient } from '../../src/client/runner_client.js';
import { RunnerSupervisor, type RunnerDeath } from '../../src/web/runner_supervisor.js';
import { artifacts, skipUnlessArtifacts } from '../protocol/support/runner_harness.js';

describe('runner supervisor', () => {
  test('three deaths within a minute stop the restarts; deaths further apart do not add up', () => {
    // Seconds at which the runner dies -> whether each death starts it again.
    const cases: Array<[string, number[], boolean[]]> = [
      ['three in a minute', [0, 10, 20], [true, true, false]],
      ['three just over a minute', [0, 30, 60], [true, true, true]],
      ['the fourth after a stop', [0, 1, 2, 3], [true, true, false, false]],
      ['a quiet minute forgives', [0, 1, 70, 80], [true, true, true, true]],
    ];
    for (const [why, times, expected] of cases) {
      let now = 0;
      const supervisor = new RunnerSupervisor({ spawn: () => { throw new Error('not started here'); }, now: () => now });
      const restarts = times.map((t) => {
        now = t * 1000;
        return supervisor.noteDeath('was stopped by SIGSEGV').restart;
      });
      assert.deepEqual(restarts, expected, why);
    }
  });

  test('a real runner killed by a signal is reported, a new one starts, and closing is no death', skipUnlessArtifacts(), async () => {
    const deaths: RunnerDeath[] = [];
    const supervisor = new RunnerSupervisor({ spawn: () => RunnerClient.start({ runnerPath: artifacts().runner, useLibretroCores: false }) });
    supervisor.on('died', (death) => deaths.push(death));
    const first = await supervisor.ensure();
    assert.equal(await supervisor.ensure(), first, 'one runner at a time');
    const died = new Promise((resolve) => supervisor.once('died', resolve));
    first.process.kill('SIGSEGV');
    await died;
    assert.equal(supervisor.runner, undefined);
    assert.deepEqual(deaths.map(({ how, recentDeaths, restart }) => ({ how, recentDeaths, restart })), [
      { how: 'was stopped by SIGSEGV', recentDeaths: 1, restart: true },
    ]);
    const second = await supervisor.ensure();
    assert.notEqual(second.process.pid, first.process.pid);
    await supervisor.close();
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(deaths.length, 1);
  });
});
