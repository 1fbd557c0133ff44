// The look-up: candidates, `forms`, stems, the IELTS rule and the translation clean-up, all on the
// open pack while `Dict` is locked.
#include <sqlite3.h>

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "dict/dict.h"
#include "dict/lookup.h"
#include "dict/pack.h"
#include "dict/text.h"
#include "host/log.h"
#include "host/utf8.h"

namespace parlova::dict {

namespace {

void log_ran_out(std::string_view what, std::chrono::milliseconds budget) {
    log::warn(log::dict, fmt::format("dict: {} on the pack took longer than {} ms and was stopped", what, budget.count()));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> word_candidates(std::string_view normalized) {
    std::vector<std::string> out{lower_case(normalized)};
    const std::string w = out.front();
    if (w.size() <= 1) return out;
    if (w.size() == 5) {
        if (w == "can't")
            out.emplace_back("can");
        else if (w == "won't")
            out.emplace_back("will");
    } else if (w.size() == 6) {
        if (w == "cannot")
            out.emplace_back("can");
        else if (w == "shan't")
            out.emplace_back("shall");
    }
    for (std::string_view suffix : {"n't", "'s", "'re", "'ve", "'ll", "'d", "'m"}) {
        if (w.size() > suffix.size() && std::string_view(w).ends_with(suffix))
            out.push_back(w.substr(0, w.size() - suffix.size()));
    }
    return out;
}

std::optional<WordRow> find_word_row(Pack& pack, std::string_view normalized) {
    const auto candidates = word_candidates(normalized);
    for (const auto& c : candidates) {
        if (auto row = query_word_row(pack, c)) return row;
        if (auto lemma = query_form_lemma(pack, c))
            if (auto row = query_word_row(pack, *lemma)) return row;
    }
    for (const auto& s : stem_candidates(candidates.front()))
        if (auto row = query_word_row(pack, s)) return row;
    return std::nullopt;
}

bool is_ielts(Pack& pack, const WordRow& row) {
    if (!has_tag(row.tag, "ielts") || has_tag(row.tag, "zk")) return false;
    for (const auto& s : stem_candidates(row.word)) {
        auto base = query_word_row(pack, s);
        if (!base || !has_tag(base->tag, "zk")) continue;
        std::string_view items = base->exchange;
        while (true) {
            const size_t slash = items.find('/');
            const std::string_view item = items.substr(0, slash);
            if (const size_t colon = item.find(':'); colon != std::string_view::npos)
                if (ascii_iequal(item.substr(colon + 1), row.word)) return false;
            if (slash == std::string_view::npos) break;
            items.remove_prefix(slash + 1);
        }
    }
    return true;
}

std::string clean_translation(std::string_view translation) {
    std::string out;
    bool first = true;
    std::string_view rest = translation;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            rest.remove_prefix(nl + 1);
        } else {
            rest = {};
        }
        if (line.find("[计]") != std::string_view::npos) continue;
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
    }
    return out;
}

Json to_json(const Gloss& g) {
    Json j = Json::object();
    j["word"] = g.word;
    j["lemma"] = g.lemma;
    j["phonetic"] = g.phonetic;
    j["translation"] = g.translation;
    j["definition"] = g.definition;
    j["ielts"] = g.ielts;
    return j;
}

std::optional<Gloss> lookup_word(Dict& dict, std::string_view word) {
    std::lock_guard lock(dict.mutex);
    if (!dict.pack) return std::nullopt;
    std::string n = normalize_word(word);
    if (n.empty()) return std::nullopt;
    Pack& pack = *dict.pack;
    pack.start_clock(dict.lookup_budget);
    auto row = find_word_row(pack, n);
    const bool ielts = row && is_ielts(pack, *row);
    if (pack.ran_out()) {
        log_ran_out("a look-up", dict.lookup_budget);
        return std::nullopt;
    }
    if (!row) return std::nullopt;
    return Gloss{std::move(n), std::move(row->word), std::move(row->phonetic), clean_translation(row->translation),
                 std::move(row->definition), ielts};
}

std::vector<std::string> ielts_of_blocking(Dict& dict, const std::vector<std::string>& words) {
    std::lock_guard lock(dict.mutex);
    std::vector<std::string> out;
    if (!dict.pack) return out;
    Pack& pack = *dict.pack;
    pack.start_clock(dict.batch_budget);
    std::unordered_set<std::string_view> seen;
    std::unordered_map<std::string, bool> verdicts;
    for (const auto& word : words) {
        if (!seen.insert(word).second) continue;
        std::string k = lower_case(normalize_word(word));
        if (k.empty()) continue;
        auto it = verdicts.find(k);
        if (it == verdicts.end()) {
            auto row = find_word_row(pack, k);
            const bool ielts = row && is_ielts(pack, *row);
            // Once the time is out, the words not yet judged stay unmarked.
            if (pack.ran_out()) {
                log_ran_out("an IELTS batch", dict.batch_budget);
                break;
            }
            it = verdicts.emplace(std::move(k), ielts).first;
        }
        if (it->second) out.push_back(word);
    }
    return out;
}

}  // namespace parlova::dict
