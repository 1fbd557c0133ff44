#pragma once
// In-process calls of the dictionary commands: a `host::Call` whose answer the test captures, and a
// registered `Dict` holding a fixture pack.
#include <memory>

#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "host/command.h"
#include "host/runtime.h"
#include "support/reply_capture.h"

namespace parlova::dict_fixture {

// The capture every in-process command call uses.
using Capture = parlova::testing::ReplyCapture;

// Registers a fresh `Dict`, holding a pack of these rows unless `loaded` is false.
inline void register_dict(const ScratchDir& dir, const std::vector<Word>& words, bool loaded = true) {
    host::reset_states_for_tests();
    auto dict = std::make_shared<dict::Dict>();
    if (loaded) {
        write_pack(dir.path() / "pack.sqlite", words);
        dict->pack = dict::open_pack(dir.path() / "pack.sqlite").value();
    }
    host::manage(dict);
}

}  // namespace parlova::dict_fixture
