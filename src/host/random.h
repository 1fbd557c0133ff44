#pragma once
// Tokens no other process can guess: the bridge's one-time answer tokens and the asset server's
// address token come from here.
#include <string>

namespace parlova::host {

// A fresh token of 128 random bits from the system's random source, as 32 lower-case hexadecimal
// digits.
std::string random_token();

}  // namespace parlova::host
