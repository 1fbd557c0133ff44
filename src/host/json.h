#pragma once
// One JSON type for the whole program: insertion-ordered objects, so records leave in the key order
// that their files and peers expect.
#include <nlohmann/json.hpp>

namespace parlova {
using Json = nlohmann::ordered_json;
}
