#pragma once

// One record per command type whose payload is read (generated from the
// protocol schema). Every payload except those of getClipRecordingStatus and
// getControllerMetadata may carry `sessionId`.

#include "protocol/generated/protocol_records.hpp"
