#pragma once
// Reading a payload in parts, side by side. The packer ends the deflate
// data with a full flush now and then, also inside a large file, which
// leaves an empty stored block (bytes 00 00 FF FF) after which the data
// needs nothing that came before, and lists those points with where in the
// records each falls (see part_index.h). Each part starts at one of them and
// is read on its own thread, straight into its own sink.

#include <cstddef>
#include <optional>
#include <span>

#include "payload/entry.h"
#include "payload/record_sink.h"

namespace vesko {

// How many parts a payload of `size` bytes is read in by this process (1:
// in one pass): one per processor it may use, up to a cap.
size_t parallel_parts_for(size_t size);

// Reads the payload into the target in up to `parts` parts. Returns the
// record count; nothing when it cannot be read that way (too few points to
// split at, or anything at all wrong with the payload: the target may then
// hold anything, and the one pass reads again and reports); or the error of
// a sink that refused bytes.
std::optional<Result<uint64_t>> stream_payload_in_parts(std::span<const unsigned char> bytes, size_t parts,
                                                        RecordTarget& target);

// The payload read in up to `parts` parts into memory, or nothing when it
// cannot be read that way. What it returns is exactly what reading the bytes
// in one pass returns; what it refuses, the one pass reads (or reports)
// itself.
std::optional<Payload> read_payload_in_parts(std::span<const unsigned char> bytes, size_t parts);

}  // namespace vesko
