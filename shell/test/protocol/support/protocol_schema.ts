// The protocol schema, compiled once with ajv (draft 2020-12, strict mode),
// and lookups of its command and event entries.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import type { ErrorObject, ValidateFunction } from 'ajv';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020') as typeof import('ajv/dist/2020.js').default;

// dist/test/protocol/support -> shell/
export const shellDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');
export const schemaPath = join(shellDir, 'schema', 'protocol.schema.json');

export interface CommandEntry {
  title: string;
  description: string;
  'x-reply': 'ok' | 'async' | 'none';
  'x-events': string[];
  'x-result': string | null;
  examples: Array<{ type: string; requestId: string; payload: Record<string, unknown> }>;
  properties: { payload: { $ref: string } };
}

export interface EventEntry {
  title: string;
  properties: { payload: { $ref: string } };
}

export const schema = JSON.parse(readFileSync(schemaPath, 'utf8'));
export const commandEntries: CommandEntry[] = schema.$defs.RunnerCommand.oneOf;
export const eventEntries: EventEntry[] = schema.$defs.RunnerEvent.oneOf;

export const ajv = new Ajv2020({ strict: true, allErrors: true });
// The schema's own annotations (protocol facts and the C++ generator's hints).
for (const keyword of ['x-reply', 'x-events', 'x-result', 'x-protocolVersion', 'x-maxCommandLineBytes', 'x-replyNote', 'x-decodeErrors', 'x-cppEnum', 'x-cppConstant', 'x-cppConstants', 'x-cppRecord', 'x-runtime']) {
  ajv.addKeyword(keyword);
}
ajv.addSchema(schema);

function compiled(pointer: string): ValidateFunction {
  const validate = ajv.getSchema(`${schema.$id}${pointer}`);
  if (validate === undefined) throw new Error(`no schema at ${pointer}`);
  return validate;
}

const commandByType = new Map(commandEntries.map((entry, i) => [entry.title, { entry, validate: compiled(`#/$defs/RunnerCommand/oneOf/${i}`) }]));
const eventByName = new Map(eventEntries.map((entry, i) => [entry.title, compiled(`#/$defs/RunnerEvent/oneOf/${i}`)]));
const resultValidators = new Map<string, ValidateFunction>();

function describe(errors: ErrorObject[] | null | undefined): string[] {
  return (errors ?? []).map((e) => `${e.instancePath || '/'} ${e.message}${e.params ? ` ${JSON.stringify(e.params)}` : ''}`);
}

export function commandEntry(type: string): CommandEntry {
  const found = commandByType.get(type);
  if (found === undefined) throw new Error(`command ${type} is not in the schema`);
  return found.entry;
}

/** Problems of one command line against the schema; empty when it is valid. */
export function commandProblems(command: unknown): string[] {
  const type = (command as { type?: unknown })?.type;
  const found = typeof type === 'string' ? commandByType.get(type) : undefined;
  if (found === undefined) return [`command type ${JSON.stringify(type)} is not in the schema`];
  return found.validate(command) ? [] : describe(found.validate.errors);
}

/** Problems of one event line against the schema, including a reply's result; empty when it is valid. */
export function eventProblems(event: unknown): string[] {
  const name = (event as { name?: unknown })?.name;
  const validate = typeof name === 'string' ? eventByName.get(name) : undefined;
  if (validate === undefined) return [`event name ${JSON.stringify(name)} is not in the schema`];
  if (!validate(event)) return describe(validate.errors);
  if (name === 'commandSucceeded') {
    const { commandName, result } = (event as { payload: { commandName: string; result: unknown } }).payload;
    return resultProblems(commandName, result);
  }
  return [];
}

/** Problems of a commandSucceeded result against the command's result record. */
export function resultProblems(commandName: string, result: unknown): string[] {
  const found = commandByType.get(commandName);
  if (found === undefined) {
    // Unknown commands are answered with a null result.
    return result === null ? [] : [`unknown command ${commandName} answered with a result`];
  }
  const resultName = found.entry['x-result'];
  if (resultName === null) return result === null ? [] : [`${commandName} answered with a result, expected null`];
  let validate = resultValidators.get(resultName);
  if (validate === undefined) {
    validate = compiled(`#/$defs/${resultName}`);
    resultValidators.set(resultName, validate);
  }
  return validate(result) ? [] : describe(validate.errors).map((p) => `result of ${commandName}: ${p}`);
}
