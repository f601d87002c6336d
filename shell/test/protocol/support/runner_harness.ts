// Finds the runner binary, the test ROM and the Debian cores through the
// environment that scripts/test-shell.sh sets, and records every event a
// runner writes, checked against the protocol schema.

import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { RunnerClient, type RunnerClientOptions } from '../../../src/client/runner_client.js';
import type { RunnerEvent } from '../../../src/protocol/types.js';
import { eventProblems } from './protocol_schema.js';

export interface TestArtifacts {
  runner: string;
  rom: string;
  coresDir: string;
}

const OUTSIDE_SCRIPT = 'LK_RUNNER_BINARY is not set: run through scripts/test-shell.sh, which builds the runner and sets LK_RUNNER_BINARY, LK_TEST_ROM and LK_TEST_CORES_DIR';

/** The artifacts, or the reason to skip (only when run outside scripts/test-shell.sh). Set but missing files are an error. */
export function testArtifacts(): TestArtifacts | string {
  const runner = process.env.LK_RUNNER_BINARY;
  if (runner === undefined || runner === '') return OUTSIDE_SCRIPT;
  const rom = process.env.LK_TEST_ROM ?? '';
  const coresDir = process.env.LK_TEST_CORES_DIR ?? '';
  for (const [name, path] of [['LK_RUNNER_BINARY', runner], ['LK_TEST_ROM', rom], ['LK_TEST_CORES_DIR', coresDir]]) {
    if (path === '' || !existsSync(path)) throw new Error(`${name} names ${JSON.stringify(path)}, which does not exist`);
  }
  return { runner, rom, coresDir };
}

/** For `test(name, skipUnlessArtifacts(), fn)`. */
export function skipUnlessArtifacts(): { skip: string | false } {
  const found = testArtifacts();
  return { skip: typeof found === 'string' ? found : false };
}

export function artifacts(): TestArtifacts {
  const found = testArtifacts();
  if (typeof found === 'string') throw new Error(found);
  return found;
}

export function makeTempDir(prefix: string): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), `lk-shell-${prefix}-`));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** Generous: the suites also run on loaded machines. */
export const EVENT_WAIT_MS = 60_000;

/** A runner whose every event line is recorded and checked against the schema. */
export class RecordedRunner {
  readonly client: RunnerClient;
  readonly events: RunnerEvent[] = [];
  readonly problems: string[] = [];
  readonly stderr: string[] = [];
  private waiters: Array<{ match: (e: RunnerEvent) => boolean; resolve: (e: RunnerEvent) => void }> = [];

  constructor(options: Omit<RunnerClientOptions, 'runnerPath'> & { runnerPath?: string }) {
    this.client = RunnerClient.start({
      runnerPath: options.runnerPath ?? artifacts().runner,
      ...options,
      onStderrLine: (line) => this.stderr.push(line),
    });
    this.client.on('event', (event) => {
      // Frames are many and alike: check them all, keep only a few.
      if (event.name !== 'frameReady' || this.events.filter((e) => e.name === 'frameReady').length < 5) this.events.push(event);
      for (const problem of eventProblems(event)) this.problems.push(`${event.name}: ${problem} in ${JSON.stringify(event).slice(0, 300)}`);
      this.waiters = this.waiters.filter((w) => {
        if (!w.match(event)) return true;
        w.resolve(event);
        return false;
      });
    });
    this.client.on('protocolError', (error, line) => this.problems.push(`not an event: ${error.message}: ${line.slice(0, 300)}`));
  }

  /** The first event from now on that matches; rejects after a generous time. */
  next<N extends RunnerEvent['name']>(name: N, match: (e: Extract<RunnerEvent, { name: N }>) => boolean = () => true, waitMs = EVENT_WAIT_MS): Promise<Extract<RunnerEvent, { name: N }>> {
    return this.nextMatching(
      (e): e is Extract<RunnerEvent, { name: N }> => e.name === name && match(e as Extract<RunnerEvent, { name: N }>),
      `${name} event`,
      waitMs,
    );
  }

  /** The reply (commandSucceeded or commandFailed) to requestId, from now on. */
  replyTo(requestId: string, waitMs = EVENT_WAIT_MS): Promise<Extract<RunnerEvent, { name: 'commandSucceeded' | 'commandFailed' }>> {
    return this.nextMatching(
      (e): e is Extract<RunnerEvent, { name: 'commandSucceeded' | 'commandFailed' }> =>
        (e.name === 'commandSucceeded' || e.name === 'commandFailed') && e.payload.requestId === requestId,
      `reply to ${requestId}`,
      waitMs,
    );
  }

  /** The first event from now on that passes `match`; rejects after a generous time. */
  nextMatching<E extends RunnerEvent>(match: (e: RunnerEvent) => e is E, what: string, waitMs = EVENT_WAIT_MS): Promise<E> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what} within ${waitMs} ms; stderr: ${this.stderr.slice(-5).join(' | ')}`)), waitMs);
      this.waiters.push({
        match,
        resolve: (e) => {
          clearTimeout(timer);
          resolve(e as E);
        },
      });
    });
  }

  /** Events recorded since index `from`. */
  since(from: number): RunnerEvent[] {
    return this.events.slice(from);
  }

  async close(): Promise<number | null> {
    return this.client.close();
  }
}
