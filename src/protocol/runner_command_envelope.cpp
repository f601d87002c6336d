/*
 * Splits one input line into a command's type, request id and raw payload, and reports every
 * problem as an invalid_data failure rather than throwing. Parse errors keep nlohmann's sentence
 * without its tag; shape errors carry the end-of-line position. The checks run in a fixed order:
 * object, then the presence of all three keys, then the string type of `type` and `requestId`. So
 * a line that lacks `payload` and has a numeric `type` reports the missing key.
 */
#include "protocol/runner_command_envelope.hpp"

#include <fmt/format.h>

#include "protocol/generated/decode_error_texts.hpp"
#include "protocol/json_field_reader.hpp"

namespace lk {

namespace {

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the
// shell gets the sentence without that tag.
std::string strip_exception_tag(std::string_view what) {
    // A message without a leading `[`, or without a following `] `, is kept whole.
    if (!what.empty() && what.front() == '[') {
        const auto end = what.find("] ");
        if (end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    return std::string(what);
}

// Position just past the last byte of the line, where a reader notices that
// the object ended without a key it needs.
std::string end_position(std::string_view line) {
    std::size_t line_number = 1;
    std::size_t column = 0;
    for (const char c : line) {
        if (c == '\n') {
            ++line_number;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line_number, column);
}

}  // namespace

Result<RunnerCommandEnvelope> decode_command_envelope(std::string_view line) {
    Json document;
    try {
        document = Json::parse(line.begin(), line.end());
    } catch (const Json::exception& e) {
        return fail(strip_exception_tag(e.what()), ErrorKind::invalid_data);
    }
    if (!document.is_object()) {
        return fail(fmt::format(decode_error::kEnvelopeNotObject, json_type_label(document),
                                end_position(line)),
                    ErrorKind::invalid_data);
    }
    // This is taken as mutable so the checked values can be moved out below instead of copied.
    auto& members = document.get_ref<Json::object_t&>();
    for (const char* key : {"type", "requestId", "payload"}) {
        if (!members.contains(key)) {
            return fail(fmt::format(decode_error::kEnvelopeMissingField, key, end_position(line)),
                        ErrorKind::invalid_data);
        }
    }
    RunnerCommandEnvelope envelope;
    for (const char* key : {"type", "requestId"}) {
        const Json& value = members.at(key);
        if (!value.is_string()) {
            return fail(fmt::format(decode_error::kEnvelopeInvalidType, key,
                                    json_type_label(value), end_position(line)),
                        ErrorKind::invalid_data);
        }
    }
    envelope.type = std::move(members.at("type").get_ref<std::string&>());
    envelope.request_id = std::move(members.at("requestId").get_ref<std::string&>());
    envelope.payload = std::move(members.at("payload"));
    return envelope;
}

}  // namespace lk
