/*
 * Builds the one-line JSON text of a frame-ready event by hand into a caller-supplied buffer that
 * is cleared and reused for each frame. Fixed key text is appended verbatim, the PNG goes in as a
 * Base64 data URL, numbers are written in decimal, and the two free-text fields pass through
 * append_json_string. The fields are written in one fixed order: the event name, then the payload
 * keys alphabetically.
 */
#include "video/frame_ready_line.hpp"

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/utf8.hpp"
#include "protocol/generated/protocol_records.hpp"

namespace lk {

namespace {

constexpr std::string_view kDataUrlScheme = "data:image/png;base64,";

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // The unsigned copy matters because a plain char may be signed, and bytes at or above 0x80
        // would then compare below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

void append_number(std::string& out, std::uint64_t value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // Text that fails the UTF-8 check goes through utf8_lossy first, so the escaper only ever sees
    // that function's result.
    if (is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, utf8_lossy(text));
    }
    out.push_back('"');
}

void build_frame_ready_line(std::string& line, const FrameReadyFields& fields) {
    line.clear();
    // The Base64 text dominates; reserve it and the fixed parts at once so the
    // buffer grows at most once per frame size.
    line.reserve(kDataUrlScheme.size() + base64_encoded_size(fields.png.size()) +
                 fields.pixel_format.size() + fields.session_id.size() +
                 event_name::kFrameReady.size() + 200);
    // The data URL scheme and the Base64 text are appended without escaping. Only pixelFormat and
    // sessionId go through append_json_string.
    line.append(R"({"name":")");
    line.append(event_name::kFrameReady);
    line.append(R"(","payload":{"dataUrl":")");
    line.append(kDataUrlScheme);
    append_base64(line, fields.png);
    line.append(R"(","frameIndex":)");
    // Each number is a bare JSON number: the unsigned 64-bit value formatted by fmt in decimal,
    // with no quotes.
    append_number(line, fields.frame_index);
    line.append(R"(,"height":)");
    append_number(line, fields.height);
    line.append(R"(,"pixelFormat":)");
    append_json_string(line, fields.pixel_format);
    line.append(R"(,"sessionId":)");
    append_json_string(line, fields.session_id);
    line.append(R"(,"transport":"png-data-url","width":)");
    append_number(line, fields.width);
    line.append("}}");
}

}  // namespace lk
