/*
 * Answers each call at most once and reads a call's arguments, and the records inside them, into
 * typed values, turning every failure into the host's error texts. Each arg_ reader first looks
 * the key up with lookup, which refuses raw-byte bodies and, unless the key is optional, absent
 * keys; it then checks the value's kind. mismatch and count_mismatch describe a wrong value as
 * describe_json names it, and invalid_args adds the key and command. RecordReader makes the same
 * checks on one object without that wrapping, and copies of a Reply share one Shared, so the first
 * answer from any copy wins.
 */
#include "host/command.h"

#include <fmt/format.h>

#include "host/try.h"

namespace parlova::host {

namespace {
// Compact JSON that never throws: text that is not valid UTF-8 (a file name, say) has its bad bytes
// replaced rather than losing the answer.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Reply::ok(const Json& value) const {
    // The value is written before the done flag is taken, so a throw while writing leaves the call
    // unanswered instead of marked done with nothing sent.
    std::string text = compact(value);
    // A default-made Reply has no shared state and drops every answer; exchange hands back the old
    // flag, so of several answers, even from different threads, only the first reaches the sink.
    if (!shared_ || shared_->done.exchange(true)) return;
    shared_->sink(true, std::move(text));
}

void Reply::ok_json_text(std::string text) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    shared_->sink(true, std::move(text));
}

void Reply::err(std::string_view text) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    shared_->sink(false, std::string(text));
}

bool Reply::answered() const { return shared_ && shared_->done.load(); }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe_json(const Json& v) {
    // Floats are tested before is_number, which is also true for them: 2.5 gives "floating point
    // `2.5`", 5 gives "integer `5`".
    if (v.is_number_float()) return fmt::format("floating point `{}`", compact(v));
    if (v.is_number()) return fmt::format("integer `{}`", compact(v));
    if (v.is_string()) return fmt::format("string {}", compact(v));
    if (v.is_boolean()) return fmt::format("boolean `{}`", compact(v));
    if (v.is_null()) return "null";
    if (v.is_array()) return "sequence";
    // Every kind not tested above, objects included, is named map.
    return "map";
}

std::optional<std::string> count_mismatch(const Json& j) {
    // Unsigned numbers are counts, and signed ones only when not negative: -3 gives "invalid
    // value: integer `-3`, expected u64", while 2.0 is a float and gets the invalid-type text.
    if (j.is_number_unsigned()) return std::nullopt;
    if (j.is_number_integer()) {
        if (j.get<std::int64_t>() >= 0) return std::nullopt;
        return fmt::format("invalid value: integer `{}`, expected u64", compact(j));
    }
    return fmt::format("invalid type: {}, expected u64", describe_json(j));
}

namespace {

// The value under key, or the reader's failure text (already wrapped). optional: absence is no error.
std::expected<const Json*, std::string> lookup(const Call& call, std::string_view key, bool optional) {
    if (std::holds_alternative<RawBody>(call.body)) {
        return std::unexpected(invalid_args(
            key, call.name,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.name, key)));
    }
    const Json& body = std::get<Json>(call.body);
    const Json* found = nullptr;
    // A body that is not an object, such as an array or null, holds no keys, so a required key is
    // reported as missing rather than as a wrong type.
    if (body.is_object()) {
        auto it = body.find(std::string(key));
        if (it != body.end()) found = &*it;
    }
    if (!found && !optional) {
        return std::unexpected(invalid_args(
            key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
    }
    // For an absent optional key this is nullptr, which each caller must test.
    return found;
}

std::string mismatch(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

}  // namespace

std::expected<std::string, std::string> arg_text(const Call& call, std::string_view key) {
    const Json* v = TRY(lookup(call, key, false));
    if (!v->is_string()) return std::unexpected(invalid_args(key, call.name, mismatch(*v, "a string")));
    return v->get<std::string>();
}

std::expected<std::uint64_t, std::string> arg_count(const Call& call, std::string_view key) {
    const Json* v = TRY(lookup(call, key, false));
    if (auto bad = count_mismatch(*v)) return std::unexpected(invalid_args(key, call.name, *bad));
    return v->get<std::uint64_t>();
}

std::expected<std::optional<std::string>, std::string> arg_optional_text(const Call& call,
                                                                         std::string_view key) {
    const Json* v = TRY(lookup(call, key, true));
    // null counts as absent: {"k": null} and {} both give no value.
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return std::unexpected(invalid_args(key, call.name, mismatch(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> arg_text_list(const Call& call,
                                                                   std::string_view key) {
    const Json* v = TRY(lookup(call, key, false));
    const Json& j = *v;
    if (!j.is_array()) return std::unexpected(invalid_args(key, call.name, mismatch(j, "a sequence")));
    std::vector<std::string> out;
    out.reserve(j.size());
    // The first element that is not a string fails the whole list, named by its own description:
    // [1] gives "invalid type: integer `1`, expected a string".
    for (const auto& item : j) {
        if (!item.is_string())
            return std::unexpected(invalid_args(key, call.name, mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<Json, std::string> arg_value(const Call& call, std::string_view key) {
    const Json* v = TRY(lookup(call, key, false));
    return *v;
}

}  // namespace parlova::host

namespace parlova::host {

std::expected<RecordReader, std::string> RecordReader::open(const Json& value, std::string_view what) {
    // With what "struct Pick", the value 5 fails as "invalid type: integer `5`, expected struct
    // Pick".
    if (!value.is_object()) return std::unexpected(mismatch(value, what));
    return RecordReader(value);
}

namespace {
const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
}  // namespace

// These texts carry neither key nor command; arg_record_list adds them.
std::expected<std::string, std::string> RecordReader::text(std::string_view key) const {
    const Json* v = member(*object_, key);
    if (!v) return std::unexpected(missing_field(key));
    if (!v->is_string()) return std::unexpected(mismatch(*v, "a string"));
    return v->get<std::string>();
}

std::expected<std::uint64_t, std::string> RecordReader::count(std::string_view key) const {
    const Json* v = member(*object_, key);
    if (!v) return std::unexpected(missing_field(key));
    if (auto bad = count_mismatch(*v)) return std::unexpected(*bad);
    return v->get<std::uint64_t>();
}

std::expected<std::optional<std::uint64_t>, std::string> RecordReader::optional_count(std::string_view key) const {
    const Json* v = member(*object_, key);
    // As in arg_optional_text, a null member and a missing one both give no value.
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    if (auto bad = count_mismatch(*v)) return std::unexpected(*bad);
    return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

}  // namespace parlova::host
