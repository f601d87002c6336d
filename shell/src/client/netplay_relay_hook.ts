// The runner has no network code for netplay: the shell carries every
// player's input between the runners. NetplayRelayHook is the runner side of
// such a relay. It forwards this runner's netplayLocalInputFrame and
// netplayStateHash events (and stalls and scheduled pauses) to a transport,
// and turns what the transport receives into the netplay commands: remote
// input frames, the server frame, input delay changes and scheduled pauses.
// Frames from one player must reach the runner in the order they were made;
// the transport keeps one ordered channel per player.

import type {
  NetplayInputFramePayload,
  RunnerCommandType,
  RunnerEvent,
} from '../protocol/types.js';

/** Where local netplay traffic goes (a WebSocket to the relay, a test harness, ...). */
export interface NetplayTransport {
  /** This runner's input for one frame, to be applied by every other runner. */
  sendLocalInput(input: NetplayInputFramePayload): void;
  /** This runner's state hash of a confirmed frame, for the desync check. */
  sendStateHash?(hash: { frame: number; sha256: string }): void;
  /** The runner waits for remote input (frame) or continues (resumed). */
  sendStall?(stall: { frame: number; stalled: boolean }): void;
  /** A pause scheduled with scheduleNetplayPause took effect. */
  sendPauseReached?(pause: { pausedAtFrame: number; sequence: number }): void;
}

/** What the hook needs of a RunnerClient. */
export interface NetplayRunner {
  on(event: 'event', listener: (event: RunnerEvent) => void): unknown;
  off(event: 'event', listener: (event: RunnerEvent) => void): unknown;
  send(type: RunnerCommandType, payload: object): unknown;
  request<T = unknown>(type: RunnerCommandType, payload: object): Promise<T>;
}

function isU64(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** Checks an input frame that came from another machine; throws a TypeError naming the problem. */
export function checkRemoteInputFrame(input: unknown): NetplayInputFramePayload {
  if (typeof input !== 'object' || input === null) throw new TypeError('A netplay input frame must be an object.');
  const { frame, playerIndex, payload } = input as Record<string, unknown>;
  if (!isU64(frame)) throw new TypeError('A netplay input frame needs a non-negative integer "frame".');
  if (!isU64(playerIndex)) throw new TypeError('A netplay input frame needs a non-negative integer "playerIndex".');
  if (!Array.isArray(payload) || !payload.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    throw new TypeError('A netplay input frame needs "payload" as an array of bytes (0 to 255).');
  }
  return { frame, playerIndex, payload: [...(payload as number[])] };
}

export class NetplayRelayHook {
  private readonly listener = (event: RunnerEvent): void => this.onEvent(event);
  private attached = false;

  /**
   * @param sessionId when given, only events of this session are forwarded.
   */
  constructor(
    private readonly runner: NetplayRunner,
    private readonly transport: NetplayTransport,
    private readonly sessionId?: string,
  ) {}

  /** Starts forwarding the runner's netplay events. */
  attach(): this {
    if (!this.attached) {
      this.runner.on('event', this.listener);
      this.attached = true;
    }
    return this;
  }

  /** Stops forwarding. */
  detach(): void {
    if (this.attached) {
      this.runner.off('event', this.listener);
      this.attached = false;
    }
  }

  /** Hands another player's input frame to this runner (never answered; failures show as error events). */
  applyRemoteInput(input: unknown): void {
    this.runner.send('submitNetplayInputFrame', { input: checkRemoteInputFrame(input) });
  }

  /** Tells this runner how far the server has every player's input. */
  applyServerFrame(frame: number, canonicalFrame: number = frame): Promise<unknown> {
    if (!isU64(frame) || !isU64(canonicalFrame)) return Promise.reject(new TypeError('Server frames are non-negative integers.'));
    return this.runner.request('updateNetplayServerFrame', { canonicalFrame, frame });
  }

  /** Changes the input delay from effectiveFrame on. */
  applyInputDelay(effectiveFrame: number, inputDelayFrames: number): Promise<unknown> {
    if (!isU64(effectiveFrame) || !isU64(inputDelayFrames)) return Promise.reject(new TypeError('Frames are non-negative integers.'));
    return this.runner.request('updateNetplayInputDelay', { effectiveFrame, inputDelayFrames });
  }

  /** Schedules the pause every peer takes at the same frame. */
  applyScheduledPause(pauseAtFrame: number, sequence: number): Promise<unknown> {
    if (!isU64(pauseAtFrame) || !isU64(sequence)) return Promise.reject(new TypeError('Frames and sequences are non-negative integers.'));
    return this.runner.request('scheduleNetplayPause', { pauseAtFrame, sequence });
  }

  private onEvent(event: RunnerEvent): void {
    switch (event.name) {
      case 'netplayLocalInputFrame':
        if (this.mine(event.payload.sessionId)) this.transport.sendLocalInput(event.payload.input);
        break;
      case 'netplayStateHash':
        if (this.mine(event.payload.sessionId)) this.transport.sendStateHash?.({ frame: event.payload.frame, sha256: event.payload.sha256 });
        break;
      case 'netplayStalled':
      case 'netplayResumed':
        if (this.mine(event.payload.sessionId)) {
          this.transport.sendStall?.({ frame: event.payload.frame, stalled: event.name === 'netplayStalled' });
        }
        break;
      case 'netplaySessionPauseReached':
        if (this.mine(event.payload.sessionId)) {
          this.transport.sendPauseReached?.({ pausedAtFrame: event.payload.pausedAtFrame, sequence: event.payload.sequence });
        }
        break;
      default:
        break;
    }
  }

  private mine(sessionId: string): boolean {
    return this.sessionId === undefined || this.sessionId === sessionId;
  }
}
