/*
 * Builds the AnkiConnect note for one pick and makes sure Anki has the note type and deck that
 * note needs. build_note cleans the picked word, keeps the gloss's lemma only when it differs, and
 * marks the word in bold in the sentence, either by its position (sentence_at) or by the first
 * token that reads the same (sentence_by_word). Each helper HTML-escapes every piece of caption
 * text, so the bold element is the only markup it adds. ensure_model_and_deck is called before any
 * note is sent: it creates the model only when modelNames lacks it, then asks for the deck.
 */
#include "cards/note.h"

#include <fmt/format.h>

#include <algorithm>

#include "cards/model.h"
#include "cards/text.h"
#include "dict/text.h"
#include "download/library.h"
#include "host/utf8.h"
#include "host/try.h"

namespace parlova::cards {

namespace {

// The class "w" is what the stylesheet's `.sentence b.w` rule colours.
constexpr std::string_view kBoldOpen = "<b class=\"w\">";
constexpr std::string_view kBoldClose = "</b>";

// Both the ASCII apostrophe and U+2019 (right single quotation mark) count.
bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// A caption word with its core in bold: what precedes the first and follows the last alphanumeric
// character (quotes, commas) stays outside the bold element.
std::string marked_word(std::string_view text) {
    // Byte offsets: first is where the first alphanumeric code point begins, last_end is just past
    // the last one. For `"Hello,"` first is 1 and last_end is 6, so only Hello goes in bold and
    // the quotes and comma stay outside.
    size_t first = std::string_view::npos, last_end = 0;
    for (auto [c, begin, end] : host::utf8::code_points(text)) {
        if (dict::is_alphanumeric(c)) {
            if (first == std::string_view::npos) first = begin;
            last_end = end;
        }
    }
    // With no alphanumeric character at all, the whole text is escaped and followed by an empty
    // bold element.
    if (first == std::string_view::npos) return html_escape(text) + std::string(kBoldOpen) + std::string(kBoldClose);
    return html_escape(text.substr(0, first)) + std::string(kBoldOpen) +
           html_escape(text.substr(first, last_end - first)) + std::string(kBoldClose) +
           html_escape(text.substr(last_end));
}

std::string sentence_at(const captions::SentenceSpan& span, std::uint64_t at) {
    // Written as offset < size - at, not offset + at < size, so a huge `at` cannot wrap around; at
    // < size is tested first so the subtraction cannot wrap either. With 5 words and offset 2, at
    // 2 marks word 4; at 3 gives marked = 5, which no index reaches, so nothing is bold.
    bool in_range = at < span.words.size() && span.offset < span.words.size() - at;
    size_t marked = in_range ? span.offset + static_cast<size_t>(at) : span.words.size();
    std::string out;
    for (size_t i = 0; i < span.words.size(); ++i) {
        // The words are joined with single spaces, whatever spacing the captions had.
        if (i > 0) out += ' ';
        out += i == marked ? marked_word(span.words[i].text) : html_escape(span.words[i].text);
    }
    return out;
}

// Each run of white space becomes one space, and leading and trailing runs are dropped: "  a \n b
// " gives "a b".
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool gap = false;
    for (auto [c, begin, end] : host::utf8::code_points(text)) {
        if (host::utf8::is_white_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(text.substr(begin, end - begin));
    }
    return out;
}

bool is_token_char(char32_t c) { return dict::is_alphanumeric(c) || is_apostrophe(c); }

// A token written in bold, its leading and trailing apostrophes left outside.
std::string marked_token(std::string_view token) {
    // lead ends up as the byte just past the leading apostrophes, or 0 when there are none.
    size_t lead = 0;
    for (auto [c, begin, end] : host::utf8::code_points(token)) {
        if (!is_apostrophe(c)) break;
        lead = end;
    }
    // Walk the rest forwards, remembering where the final run of apostrophes begins.
    size_t trail = token.size();
    bool in_run = false;
    for (auto [c, begin, end] : host::utf8::code_points(token, lead)) {
        bool apostrophe = is_apostrophe(c);
        if (apostrophe && !in_run) trail = begin;
        in_run = apostrophe;
    }
    // A token that ends in a non-apostrophe has no trailing run: "rock'n'roll" is bold whole,
    // while "'tis'" gives lead 1 and trail 4.
    if (!in_run) trail = token.size();
    return html_escape(token.substr(0, lead)) + std::string(kBoldOpen) + html_escape(token.substr(lead, trail - lead)) +
           std::string(kBoldClose) + html_escape(token.substr(trail));
}

std::string sentence_by_word(const captions::SentenceSpan& span, std::string_view word) {
    const std::string text = collapse_whitespace(span.text);
    const std::string target = clean_word(word);
    // An empty target starts as already marked, so no token is compared and nothing is bold.
    bool marked = target.empty();  // nothing can match an empty target
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto first = *host::utf8::code_points(text, pos).begin();
        const size_t start = pos;
        pos = first.end;
        // Any character that is not a letter, digit or apostrophe is copied on its own, escaped.
        if (!is_token_char(first.value)) {
            out += html_escape(text.substr(start, pos - start));
            continue;
        }
        size_t end = pos;
        for (auto [c, begin, after] : host::utf8::code_points(text, pos)) {
            if (!is_token_char(c)) break;
            end = after;
        }
        std::string_view token(text.data() + start, end - start);
        // The token is compared after the same clean_word as the target. Only the first match is
        // marked; later matches stay plain.
        if (!marked && clean_word(token) == target) {
            out += marked_token(token);
            marked = true;
        } else {
            out += html_escape(token);
        }
        pos = end;
    }
    return out;
}

}  // namespace

