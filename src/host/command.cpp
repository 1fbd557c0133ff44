#include "host/command.h"

#include <fmt/format.h>

namespace parlova::host {

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Reply::ok(const Json& value) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    shared_->sink(true, value.dump());
}

void Reply::err(std::string_view text) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    shared_->sink(false, std::string(text));
}

bool Reply::answered() const { return shared_ && shared_->done.load(); }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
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
    if (body.is_object()) {
        auto it = body.find(std::string(key));
        if (it != body.end()) found = &*it;
    }
    if (!found && !optional) {
        return std::unexpected(invalid_args(
            key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
    }
    return found;
}

std::string type_name(const Json& v) {
    if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
    if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
    if (v.is_string()) return fmt::format("string {}", v.dump());
    if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
    if (v.is_null()) return "null";
    if (v.is_array()) return "a sequence";
    return "a map";
}

std::string mismatch(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", type_name(v), expected);
}

}  // namespace

std::expected<std::string, std::string> arg_text(const Call& call, std::string_view key) {
    auto v = lookup(call, key, false);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid_args(key, call.name, mismatch(**v, "a string")));
    return (*v)->get<std::string>();
}

std::expected<std::uint64_t, std::string> arg_count(const Call& call, std::string_view key) {
    auto v = lookup(call, key, false);
    if (!v) return std::unexpected(v.error());
    const Json& j = **v;
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
        return std::unexpected(invalid_args(
            key, call.name, fmt::format("invalid value: integer `{}`, expected u64", j.dump())));
    }
    return std::unexpected(invalid_args(key, call.name, mismatch(j, "u64")));
}

std::expected<std::optional<std::string>, std::string> arg_optional_text(const Call& call,
                                                                         std::string_view key) {
    auto v = lookup(call, key, true);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
    if (!(*v)->is_string())
        return std::unexpected(invalid_args(key, call.name, mismatch(**v, "a string")));
    return std::optional<std::string>((*v)->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> arg_text_list(const Call& call,
                                                                   std::string_view key) {
    auto v = lookup(call, key, false);
    if (!v) return std::unexpected(v.error());
    const Json& j = **v;
    if (!j.is_array()) return std::unexpected(invalid_args(key, call.name, mismatch(j, "a sequence")));
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& item : j) {
        if (!item.is_string())
            return std::unexpected(invalid_args(key, call.name, mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<Json, std::string> arg_value(const Call& call, std::string_view key) {
    auto v = lookup(call, key, false);
    if (!v) return std::unexpected(v.error());
    return **v;
}

}  // namespace parlova::host
