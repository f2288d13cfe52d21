#pragma once
// Percent-encoding, read.

#include <string>
#include <string_view>

namespace vesko {

// "%XX" made the byte it stands for; anything else, an incomplete or
// malformed escape among it, stays as written.
std::string percent_decoded(std::string_view text);

}  // namespace vesko
