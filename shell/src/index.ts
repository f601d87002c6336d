// The lumenkite-runner client library: the protocol's types (generated from
// schema/protocol.schema.json), the runner process client, the raw frame
// stream client and the helpers a shell needs.

export * from './protocol/types.js';
export {
  RunnerClient,
  RunnerCommandError,
  RunnerGoneError,
  runnerEnvironment,
  type RequestOptions,
  type RunnerClientOptions,
} from './client/runner_client.js';
export {
  RawFrameFormatError,
  RawFrameParser,
  RawFrameStreamClient,
  RAW_FRAME_HEADER_BYTES,
  RAW_FRAME_MAGIC,
  RAW_FRAME_VERSION,
  type RawFrame,
  type RawFrameStreamClientOptions,
} from './client/raw_frame_stream_client.js';
export {
  HeldInput,
  RUNNER_STALE_INPUT_MS,
  type HeldInputOptions,
  type HeldInputTimers,
  type InputCommandSink,
  type StickPosition,
} from './client/held_input.js';
export {
  NetplayRelayHook,
  checkRemoteInputFrame,
  type NetplayRunner,
  type NetplayTransport,
} from './client/netplay_relay_hook.js';
export { LineSplitter } from './client/line_splitter.js';
export { NetplayRelayServer, DEFAULT_FRAME_MS, type NetplayRelayOptions } from './netplay/netplay_relay_server.js';
export { NetplayPeer, NetplayRefusedError, type NetplayPeerOptions, type NetplayPeerStats } from './netplay/netplay_peer.js';
export { formatInvitation, parseInvitation, parseListenAddress, romDigest, type Invitation } from './netplay/invitation.js';
export { parsePlayerMessage, parseRelayMessage, RelayMessageError, RELAY_MAX_MESSAGE_BYTES, type PlayerInfo, type PlayerMessage, type RelayMessage } from './netplay/relay_messages.js';
export { proposeInputDelay, RoundTripEstimate } from './netplay/round_trip_estimate.js';
