#pragma once
// Release keys in common: a copy built with release keys never starts an
// installer that carries none of them, since every update after it would take
// any manifest at all.

#include <span>

#include "base/build_info.h"

namespace vesko {

// Whether the two lists share a key.
bool shares_a_key(std::span<const UpdateKey> ours, std::span<const UpdateKey> theirs);

}  // namespace vesko
