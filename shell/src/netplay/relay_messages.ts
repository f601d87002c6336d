// The messages between a player's shell and the netplay relay, one JSON
// object per WebSocket text message. Each direction has its own small schema,
// and every message is checked against it before anything acts on it: what a
// remote player sends reaches neither the relay's state nor a runner unchecked.

import { createRequire } from 'node:module';

import type { ValidateFunction } from 'ajv';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020') as typeof import('ajv/dist/2020.js').default;

/** No JSON relay message comes near this; larger ones are refused. */
export const RELAY_MAX_MESSAGE_BYTES = 4096;
/** A re-sync carries the host's game state as binary messages of at most this size. */
export const RESYNC_CHUNK_BYTES = 60 * 1024;
/** Larger messages are refused by the WebSocket layer. */
export const RELAY_MAX_FRAME_BYTES = 64 * 1024;
/** A game state larger than this is not sent for a re-sync (the largest real ones are a few MB). */
export const RESYNC_MAX_STATE_BYTES = 64 * 1024 * 1024;
/** Netplay frames beyond this are refused (a JSON number stays exact below it). */
const MAX_FRAME = Number.MAX_SAFE_INTEGER;
export const MAX_PLAYERS = 4;

export interface JoinMessage { type: 'join'; token: string; romSha256: string; coreId: string; name: string }
export interface InputMessage { type: 'input'; frame: number; payload: number[] }
export interface StateHashMessage { type: 'stateHash'; frame: number; sha256: string }
export interface StallMessage { type: 'stall'; frame: number; stalled: boolean }
export interface PauseReachedMessage { type: 'pauseReached'; pausedAtFrame: number; sequence: number }
export interface PongMessage { type: 'pong'; id: number }
export interface RequestPauseMessage { type: 'requestPause' }
/** Asks the relay to end the shared pause of this sequence (every runner resumes from its frame). */
export interface RequestResumeMessage { type: 'requestResume'; sequence: number }
/** The game state the others load in a re-sync; its bytes follow as binary messages. */
export interface ResyncStateMessage { type: 'resyncState'; sequence: number; frame: number; bytes: number; sha256: string }
/** This player's runner has loaded the re-sync state and waits for the new start. */
export interface ResyncReadyMessage { type: 'resyncReady'; sequence: number }

/** What a player's shell sends to the relay. */
export type PlayerMessage =
  | JoinMessage | InputMessage | StateHashMessage | StallMessage | PauseReachedMessage | PongMessage | RequestPauseMessage
  | ResyncStateMessage | ResyncReadyMessage | RequestResumeMessage;

export interface PlayerInfo { playerIndex: number; name: string; roundTripMs: number | null; jitterMs: number | null }

/** What the relay sends to a player's shell. */
export type RelayMessage =
  | { type: 'welcome'; playerIndex: number }
  | { type: 'refused'; message: string }
  | { type: 'players'; players: PlayerInfo[]; inputDelayFrames: number }
  | { type: 'start'; playerIndex: number; playerCount: number; startFrame: number; inputDelayFrames: number }
  | { type: 'input'; playerIndex: number; frame: number; payload: number[] }
  | { type: 'serverFrame'; frame: number }
  | { type: 'inputDelay'; effectiveFrame: number; inputDelayFrames: number }
  | { type: 'pause'; pauseAtFrame: number; sequence: number }
  // The shared pause of this sequence is over: every runner paused at `frame`
  // resumes from it (one that has not reached it yet must not stop there).
  | { type: 'resume'; sequence: number; frame: number }
  | { type: 'ping'; id: number }
  | { type: 'desync'; frame: number; message: string }
  | { type: 'stopped'; message: string }
  // A player has not been heard from for a while (and is dropped if it stays
  // so), or is heard from again.
  | { type: 'playerSilent'; playerIndex: number; message: string }
  | { type: 'playerBack'; playerIndex: number; message: string }
  // A re-sync: every runner pauses at pauseAtFrame; the source (the host's
  // player) is asked to save the state of `frame`, which the others get as a
  // resyncState followed by its bytes; once all have loaded it, a new start.
  | { type: 'resyncing'; sequence: number; pauseAtFrame: number; message: string }
  | { type: 'resyncSave'; sequence: number; frame: number }
  | ResyncStateMessage;

const frame = { type: 'integer', minimum: 0, maximum: MAX_FRAME } as const;
const text = (maxLength: number) => ({ type: 'string', maxLength }) as const;
const sha256 = { type: 'string', pattern: '^[0-9a-f]{64}$' } as const;
const playerIndex = { type: 'integer', minimum: 0, maximum: MAX_PLAYERS - 1 } as const;
// The runner's netplay input payload is exactly 10 bytes.
const inputPayload = { type: 'array', items: { type: 'integer', minimum: 0, maximum: 255 }, minItems: 10, maxItems: 10 } as const;
const delay = { type: 'integer', minimum: 1, maximum: 8 } as const;
const stateBytes = { type: 'integer', minimum: 1, maximum: RESYNC_MAX_STATE_BYTES } as const;

