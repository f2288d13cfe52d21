#pragma once
// The build information every installer carries (cmake/build_record.py,
// placed by cmake/payload.S.in): its version, built-in channel and release
// keys, behind a tag in front of the payload, so that a release tool can read
// them from the file without running it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_info.h"

namespace vesko {

struct BuildRecord {
  std::string version;
  std::string channel;  // empty: the build carries none
  std::vector<UpdateKey> keys;
};

// The tag, then the record's length (u32 little-endian), the record, the
// payload's length (u64 little-endian) and the payload.
inline constexpr std::string_view BUILD_RECORD_TAG = "vesko-build-info";
// No record is longer; a tag followed by a larger length is not one.
inline constexpr std::size_t BUILD_RECORD_LIMIT = 64 * 1024;

// The record's JSON text as build_record.py writes it; nothing for any other text.
std::optional<BuildRecord> parse_build_record(std::string_view text);

}  // namespace vesko
