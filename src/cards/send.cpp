/*
 * Sends the learner's picks to Anki as cards. make_cards first checks that the dictionary is
 * ready, that AnkiConnect answers, and that the note type and deck exist; then it runs send_one
 * for each pick in order. A failed pick adds a reason to the result and does not stop the picks
 * after it. For each pick, send_one loads its captions through a per-call cache and finds the
 * sentence and video file. It builds the note, asks whether Anki can add it, then cuts the clip,
 * stores the media, adds the note and appends a "sent" history entry.
 */
#include "cards/send.h"

#include <fmt/format.h>

#include <map>

#include "captions/captions.h"
#include "captions/sentence.h"
#include "cards/anki.h"
#include "cards/clip.h"
#include "cards/note.h"
#include "dict/dict.h"
#include "download/library.h"
#include "history/history.h"
#include "host/try.h"

namespace parlova::cards {

namespace {

using Lines = std::vector<captions::CaptionLine>;
// The captions of each video for the length of one call, failures included, so a video whose
// captions cannot be read is tried once however many of its words were picked.
using CaptionsCache = std::map<std::string, std::expected<Lines, std::string>, std::less<>>;

// The note id in an addNote result: an integer within the signed 64-bit range.
std::optional<std::int64_t> note_id_of(const Json& result) {
    if (result.is_number_unsigned()) {
        auto v = result.get<std::uint64_t>();
        // An unsigned value above INT64_MAX is treated as no id at all.
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (result.is_number_integer()) return result.get<std::int64_t>();
    return std::nullopt;
}

std::expected<void, std::string> send_one(dict::Dict& dict, const AnkiClient& client, const Pick& pick,
                                          CaptionsCache& cache) {
    const std::filesystem::path folder = TRY(download::video_dir(pick.video_id));

    auto cached = cache.find(pick.video_id);
    // Captions are loaded at most once per video in each call, and the result is stored even when
    // loading failed.
    if (cached == cache.end())
        cached = cache.emplace(pick.video_id, captions::load_captions(folder, pick.video_id)).first;
    const auto& loaded = cached->second;
    // A cached failure is returned again for each later pick of the same video.
    if (!loaded) return std::unexpected(fmt::format("couldn't read the captions: {}", loaded.error()));
    const Lines& lines = *loaded;

    // This bound check comes before the narrowing cast and before sentence_span reads lines.
    if (pick.line >= lines.size()) return std::unexpected(std::string("that line isn't in the captions"));
    const auto line = static_cast<std::size_t>(pick.line);
    auto span = captions::sentence_span(lines, line);

    auto video = download::find_video_file(folder, pick.video_id);
    if (!video) return std::unexpected(std::string("the video file isn't in the library"));

    // The gloss may be empty; build_note still makes a note, tagged "no-gloss".
    auto gloss = dict::lookup_word(dict, pick.word);
    const std::string media = media_name(pick.video_id, pick.line);
    Json note = build_note(pick, span, gloss, media);

    // The duplicate check comes before the clip, so a word already in the deck costs no ffmpeg run.
    auto can_add = anki_request(client, "canAddNotes", Json{{"notes", Json::array({note})}});
    if (!can_add) return std::unexpected(anki_error_text(can_add.error()));
    // Only an array whose first element is the boolean false counts as a duplicate. Any other
    // reply shape goes on to the clip.
    if (can_add->is_array() && !can_add->empty() && (*can_add)[0].is_boolean() && !(*can_add)[0].get<bool>())
        return std::unexpected(std::string("already in your deck"));

    const std::filesystem::path clip = TRY(cut_clip(folder, pick.line, span, *video));

    Json store = Json::object();
    store["filename"] = media;
    // The file's path is passed instead of its bytes, so AnkiConnect reads the clip from disk
    // itself.
    store["path"] = clip.string();
    auto stored = anki_request(client, "storeMediaFile", store);
    if (!stored) return std::unexpected(anki_error_text(stored.error()));

    auto added = anki_request(client, "addNote", Json{{"note", note}});
    if (!added) {
        const auto& e = added.error();
        // Only a Message error is checked for the word "duplicate", in any letter case. An
        // Unreachable error keeps its general text.
        if (e.kind == AnkiError::Kind::Message) {
            std::string lower = e.message;
            // Lower-casing works byte by byte and touches ASCII letters only.
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.find("duplicate") != std::string::npos) return std::unexpected(std::string("already in your deck"));
        }
        return std::unexpected(anki_error_text(e));
    }
    auto note_id = note_id_of(*added);
    // addNote returned without error, yet the pick still counts as failed when its result holds no
    // usable integer id.
    if (!note_id) return std::unexpected(std::string("Anki gave no note id"));

    Json fields = Json::object();
    fields["videoId"] = pick.video_id;
    fields["line"] = pick.line;
    fields["word"] = pick.word;
    fields["noteId"] = *note_id;
    // The history entry is written only after an id was obtained, so each "sent" entry carries a
    // noteId.
    history::append_history("sent", fields);
    return {};
}

}  // namespace

std::expected<SendResult, std::string> make_cards(dict::Dict& dict, const std::vector<Pick>& picks) {
    // When the dictionary is not Ready, the whole call fails before any pick is tried.
    if (dict::pack_state(dict) != dict::PackState::Ready)
        return std::unexpected(std::string("The dictionary is still downloading. Try again in a minute."));
    const AnkiClient client = anki_client(kSendTimeout);
    if (!anki_version(client)) return std::unexpected(std::string(kAnkiUnreachableText));
    if (auto ready = ensure_model_and_deck(client); !ready) return std::unexpected(anki_error_text(ready.error()));

    SendResult result;
    CaptionsCache cache;
    // index is the pick's position in `picks`, which becomes SendFailure.index.
    for (std::size_t index = 0; index < picks.size(); ++index) {
        auto done = send_one(dict, client, picks[index], cache);
        if (done) {
            ++result.sent;
        } else {
            result.failed.push_back({index, picks[index].word, std::move(done.error())});
        }
    }
    return result;
}

}  // namespace parlova::cards
