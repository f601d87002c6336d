/*
 * Turns a parsed JSON value into typed fields, throwing JsonDecodeFailure with a path-qualified
 * message at the first key that is missing, has the wrong type or is out of range. The free read_*
 * functions check one value against a path. JsonFieldReader wraps one object, looks a key up,
 * builds the child path `parent.key` and hands the value to the matching read_* function. Narrower
 * reads such as u32 and read_byte go through read_u64 first, so a type error is reported before a
 * range error. The reader holds only a reference to its object, so that JSON must outlive it.
 */
#include "protocol/json_field_reader.hpp"

#include <limits>

#include <fmt/format.h>

#include "protocol/generated/decode_error_texts.hpp"

namespace lk {

// Names a value's kind for the `found` part of type errors; a signed value below zero is labelled
// "negative integer", which tells the shell why an unsigned read rejected it.
std::string_view json_type_label(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "string";
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() < 0 ? "negative integer" : "integer";
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "floating-point number";
        default:
            return "value";
    }
}

void throw_invalid_type(std::string_view path, std::string_view expected, const Json& found) {
    throw JsonDecodeFailure(
        fmt::format(decode_error::kInvalidType, path, expected, json_type_label(found)));
}

void throw_unknown_variant(std::string_view value, std::string_view path,
                           std::string_view expected) {
    throw JsonDecodeFailure(fmt::format(decode_error::kUnknownVariant, value, path, expected));
}

std::string read_text(const Json& value, std::string_view path) {
    if (!value.is_string()) {
        throw_invalid_type(path, "a string", value);
    }
    return value.get_ref<const std::string&>();
}

bool read_boolean(const Json& value, std::string_view path) {
    if (!value.is_boolean()) {
        throw_invalid_type(path, "a boolean", value);
    }
    return value.get<bool>();
}

// Integers are accepted as well and convert, so 2 reads as 2.0.
double read_number(const Json& value, std::string_view path) {
    if (!value.is_number()) {
        throw_invalid_type(path, "a number", value);
    }
    return value.get<double>();
}

// A signed value of zero or more is accepted as well as an unsigned one, so -1 falls through to
// the type error while 5 passes in either form.
std::uint64_t read_u64(const Json& value, std::string_view path) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    throw_invalid_type(path, "an unsigned integer", value);
}

// The type is checked before the range: 256 gives the out-of-range message, while "256" (a string)
// gives the type message.
std::uint8_t read_byte(const Json& value, std::string_view path) {
    const std::uint64_t byte = read_u64(value, path);
    if (byte > 255) {
        throw JsonDecodeFailure(fmt::format(decode_error::kOutOfRangeByte, path, byte));
    }
    return static_cast<std::uint8_t>(byte);
}

const Json::array_t& read_array(const Json& value, std::string_view path) {
    if (!value.is_array()) {
        throw_invalid_type(path, "an array", value);
    }
    return value.get_ref<const Json::array_t&>();
}

// The object check runs here, so every accessor may assume `object_` is an object; the path given
// here, e.g. `payload`, prefixes every message.
JsonFieldReader::JsonFieldReader(const Json& value, std::string path)
    : object_(value), path_(std::move(path)) {
    if (!object_.is_object()) {
        throw_invalid_type(path_, "an object", object_);
    }
}

// With path `payload` and key `muted` this yields `payload.muted`.
std::string JsonFieldReader::child_path(std::string_view key) const {
    std::string child = path_;
    child.push_back('.');
    child.append(key);
    return child;
}

const Json* JsonFieldReader::find(std::string_view key) const {
    const auto& members = object_.get_ref<const Json::object_t&>();
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

// A key that is present with a null value passes here; the typed read that follows then reports it
// as `found null`.
const Json& JsonFieldReader::required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        throw JsonDecodeFailure(fmt::format(decode_error::kMissingField, key, path_));
    }
    return *value;
}

// Null is folded into absence, so {"slotId": null} and {} both give nullptr, and the optional_*
// readers return std::nullopt without a type check.
const Json* JsonFieldReader::optional(std::string_view key) const {
    const Json* value = find(key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

std::string JsonFieldReader::text(std::string_view key) const {
    return read_text(required(key), child_path(key));
}

std::optional<std::string> JsonFieldReader::optional_text(std::string_view key) const {
    const Json* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return read_text(*value, child_path(key));
}

bool JsonFieldReader::boolean(std::string_view key) const {
    return read_boolean(required(key), child_path(key));
}

std::optional<bool> JsonFieldReader::optional_boolean(std::string_view key) const {
    const Json* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return read_boolean(*value, child_path(key));
}

double JsonFieldReader::number(std::string_view key) const {
    return read_number(required(key), child_path(key));
}

std::optional<double> JsonFieldReader::optional_number(std::string_view key) const {
    const Json* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return read_number(*value, child_path(key));
}

std::uint64_t JsonFieldReader::u64(std::string_view key) const {
    return read_u64(required(key), child_path(key));
}

std::optional<std::uint64_t> JsonFieldReader::optional_u64(std::string_view key) const {
    const Json* value = optional(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return read_u64(*value, child_path(key));
}

std::uint32_t JsonFieldReader::u32(std::string_view key) const {
    const std::uint64_t value = u64(key);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw JsonDecodeFailure(fmt::format(decode_error::kOutOfRangeU32, child_path(key), value));
    }
    return static_cast<std::uint32_t>(value);
}

// A float such as 3.0 fails the type check even when it is whole. A negative integer fails the
// bound check instead: with bounds 1..8, both -1 and 9 give the out-of-bounds message with the
// value's JSON text.
std::uint64_t JsonFieldReader::u64_within(std::string_view key, std::uint64_t minimum,
                                          std::uint64_t maximum) const {
    const Json& value = required(key);
    if (!value.is_number_integer()) {
        throw_invalid_type(child_path(key), "an integer", value);
    }
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() < minimum ||
        value.get<std::uint64_t>() > maximum) {
        throw JsonDecodeFailure(fmt::format(decode_error::kOutOfBounds, child_path(key),
                                            value.dump(), minimum, maximum));
    }
    return value.get<std::uint64_t>();
}

// Positive values are held as unsigned and negatives as signed, so each form is compared with its
// own bound: 40000 and -40000 are rejected, while -32768 and 32767 pass.
std::int16_t JsonFieldReader::i16(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_number_integer()) {
        throw_invalid_type(child_path(key), "an integer", value);
    }
    const bool is_unsigned = value.is_number_unsigned();
    const auto signed_value = is_unsigned ? std::int64_t{0} : value.get<std::int64_t>();
    const auto unsigned_value = is_unsigned ? value.get<std::uint64_t>() : std::uint64_t{0};
    if ((is_unsigned && unsigned_value > 32767U) ||
        (!is_unsigned && (signed_value < -32768 || signed_value > 32767))) {
        throw JsonDecodeFailure(
            fmt::format(decode_error::kOutOfRangeI16, child_path(key), value.dump()));
    }
    return static_cast<std::int16_t>(is_unsigned ? static_cast<std::int64_t>(unsigned_value)
                                                 : signed_value);
}

// Each element is read with its own indexed path, so a bad second entry is reported as
// `payload.key[1]`.
std::vector<std::string> JsonFieldReader::text_array(std::string_view key) const {
    return read_list<std::string>(required(key), child_path(key), read_text);
}

}  // namespace lk