function message(type: string, properties: Record<string, object> = {}) {
  return {
    type: 'object',
    properties: { type: { const: type }, ...properties },
    required: ['type', ...Object.keys(properties)],
    additionalProperties: false,
  };
}

const resyncState = message('resyncState', { sequence: frame, frame, bytes: stateBytes, sha256 });

const playerSchema = {
  oneOf: [
    message('join', { token: { type: 'string', pattern: '^[0-9a-f]{32,128}$' }, romSha256: sha256, coreId: text(64), name: text(64) }),
    message('input', { frame, payload: inputPayload }),
    message('stateHash', { frame, sha256 }),
    message('stall', { frame, stalled: { type: 'boolean' } }),
    message('pauseReached', { pausedAtFrame: frame, sequence: frame }),
    message('pong', { id: { type: 'integer', minimum: 0, maximum: MAX_FRAME } }),
    message('requestPause'),
    resyncState,
    message('resyncReady', { sequence: frame }),
    message('requestResume', { sequence: frame }),
  ],
};

const playerInfo = {
  type: 'object',
  properties: {
    playerIndex,
    name: text(64),
    roundTripMs: { type: ['number', 'null'], minimum: 0 },
    jitterMs: { type: ['number', 'null'], minimum: 0 },
  },
  required: ['playerIndex', 'name', 'roundTripMs', 'jitterMs'],
  additionalProperties: false,
};

const relaySchema = {
  oneOf: [
    message('welcome', { playerIndex }),
    message('refused', { message: text(500) }),
    message('players', { players: { type: 'array', items: playerInfo, maxItems: MAX_PLAYERS }, inputDelayFrames: delay }),
    message('start', { playerIndex, playerCount: { type: 'integer', minimum: 1, maximum: MAX_PLAYERS }, startFrame: frame, inputDelayFrames: delay }),
    message('input', { playerIndex, frame, payload: inputPayload }),
    message('serverFrame', { frame }),
    message('inputDelay', { effectiveFrame: frame, inputDelayFrames: delay }),
    message('pause', { pauseAtFrame: frame, sequence: frame }),
    message('resume', { sequence: frame, frame }),
    message('ping', { id: { type: 'integer', minimum: 0, maximum: MAX_FRAME } }),
    message('desync', { frame, message: text(500) }),
    message('stopped', { message: text(500) }),
    message('playerSilent', { playerIndex, message: text(500) }),
    message('playerBack', { playerIndex, message: text(500) }),
    message('resyncing', { sequence: frame, pauseAtFrame: frame, message: text(500) }),
    message('resyncSave', { sequence: frame, frame }),
    resyncState,
  ],
};

const ajv = new Ajv2020({ strict: true, allErrors: false });
const validatePlayer = ajv.compile(playerSchema) as ValidateFunction<PlayerMessage>;
const validateRelay = ajv.compile(relaySchema) as ValidateFunction<RelayMessage>;

/** Why a relay message was refused. */
export class RelayMessageError extends Error {}

function parse<T>(data: unknown, validate: ValidateFunction<T>, from: string): T {
  let text: string;
  if (typeof data === 'string') text = data;
  else if (Buffer.isBuffer(data)) text = data.toString('utf8');
  else throw new RelayMessageError(`A message from ${from} must be JSON text.`);
  if (Buffer.byteLength(text) > RELAY_MAX_MESSAGE_BYTES) throw new RelayMessageError(`A message from ${from} is larger than ${RELAY_MAX_MESSAGE_BYTES} bytes.`);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new RelayMessageError(`A message from ${from} is not JSON.`);
  }
  if (!validate(value)) {
    const kind = typeof value === 'object' && value !== null && typeof (value as { type?: unknown }).type === 'string'
      ? `"${String((value as { type: string }).type).slice(0, 32)}" ` : '';
    throw new RelayMessageError(`A ${kind}message from ${from} does not fit the relay protocol.`);
  }
  return value;
}

/** Parses and checks what a player sent; throws RelayMessageError. */
export function parsePlayerMessage(data: unknown): PlayerMessage {
  return parse(data, validatePlayer, 'a player');
}

/** Parses and checks what the relay sent; throws RelayMessageError. */
export function parseRelayMessage(data: unknown): RelayMessage {
  return parse(data, validateRelay, 'the relay');
}
