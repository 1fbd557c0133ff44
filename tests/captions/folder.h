#pragma once
// A scratch folder per test, removed afterwards, with helpers to fill it.
#include "support/scratch.h"

namespace parlova::scratch {

using ScratchFolder = parlova::testing::ScratchDir;

}  // namespace parlova::scratch
