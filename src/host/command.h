#pragma once
// A command call as the host hands it to the program's dispatcher, and the host's argument reader.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/json.h"
#include "host/try.h"

namespace parlova::host {

// The response channel of one call. Answering is thread-safe and happens at most once; a second
// answer is ignored. A call whose task is still running when the program ends is never answered.
class Reply {
public:
    // ok=true: text is the compact JSON result; ok=false: text is the error text.
    using Sink = std::function<void(bool ok, std::string text)>;

    Reply() = default;
    explicit Reply(Sink sink);

    void ok(const Json& value) const;
    // The answer as JSON text already written by the caller: one compact, valid UTF-8 JSON value,
    // handed on as it stands (no second document is built for large answers).
    void ok_json_text(std::string text) const;
    void err(std::string_view text) const;
    bool answered() const;

private:
    struct Shared {
        Sink sink;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Shared> shared_;
};

// Raw bytes body: the host allows it, but no argument can be read from it.
struct RawBody {
    std::string bytes;
};

struct Call {
    std::string name;
    std::variant<Json, RawBody> body = Json::object();
    Reply reply;
};

// How the JSON reader names a value in its descriptions: "integer `5`", "string \"x\"", "map".
std::string describe_json(const Json& value);

// ---- The argument reader --------------------------------------------------------------------
// Each read fails with the host's texts:
//   "invalid args `{key}` for command `{name}`: {reason}"
// where reason is "command {name} missing required key {key}", "command {name} expected a value for
// key {key} but the IPC call used a bytes payload", or the JSON reader's own description.

std::expected<std::string, std::string> arg_text(const Call& call, std::string_view key);
std::expected<std::uint64_t, std::string> arg_count(const Call& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> arg_optional_text(const Call& call,
                                                                         std::string_view key);
std::expected<std::vector<std::string>, std::string> arg_text_list(const Call& call,
                                                                   std::string_view key);

// The raw JSON value of a required key, for record types that convert themselves (the list of
// `Pick`); convert must return the JSON reader's description of a mismatch.
std::expected<Json, std::string> arg_value(const Call& call, std::string_view key);

// Wraps a conversion failure of the value read by arg_value into the host's invalid-args text.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// ---- Records inside arguments ---------------------------------------------------------------

// Reads the members of one JSON object that stands for a record, such as one `Pick` of a list.
// `what` names the record in messages ("struct Pick"); members the record does not know are
// ignored. Failures are the JSON reader's descriptions, which arg_record_list wraps.
class RecordReader {
public:
    // Anything but an object fails, e.g. "invalid type: integer `5`, expected struct Pick".
    static std::expected<RecordReader, std::string> open(const Json& value, std::string_view what);

    // A required member; missing: "missing field `videoId`".
    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::uint64_t, std::string> count(std::string_view key) const;
    // Absent or null gives no value.
    std::expected<std::optional<std::uint64_t>, std::string> optional_count(std::string_view key) const;

private:
    explicit RecordReader(const Json& object) : object_(&object) {}
    const Json* object_;
};

// The description of a value that is not a count (a negative number, a fraction or exponent, any
// other type), or nothing when it is one.
std::optional<std::string> count_mismatch(const Json& value);

// A list of records under key: an array whose every element convert turns into a T with a
// RecordReader. The first failure fails the whole read with the invalid-args text.
template <class T, class Convert>
std::expected<std::vector<T>, std::string> arg_record_list(const Call& call, std::string_view key,
                                                          Convert convert) {
    const Json value = TRY(arg_value(call, key));
    if (!value.is_array()) {
        return std::unexpected(
            invalid_args(key, call.name, "invalid type: " + describe_json(value) + ", expected a sequence"));
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        std::expected<T, std::string> converted = convert(item);
        if (!converted) return std::unexpected(invalid_args(key, call.name, converted.error()));
        out.push_back(std::move(*converted));
    }
    return out;
}

}  // namespace parlova::host
