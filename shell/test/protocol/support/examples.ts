// Command payloads built from the schema's examples, with their file paths
// moved into a test directory.

import { basename, join } from 'node:path';

import { commandEntry } from './protocol_schema.js';

const PATH_KEY = /(FilePath|DirectoryPath)$/;

function relocate(value: unknown, dir: string, key = ''): unknown {
  if (Array.isArray(value)) return value.map((v) => relocate(v, dir));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, relocate(v, dir, k)]));
  }
  if (typeof value === 'string' && PATH_KEY.test(key)) return join(dir, basename(value));
  return value;
}

/** A deep copy of the command's example payload, paths moved into `dir`, then `overrides` applied. */
export function examplePayload(type: string, dir: string, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const example = commandEntry(type).examples[0].payload;
  return { ...(relocate(example, dir) as Record<string, unknown>), ...overrides };
}
