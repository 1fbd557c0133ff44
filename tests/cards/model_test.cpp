/*
 * Checks ensure_model_and_deck against AnkiStandIn, which records each AnkiConnect call. The
 * function asks for the note type names and creates the Parlova Recognition note type only when it
 * is not listed. It then requests the deck. It stops at the first failed call and passes that
 * call's error on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/model.h"
#include "cards/note.h"
#include "cards/standin.h"

namespace parlova::cards {
namespace {

using testing::AnkiStandIn;
using Actions = std::vector<std::string>;

TEST(EnsureModelAndDeck, CreatesAMissingNoteTypeExactlyAsSpecifiedThenTheDeck) {
    AnkiStandIn anki;
    auto ready = ensure_model_and_deck(anki_client(kSendTimeout));
    ASSERT_TRUE(ready.has_value()) << ready.error().message;
    EXPECT_EQ(anki.actions(), (Actions{"modelNames", "createModel", "createDeck"}));
    auto bodies = anki.raw_bodies();
    Json templ = Json::object();
    templ["Back"] = std::string(kBackTemplate);
    templ["Front"] = std::string(kFrontTemplate);
    templ["Name"] = "Recognition";
    // The body is compared byte for byte. Members are in byte order at every level, the single
    // card template is named Recognition, the fields come in the given order, and the request
    // carries version 6.
    std::string expected = "{\"action\":\"createModel\",\"params\":{\"cardTemplates\":[" + templ.dump() +
                           "],\"css\":" + Json(std::string(kStylesheet)).dump() +
                           ",\"inOrderFields\":[\"Word\",\"Sentence\",\"Audio\",\"Phonetic\",\"Translation\","
                           "\"Definition\",\"Lemma\",\"Source\"],\"isCloze\":false,"
                           "\"modelName\":\"Parlova Recognition\"},\"version\":6}";
    EXPECT_EQ(bodies[1], expected);
    EXPECT_EQ(bodies[2], "{\"action\":\"createDeck\",\"params\":{\"deck\":\"English (Parlova)\"},\"version\":6}");

    // A second send finds the note type and still asks for the deck, which exists by then.
    ASSERT_TRUE(ensure_model_and_deck(anki_client(kSendTimeout)).has_value());
    EXPECT_EQ(anki.actions(), (Actions{"modelNames", "createModel", "createDeck", "modelNames", "createDeck"}));
}

TEST(EnsureModelAndDeck, LeavesAnExistingNoteTypeAlone) {
    // --models preloads the list that modelNames answers with, so only the deck is requested.
    AnkiStandIn anki({"--models", "Parlova Recognition"});
    ASSERT_TRUE(ensure_model_and_deck(anki_client(kSendTimeout)).has_value());
    EXPECT_EQ(anki.actions(), (Actions{"modelNames", "createDeck"}));
}

TEST(EnsureModelAndDeck, StopsAtTheFirstFailedCallWithItsError) {
    {
        // The test expects this first modelNames call to come back as the Unreachable kind.
        AnkiStandIn anki({"--stop-after", "modelNames:1"});
        auto ready = ensure_model_and_deck(anki_client(kSendTimeout));
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(ready.error().kind, AnkiError::Kind::Unreachable);
    }
    {
        // A note type list that is no list counts as not holding ours, so the note type is created.
        AnkiStandIn anki({"--reply", R"({"result": {"Parlova Recognition": 1}, "error": null})"});
        auto ready = ensure_model_and_deck(anki_client(kSendTimeout));
        ASSERT_TRUE(ready.has_value());
        EXPECT_EQ(anki.actions(), (Actions{"modelNames", "createModel", "createDeck"}));
    }
    {
        // An error string in the reply becomes the error message unchanged, and no createModel or
        // createDeck follows it.
        AnkiStandIn anki({"--reply", R"({"result": null, "error": "collection is not available"})"});
        auto ready = ensure_model_and_deck(anki_client(kSendTimeout));
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(ready.error().message, "collection is not available");
        EXPECT_EQ(anki.actions(), (Actions{"modelNames"}));
    }
}

}  // namespace
}  // namespace parlova::cards
