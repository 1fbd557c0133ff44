#pragma once
// The dictionary's public face: the pack's life cycle (fetched once, opened read-only, kept in
// `Dict`) and the word look-up that the `lookup`, `pack_state` and `ielts_of` commands and the card
// maker use.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dict/state.h"
#include "dict/text.h"
#include "host/json.h"

namespace parlova::dict {

// One dictionary answer. `word` is the normalised word in the caller's letter case; `lemma` is the
// headword of the entry found (present also when it equals the word).
struct Gloss {
    std::string word;
    std::string lemma;
    std::string phonetic;
    std::string translation;  // without the computing-field lines, kept lines joined by "\n"
    std::string definition;
    bool ielts = false;
};

// Keys in the order the pages and the card maker read them: word, lemma, phonetic, translation,
// definition, ielts.
Json to_json(const Gloss& g);

// What the pages learn about the pack: "ready", "fetching" or "missing".
enum class PackState { Ready, Fetching, Missing };
std::string_view to_string(PackState s);

// ---- Pack life cycle ------------------------------------------------------------------------

// The pack server's origin (a build setting) followed by "/packs/en-zh.sqlite".
std::string pack_url();

// Opens the pack at `path` read-only and probes both tables; the error is SQLite's text (with the
// path for a file that cannot be opened).
std::expected<std::shared_ptr<Pack>, std::string> open_pack(const std::filesystem::path& path);

// Puts an open pack into `dict`, replacing (and closing) any stored one, and logs "dict: pack ready".
void store_pack(Dict& dict, std::shared_ptr<Pack> pack);

// Opens the pack file when there is a usable one, otherwise starts its download from
// `dict.source` (unless one is already under way). Never fails: problems are logged. The download
// task keeps a reference to `dict`, which lives as long as the process (or the test).
void init_pack(Dict& dict);

// The download task body: fetch, check the SQLite header, write "<pack>.part", rename over the pack,
// open and store it. Logs its failure; always clears `dict.fetching`.
void fetch_pack(Dict& dict, std::filesystem::path pack_path);

// The pack's state; when no pack is loaded it runs `init_pack` first, so asking is what restarts a
// missing pack.
PackState pack_state(Dict& dict);

// ---- Look-up --------------------------------------------------------------------------------

// The entry of a caption word, or none (no pack loaded, nothing found, any SQL failure). Holds the
// `Dict` lock for the whole search.
std::optional<Gloss> lookup_word(Dict& dict, std::string_view word);

// The IELTS words among `words`, each raw text at most once, as sent and in first-occurrence order;
// empty when no pack is loaded. Holds the `Dict` lock for the whole batch.
std::vector<std::string> ielts_of_blocking(Dict& dict, const std::vector<std::string>& words);

}  // namespace parlova::dict
