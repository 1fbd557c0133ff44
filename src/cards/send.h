#pragma once
// The card maker: turns the learner's picks into Anki notes with audio clips, one note per pick.
#include <expected>
#include <string>
#include <vector>

#include "cards/pick.h"
#include "dict/state.h"

namespace parlova::cards {

// Checks that the dictionary is ready and Anki answers, makes sure the note type and deck exist,
// then handles the picks one after another. A pick that fails is reported with its reason and does
// not stop the others; only the checks and the set-up end the whole call with an error text.
std::expected<SendResult, std::string> make_cards(dict::Dict& dict, const std::vector<Pick>& picks);

}  // namespace parlova::cards
