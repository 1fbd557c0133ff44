#include <gtest/gtest.h>

#include "host/command.h"

using namespace parlova;
using host::Call;

namespace {

Call call_with(std::string name, std::string body_json) {
    Call c;
    c.name = std::move(name);
    c.body = Json::parse(body_json);
    return c;
}

}  // namespace

TEST(ArgumentReader, CountsAcceptOnlyNonNegativeIntegersWrittenWithoutFraction) {
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"atMs":1234})", true},
        {R"({"atMs":0})", true},
        {R"({"atMs":18446744073709551615})", true},
        {R"({"atMs":1234.0})", false},
        {R"({"atMs":1e3})", false},
        {R"({"atMs":-1})", false},
        {R"({"atMs":"12"})", false},
        {R"({"atMs":null})", false},
    };
    for (const auto& c : cases) {
        auto v = host::arg_count(call_with("flag", c.body), "atMs");
        EXPECT_EQ(v.has_value(), c.ok) << c.body;
        if (!c.ok) EXPECT_TRUE(v.error().starts_with("invalid args `atMs` for command `flag`: ")) << v.error();
    }
}

TEST(ArgumentReader, MissingKeysAndByteBodiesUseTheHostTexts) {
    auto missing = host::arg_count(call_with("flag", R"({"id":"abc"})"), "atMs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `atMs` for command `flag`: command flag missing required key atMs");

    Call raw;
    raw.name = "watch";
    raw.body = host::RawBody{"\x01\x02"};
    auto bytes = host::arg_text(raw, "id");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(),
              "invalid args `id` for command `watch`: command watch expected a value for key id but "
              "the IPC call used a bytes payload");
}

TEST(ArgumentReader, OptionalTextTreatsAbsentAndNullAsNoValue) {
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", "{}"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", R"({"id":null})"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", "[1]"), "id").value(), std::nullopt);
    EXPECT_EQ(host::arg_optional_text(call_with("show_folder", R"({"id":"a"})"), "id").value(), "a");
    EXPECT_FALSE(host::arg_optional_text(call_with("show_folder", R"({"id":5})"), "id"));
}

TEST(Reply, AnswersAtMostOnce) {
    int answers = 0;
    host::Reply r([&](bool, std::string) { ++answers; });
    r.ok(Json(1));
    r.err("late");
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(r.answered());
}
