#pragma once
// The history journal: an append-only record of the learner's actions (flagged lines, sent cards)
// in `history.jsonl` in the application data folder. The program never reads it back.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "host/json.h"

namespace parlova::history {

// Appends one record {"ts": now in Unix ms, "kind": kind, ...fields} as one line of compact JSON with
// its keys in byte order. kind is "flag" or "sent"; fields is a JSON object with that kind's fields
// (flag: `videoId`, `line`, and `atMs` from `flag`; sent: `videoId`, `line`, `word`, `noteId`).
// Never fails towards the caller: a failure only logs the warning "history: {}" under
// `glimt_lib::history`, so the action that the record describes always stands.
void append_history(std::string_view kind, const Json& fields);

// The record as written, without its line break: what append_history writes for a time of ts_ms.
std::string history_line(std::uint64_t ts_ms, std::string_view kind, const Json& fields);

// Milliseconds since 1970-01-01T00:00:00Z now; 0 when the clock is at or before 1970.
std::uint64_t unix_millis_now();

}  // namespace parlova::history
