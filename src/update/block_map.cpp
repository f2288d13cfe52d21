#include "update/block_map.h"

#include <algorithm>
#include <cstring>

#include "platform/digest.h"
#include "update/rolling_checksum.h"

namespace vesko {
namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return value;
}

std::unexpected<SetupError> damaged(std::string_view what) {
  return fail("the block map is damaged (" + std::string(what) + ")");
}

std::span<const unsigned char> unsigned_bytes(std::span<const char> bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<StrongSum> strong_sum_of(std::span<const unsigned char> bytes) {
  const platform::Sha256Digest digest = VESKO_TRY(platform::sha256_of(bytes));
  StrongSum sum{};
  std::copy_n(digest.begin(), sum.size(), sum.begin());
  return sum;
}

Result<BlockMap> block_map_of(ByteSource& file, std::uint32_t block_size) {
  BlockMap map;
  map.block_size = block_size;
  std::vector<char> block(block_size);
  for (;;) {
    // A block is whole unless the file ends inside it.
    std::size_t filled = 0;
    while (filled < block.size()) {
      const std::size_t n = VESKO_TRY(file.read(std::span(block).subspan(filled)));
      if (n == 0) break;
      filled += n;
    }
    if (filled == 0) return map;
    const auto bytes = unsigned_bytes(std::span(block).first(filled));
    map.blocks.push_back({RollingChecksum::of(bytes), VESKO_TRY(strong_sum_of(bytes))});
    map.file_size += filled;
    if (filled < block.size()) return map;
  }
}

std::string block_map_bytes(const BlockMap& map) {
  std::string out(BLOCK_MAP_MAGIC);
  put_le(out, map.file_size, 8);
  put_le(out, map.block_size, 4);
  put_le(out, map.blocks.size(), 4);
  for (const BlockSum& block : map.blocks) {
    put_le(out, block.weak, 4);
    out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
  }
  return out;
}

Result<BlockMap> read_block_map(std::string_view bytes) {
  if (bytes.size() < BLOCK_MAP_HEADER_SIZE || bytes.substr(0, BLOCK_MAP_MAGIC.size()) != BLOCK_MAP_MAGIC) {
    return damaged("no block map header");
  }
  BlockMap map;
  map.file_size = get_le(bytes, 8, 8);
  map.block_size = static_cast<std::uint32_t>(get_le(bytes, 16, 4));
  const std::uint64_t count = get_le(bytes, 20, 4);
  // Far past any installer; keeps the arithmetic below from wrapping.
  if (map.file_size > (std::uint64_t{1} << 40)) return damaged("size out of bounds");
  if (map.block_size < BLOCK_SIZE_MIN || map.block_size > BLOCK_SIZE_MAX) return damaged("block size out of bounds");
  if (count != (map.file_size + map.block_size - 1) / map.block_size) {
    return damaged("the block count does not fit the size");
  }
  if ((bytes.size() - BLOCK_MAP_HEADER_SIZE) != count * BLOCK_MAP_ENTRY_SIZE) {
    return damaged("its length does not fit the block count");
  }
  map.blocks.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = BLOCK_MAP_HEADER_SIZE + i * BLOCK_MAP_ENTRY_SIZE;
    map.blocks[i].weak = static_cast<std::uint32_t>(get_le(bytes, at, 4));
    std::memcpy(map.blocks[i].strong.data(), bytes.data() + at + 4, map.blocks[i].strong.size());
  }
  return map;
}

}  // namespace vesko
