#pragma once
// The block map published beside an installer: the installer's size, a
// block size, and for every block (the last one may be short) a weak rolling
// checksum and a strong digest. An update finds the blocks it already holds
// in its own installed copy and fetches only the rest.
//
// The file ({installer}.blocks), all numbers little-endian:
//   8 bytes   "VKBLOCK1"
//   8 bytes   the installer's size in bytes
//   4 bytes   the block size (BLOCK_SIZE_MIN to BLOCK_SIZE_MAX)
//   4 bytes   the number of blocks: the size divided by the block size,
//             rounded up
//   then per block, 20 bytes: the weak checksum (rolling_checksum.h) of the
//   block's bytes, then the first 16 bytes of their SHA-256.
// Nothing follows the last block.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/setup_error.h"

namespace vesko {

inline constexpr std::string_view BLOCK_MAP_MAGIC = "VKBLOCK1";
inline constexpr std::size_t BLOCK_MAP_HEADER_SIZE = 24;
inline constexpr std::size_t BLOCK_MAP_ENTRY_SIZE = 20;
inline constexpr std::uint32_t BLOCK_SIZE_MIN = 1024;
inline constexpr std::uint32_t BLOCK_SIZE_MAX = 1024 * 1024;
// What vesko-release writes: a map of about 0.25 % of the installer.
inline constexpr std::uint32_t DEFAULT_BLOCK_SIZE = 8 * 1024;

using StrongSum = std::array<unsigned char, 16>;

struct BlockSum {
  std::uint32_t weak = 0;
  StrongSum strong{};
  bool operator==(const BlockSum&) const = default;
};

struct BlockMap {
  std::uint64_t file_size = 0;
  std::uint32_t block_size = DEFAULT_BLOCK_SIZE;
  std::vector<BlockSum> blocks;

  std::uint64_t block_start(std::size_t index) const { return static_cast<std::uint64_t>(index) * block_size; }
  std::uint32_t block_length(std::size_t index) const {
    const std::uint64_t start = block_start(index);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, file_size - start));
  }
  bool operator==(const BlockMap&) const = default;
};

// The strong digest of one block's bytes.
Result<StrongSum> strong_sum_of(std::span<const unsigned char> bytes);

// The map of everything `file` holds, read in pieces.
Result<BlockMap> block_map_of(ByteSource& file, std::uint32_t block_size = DEFAULT_BLOCK_SIZE);

std::string block_map_bytes(const BlockMap& map);

// A map from its file's bytes: "the block map is damaged ({what})" for a
// wrong magic, a block size out of bounds, a count that does not fit the
// size, or bytes missing or left over.
Result<BlockMap> read_block_map(std::string_view bytes);

}  // namespace vesko
