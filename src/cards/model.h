#pragma once
// The program's own note type and deck in Anki, exactly as they are sent when missing. Anki keeps
// whatever the learner later changes; the program never updates either.
#include <array>
#include <string_view>

namespace parlova::cards {

inline constexpr std::string_view kModelName = "Parlova Recognition";
inline constexpr std::string_view kDeckName = "English (Parlova)";
inline constexpr std::string_view kTemplateName = "Recognition";

inline constexpr std::array<std::string_view, 8> kFieldNames = {
    "Word", "Sentence", "Audio", "Phonetic", "Translation", "Definition", "Lemma", "Source"};

// The front plays the sentence and shows it with the word in bold.
inline constexpr std::string_view kFrontTemplate =
    "<div class=\"audio\">{{Audio}}</div>\n"
    "<div class=\"sentence\">{{Sentence}}</div>";

// The back adds the word and what the dictionary says about it; empty Lemma and Phonetic hide their lines.
inline constexpr std::string_view kBackTemplate =
    "{{FrontSide}}\n"
    "<hr id=\"answer\">\n"
    "<div class=\"word\">{{Word}}</div>\n"
    "{{#Lemma}}<div class=\"lemma\">\u2190 {{Lemma}}</div>{{/Lemma}}\n"
    "{{#Phonetic}}<div class=\"phonetic\">{{Phonetic}}</div>{{/Phonetic}}\n"
    "<div class=\"zh\">{{Translation}}</div>\n"
    "<div class=\"def\">{{Definition}}</div>\n"
    "<div class=\"src\">{{Source}}</div>";

inline constexpr std::string_view kStylesheet =
    ".card {\n"
    "  font-family: \"Segoe UI\", \"PingFang SC\", \"Microsoft YaHei\", \"Noto Sans CJK SC\", \"Hiragino Sans GB\", system-ui, sans-serif;\n"
    "  font-size: 22px; line-height: 1.5; text-align: center;\n"
    "  color: #3a2e28; background: #fbf4e8; padding: 18px 14px;\n"
    "}\n"
    ".nightMode .card, .card.nightMode { color: #efe3d3; background: #2a2320; }\n"
    ".sentence { font-size: 24px; margin: 14px auto 6px; max-width: 34em; }\n"
    ".sentence b.w { color: #b4491f; background: #ffe2b8; border-radius: 5px; padding: 0 .18em; font-weight: 700; }\n"
    ".nightMode .sentence b.w, .nightMode b.w { color: #ffc98f; background: #5a3a22; }\n"
    "hr#answer { border: 0; border-top: 1px solid #e3d3bb; margin: 18px auto; width: 70%; }\n"
    ".word { font-size: 28px; font-weight: 700; margin-top: 4px; }\n"
    ".lemma { font-size: 16px; opacity: .65; }\n"
    ".phonetic { font-size: 18px; opacity: .7; font-family: \"Segoe UI\", \"Lucida Sans Unicode\", sans-serif; }\n"
    ".zh { font-size: 34px; font-weight: 600; margin: 10px 0 6px; color: #7a3412; }\n"
    ".nightMode .zh { color: #ffb878; }\n"
    ".def { font-size: 18px; opacity: .85; max-width: 32em; margin: 6px auto; text-align: left; }\n"
    ".src { margin-top: 18px; font-size: 15px; }\n"
    ".src a { color: #9a6a3a; text-decoration: none; border-bottom: 1px dotted #9a6a3a; }\n"
    "@media (max-width: 480px) { .card { font-size: 20px; } .zh { font-size: 30px; } .sentence { font-size: 22px; } }";

}  // namespace parlova::cards
