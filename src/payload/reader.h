#pragma once
// The payload container: one gzip member holding length-prefixed file records
// (u32le name_len, name, u64le size, contents), decoded and checked, either
// as it goes to a record target (install writes it to disk, `version` counts)
// or whole into memory, which is the reference the streamed reading keeps.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "payload/entry.h"

namespace vesko {

class RecordTarget;

// Decodes the given payload bytes (the embedded ones, or a test's) into
// memory; nothing is cached.
Result<Payload> read_payload_from(std::span<const unsigned char> bytes);

// Decodes the payload bytes into the target, in parts side by side where
// the payload allows it, holding a fixed window per part; returns the number
// of entries. It fails exactly when read_payload_from fails, with the same
// error, unless the target refuses bytes first (its error, unchanged).
Result<uint64_t> stream_payload(std::span<const unsigned char> bytes, RecordTarget& target);

// The name of record `record` (numbered from 0), read in one pass from the
// start up to that record's header; nothing when the bytes do not get that
// far. For reports about a record whose stretch of contents failed in a part
// that never saw its header.
std::optional<std::string> payload_record_name(std::span<const unsigned char> bytes, uint64_t record);

// How many entries PAYLOAD_BYTES holds; decodes it whole, keeps nothing.
Result<uint64_t> count_payload_entries();

// The names of the payload's entries in record order; decodes it whole,
// keeps no contents.
Result<std::vector<std::string>> read_payload_names(std::span<const unsigned char> bytes);

// How many bytes the payload's files take once written (what an install
// needs free for its staged copy): the sum of the entries' lengths; decodes
// the payload, keeps nothing.
Result<uint64_t> payload_contents_size(std::span<const unsigned char> bytes);

}  // namespace vesko
