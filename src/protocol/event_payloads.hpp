#pragma once

// Event payload records and their JSON form (generated from the protocol
// schema). Keys are written in the schema's order; a required key without a
// value is written as null, a key that is not required (the three optional
// keys of a session snapshot) is left out.

#include "protocol/generated/protocol_records.hpp"
#include "protocol/shared_payloads.hpp"
