#pragma once
// Reading a payload in parts, side by side. The packer ends the deflate
// data with a full flush before a record now and then, which leaves an
// empty stored block (bytes 00 00 FF FF) after which the data needs nothing
// that came before; each part starts after one of those and is read on its
// own thread into its entries.

#include <cstddef>
#include <optional>
#include <span>

#include "payload/reader.h"

namespace vesko {

// How many parts a payload of `size` bytes is read in on this machine (1:
// in one pass).
size_t parallel_parts_for(size_t size);

// The payload read in up to `parts` parts, or nothing when it cannot be read
// that way: too few places to split it, or anything at all wrong with it.
// What it returns is exactly what reading the bytes in one pass returns;
// what it refuses, the one pass reads (or reports) itself.
std::optional<Payload> read_payload_in_parts(std::span<const unsigned char> bytes, size_t parts);

}  // namespace vesko