std::string media_name(std::string_view video_id, std::uint64_t line) {
    return fmt::format("parlova_{}_{}.mp3", video_id, line);
}

// A negative start is clamped to 0. 125000 ms gives t=125s and the label "2:05". Minutes do not
// roll into hours: 3725000 ms shows "62:05". The ampersand is written as &amp; because it sits
// inside an HTML attribute.
std::string source_link(std::string_view video_id, std::int64_t start_ms) {
    std::int64_t s = std::max<std::int64_t>(start_ms, 0);
    return fmt::format("<a href=\"{}?v={}&amp;t={}s\">\u25B6 YouTube {}:{:02}</a>", download::kWatchPage, video_id,
                       s / 1000, s / 60000, (s / 1000) % 60);
}

Json build_note(const Pick& pick, const captions::SentenceSpan& span, const std::optional<dict::Gloss>& gloss,
                std::string_view media) {
    std::string word_value = clean_word(pick.word);
    // When cleaning leaves nothing, the trimmed and lower-cased raw word is used instead.
    if (word_value.empty()) word_value = dict::lower_case(host::utf8::lossy(host::utf8::trim(pick.word)));

    std::string lemma;
    if (gloss) {
        std::string candidate = dict::lower_case(host::utf8::lossy(host::utf8::trim(gloss->lemma)));
        // A lemma that equals the word is dropped, so the back's {{#Lemma}} section hides it.
        if (!candidate.empty() && candidate != word_value) lemma = html_escape(candidate);
    }

    // Members in byte order of the field names, as they go on the wire.
    Json fields = Json::object();
    // Anki's sound tag, naming the media file that send_one stores under the same name.
    fields["Audio"] = fmt::format("[sound:{}]", media);
    fields["Definition"] = gloss ? join_html_lines(gloss->definition) : std::string();
    fields["Lemma"] = lemma;
    fields["Phonetic"] = gloss ? html_escape(host::utf8::trim(gloss->phonetic)) : std::string();
    fields["Sentence"] = pick.at ? sentence_at(span, *pick.at) : sentence_by_word(span, pick.word);
    fields["Source"] = source_link(pick.video_id, span.start_ms);
    fields["Translation"] = gloss ? join_html_lines(gloss->translation) : std::string();
    fields["Word"] = html_escape(word_value);

    // "parlova" is always present; "ielts" is added only when there is a gloss with that flag set.
    Json tags = Json::array({"parlova"});
    if (!gloss) {
        tags.push_back("no-gloss");
    } else if (gloss->ielts) {
        tags.push_back("ielts");
    }

    Json note = Json::object();
    note["deckName"] = std::string(kDeckName);
    note["fields"] = std::move(fields);
    note["modelName"] = std::string(kModelName);
    note["options"] = Json{{"allowDuplicate", false}};
    note["tags"] = std::move(tags);
    return note;
}

std::expected<void, AnkiError> ensure_model_and_deck(const AnkiClient& client) {
    const Json names = TRY(anki_request(client, "modelNames", Json::object()));
    // A reply that is not an array counts as the model missing, and leads to createModel.
    bool exists = names.is_array() &&
                  std::any_of(names.begin(), names.end(), [](const Json& n) { return n.is_string() && n == kModelName; });
    if (!exists) {
        Json fields = Json::array();
        // inOrderFields follows kFieldNames, which sets the field order of the note type.
        for (auto f : kFieldNames) fields.push_back(std::string(f));
        Json tmpl = Json::object();
        tmpl["Back"] = std::string(kBackTemplate);
        tmpl["Front"] = std::string(kFrontTemplate);
        tmpl["Name"] = std::string(kTemplateName);
        Json params = Json::object();
        params["cardTemplates"] = Json::array({tmpl});
        params["css"] = std::string(kStylesheet);
        params["inOrderFields"] = std::move(fields);
        params["isCloze"] = false;
        params["modelName"] = std::string(kModelName);
        TRY(anki_request(client, "createModel", params));
    }
    // Sent on every call, whether or not the model was just created.
    TRY(anki_request(client, "createDeck", Json{{"deck", std::string(kDeckName)}}));
    return {};
}

}  // namespace parlova::cards
