#include "update/block_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "update/rolling_checksum.h"

namespace vesko {
namespace {

constexpr std::uint32_t BLOCK = BLOCK_SIZE_MIN;

// Bytes that repeat nowhere within a test's sizes: a fixed generator, so every
// run sees the same data.
std::string varied_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

BlockMap map_of(const std::string& file) {
  TextSource source(file);
  return block_map_of(source, BLOCK).value();
}

class MemorySeed final : public SeedReader {
 public:
  explicit MemorySeed(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::uint64_t> size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};

TEST(RollingChecksum, RollingEqualsSummingEachWindowAfresh) {
  std::string data = varied_bytes(5000, 1);
  data.replace(100, 300, std::string(300, '\xff'));  // the largest bytes, where the sums wrap soonest
  data.replace(1000, 300, std::string(300, '\0'));
  for (const std::size_t window : {1u, 7u, 1024u, 4096u}) {
    RollingChecksum sum;
    sum.reset(bytes_of(std::string_view(data).substr(0, window)));
    for (std::size_t at = 1; at + window <= data.size(); ++at) {
      sum.roll(static_cast<unsigned char>(data[at - 1]), static_cast<unsigned char>(data[at + window - 1]));
      ASSERT_EQ(sum.value(), RollingChecksum::of(bytes_of(std::string_view(data).substr(at, window))))
          << "window " << window << " at " << at;
    }
  }
}

TEST(BlockMap, WritesAndReadsBackAndHasTheDocumentedLayout) {
  const std::string file = varied_bytes(3 * BLOCK + 10, 2);
  const BlockMap map = map_of(file);
  ASSERT_EQ(map.blocks.size(), 4u);
  EXPECT_EQ(map.block_length(3), 10u);
  const std::string bytes = block_map_bytes(map);
  ASSERT_EQ(bytes.size(), 24u + 4 * 20);
  EXPECT_EQ(bytes.substr(0, 8), "VKBLOCK1");
  EXPECT_EQ(bytes.substr(8, 8), std::string("\x0a\x0c\0\0\0\0\0\0", 8));  // 3 * 1024 + 10
  EXPECT_EQ(bytes.substr(16, 4), std::string("\0\x04\0\0", 4));
  EXPECT_EQ(bytes.substr(20, 4), std::string("\x04\0\0\0", 4));
  const auto digest = platform::sha256_of(bytes_of(std::string_view(file).substr(BLOCK, BLOCK))).value();
  EXPECT_EQ(bytes.substr(24 + 20 + 4, 16), std::string(reinterpret_cast<const char*>(digest.data()), 16));
  EXPECT_EQ(read_block_map(bytes).value(), map);
  EXPECT_EQ(read_block_map(block_map_bytes(map_of(""))).value().blocks.size(), 0u);
}

TEST(BlockMap, DamagedMapsAreRefused) {
  const std::string good = block_map_bytes(map_of(varied_bytes(2 * BLOCK + 1, 3)));
  const auto with = [&](std::size_t at, std::string_view replacement) {
    std::string bytes = good;
    bytes.replace(at, replacement.size(), replacement);
    return bytes;
  };
  const struct {
    std::string bytes;
    std::string_view message;
  } cases[] = {
      {"", "no block map header"},
      {with(0, "VKBLOCK2"), "no block map header"},
      {with(16, std::string("\xff\x03\0\0", 4)), "block size out of bounds"},
      {with(16, std::string("\x01\0\x10\0", 4)), "block size out of bounds"},
      {with(20, std::string("\x02\0\0\0", 4)), "the block count does not fit the size"},
      {with(8, std::string("\0\0\0\0\0\x02\0\0", 8)), "size out of bounds"},
      {good.substr(0, good.size() - 1), "its length does not fit the block count"},
      {good + "x", "its length does not fit the block count"},
  };
  for (const auto& c : cases) {
    auto map = read_block_map(c.bytes);
    ASSERT_FALSE(map) << c.message;
    EXPECT_EQ(map.error().render(), "the block map is damaged (" + std::string(c.message) + ")");
  }
}

TEST(BlockMatch, FindsEveryBlockTheSeedHoldsWhereverItIs) {
  const std::string a = varied_bytes(BLOCK, 10), b = varied_bytes(BLOCK, 11), c = varied_bytes(BLOCK, 12),
                    d = varied_bytes(BLOCK, 13), tail = varied_bytes(300, 14);
  using Offsets = SeedOffsets;
  const auto at = [](std::uint64_t offset) { return std::optional<std::uint64_t>(offset); };
  const struct {
    const char* what;
    std::string file;
    std::string seed;
    Offsets expected;
  } cases[] = {
      {"the same file", a + b + c + tail, a + b + c + tail, {at(0), at(BLOCK), at(2 * BLOCK), at(3 * BLOCK)}},
      {"shifted by an insertion", a + b + c, "123" + a + "xy" + b + c, {at(3), at(3 + BLOCK + 2), at(5 + 2 * BLOCK)}},
      {"a changed block", a + b + c, a + d + c, {at(0), std::nullopt, at(2 * BLOCK)}},
      {"blocks in another order", a + b + c, c + a + b, {at(BLOCK), at(2 * BLOCK), at(0)}},
      {"a repeated block", a + b + a + b, b + a, {at(BLOCK), at(0), at(BLOCK), at(0)}},
      {"a short last block at the seed's end", a + tail, d + tail, {std::nullopt, at(BLOCK)}},
      {"a short last block not at the end", a + tail, tail + a + "z", {at(300), std::nullopt}},
      {"an empty seed", a + b, "", {std::nullopt, std::nullopt}},
      {"a seed shorter than a block", a + tail, tail, {std::nullopt, at(0)}},
      {"an empty file", "", a, {}},
      {"a seed of more than one read",
       a + b + c + tail,
       varied_bytes(3 * 1024 * 1024 + 5, 15) + c + b + a + tail,
       {at(3 * 1024 * 1024 + 5 + 2 * BLOCK), at(3 * 1024 * 1024 + 5 + BLOCK), at(3 * 1024 * 1024 + 5),
        at(3 * 1024 * 1024 + 5 + 3 * BLOCK)}},
  };
  for (const auto& c : cases) {
    const auto found = find_blocks_in_seed(map_of(c.file), MemorySeed(c.seed));
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(*found, c.expected) << c.what;
  }
}

// Files that are the same compress to the same bytes, so a stretch of an
// installer may repeat off the block grid. A scan that meets the repeat
// after a changed block walks on beside the grid there; the blocks it
// passed over are still found beside their neighbours.
TEST(BlockMatch, ARepeatOffTheGridAfterAChangeLosesNoBlock) {
  const std::string repeated = varied_bytes(3 * BLOCK, 30);
  const std::string file = repeated + varied_bytes(BLOCK / 2, 31) + repeated;
  const std::string seed = repeated + varied_bytes(BLOCK / 2, 32) + repeated;
  const SeedOffsets found = find_blocks_in_seed(map_of(file), MemorySeed(seed)).value();
  EXPECT_EQ(found, (SeedOffsets{0, BLOCK, 2 * BLOCK, std::nullopt, 4 * BLOCK, 5 * BLOCK, 6 * BLOCK}));
}

TEST(BlockMatch, AMapThatLiesAboutABlockGetsNothingFromTheSeed) {
  const std::string file = varied_bytes(2 * BLOCK, 20);
  BlockMap map = map_of(file);
  map.blocks[1].strong[0] ^= 1;  // the weak checksum still matches the seed
  const SeedOffsets found = find_blocks_in_seed(map, MemorySeed(file)).value();
  EXPECT_EQ(found, (SeedOffsets{0, std::nullopt}));
}

// The scan asks after each piece it reads whether to go on; told no, it
// stops there with the words it was given.
TEST(BlockMatch, AScanToldToStopStopsAfterThatPiece) {
  const std::string file = varied_bytes(3 * 1024 * 1024 + 100, 7);
  const BlockMap map = map_of(file);
  std::vector<std::uint64_t> asked;
  const ScanCheck go_on{[&](std::uint64_t scanned) {
                          asked.push_back(scanned);
                          return true;
                        },
                        "not asked"};
  const auto found = find_blocks_in_seed(map, MemorySeed(file), go_on);
  ASSERT_TRUE(found) << found.error().render();
  EXPECT_TRUE(std::all_of(found->begin(), found->end(), [](const auto& at) { return at.has_value(); }));
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));

  int calls = 0;
  const ScanCheck stop{[&](std::uint64_t) { return ++calls < 2; }, "stopped here"};
  const auto stopped = find_blocks_in_seed(map, MemorySeed(file), stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().render(), "stopped here");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vesko
