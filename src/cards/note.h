#pragma once
// The note of one pick: the fields of the program's note type, its tags and options, and the
// media name under which the pick's audio clip is stored in Anki.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "captions/sentence.h"
#include "cards/anki.h"
#include "cards/pick.h"
#include "dict/dict.h"
#include "host/json.h"

namespace parlova::cards {

// "parlova_{id}_{line}.mp3": one media name per line, so every pick of a line shares its clip.
std::string media_name(std::string_view video_id, std::uint64_t line);

// The note object for AnkiConnect (members deckName, fields, modelName, options, tags). The
// sentence marks the picked word in bold: through its position when the page sent `at`, else the
// first token of the sentence that reads as the word. Without a gloss the dictionary fields are
// empty and the note is tagged "no-gloss". Never fails.
Json build_note(const Pick& pick, const captions::SentenceSpan& span, const std::optional<dict::Gloss>& gloss,
                std::string_view media);

// The link back to the sentence's moment in the video, shown as "▶ YouTube m:ss".
std::string source_link(std::string_view video_id, std::int64_t start_ms);

// Makes sure the note type exists (created with our fields, templates and stylesheet when missing,
// never changed when present) and asks for the deck, which AnkiConnect creates only when missing.
// The error is that of the first call that failed.
std::expected<void, AnkiError> ensure_model_and_deck(const AnkiClient& client);

}  // namespace parlova::cards
