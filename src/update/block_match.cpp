#include "update/block_match.h"

#include <algorithm>
#include <bitset>
#include <memory>

#include "update/rolling_checksum.h"

namespace vesko {
namespace {

// The seed is read in pieces of this size (plus the block that straddles
// two pieces).
constexpr std::size_t SEED_PIECE = 1024 * 1024;

// The weak checksums of the map's whole-size blocks: a bit filter that
// rules out almost every offset at the cost of one memory read, then the
// sorted list of (checksum, block) for the rest.
class WeakIndex {
 public:
  explicit WeakIndex(const BlockMap& map) : filter_(std::make_unique<Filter>()) {
    for (std::size_t i = 0; i < map.blocks.size(); ++i) {
      if (map.block_length(i) != map.block_size) continue;
      entries_.push_back({map.blocks[i].weak, i});
      filter_->set(slot(map.blocks[i].weak));
    }
    std::sort(entries_.begin(), entries_.end());
  }

  bool maybe(std::uint32_t weak) const { return filter_->test(slot(weak)); }

  // The blocks whose weak checksum is `weak`.
  template <class Visit>
  void each(std::uint32_t weak, Visit visit) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{weak, 0});
    for (; it != entries_.end() && it->weak == weak; ++it) visit(it->block);
  }

 private:
  static constexpr std::size_t FILTER_BITS = std::size_t{1} << 20;
  using Filter = std::bitset<FILTER_BITS>;
  static std::size_t slot(std::uint32_t weak) { return (weak * 0x9E3779B1u) >> 12; }

  struct Entry {
    std::uint32_t weak;
    std::size_t block;
    auto operator<=>(const Entry&) const = default;
  };
  std::unique_ptr<Filter> filter_;
  std::vector<Entry> entries_;
};

std::span<const unsigned char> unsigned_bytes(std::span<const char> bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// The short last block, when the map has one, at the seed's very end.
Status find_short_tail(const BlockMap& map, const SeedReader& seed, std::uint64_t seed_size, SeedOffsets& found) {
  if (map.blocks.empty()) return {};
  const std::size_t last = map.blocks.size() - 1;
  const std::uint32_t length = map.block_length(last);
  if (length == map.block_size || length > seed_size) return {};
  std::vector<char> tail(length);
  const std::uint64_t at = seed_size - length;
  if (VESKO_TRY(seed.read_at(at, tail)) != length) return {};
  const auto bytes = unsigned_bytes(tail);
  if (RollingChecksum::of(bytes) == map.blocks[last].weak &&
      VESKO_TRY(strong_sum_of(bytes)) == map.blocks[last].strong) {
    found[last] = at;
  }
  return {};
}

// Whether the seed holds block `i` of the map at `at`.
Result<bool> holds_block_at(const BlockMap& map, std::size_t i, const SeedReader& seed, std::uint64_t seed_size,
                            std::uint64_t at, std::vector<char>& window) {
  const std::uint32_t length = map.block_length(i);
  if (at > seed_size || seed_size - at < length) return false;
  window.resize(length);
  if (VESKO_TRY(seed.read_at(at, window)) != length) return false;
  const auto bytes = unsigned_bytes(window);
  return RollingChecksum::of(bytes) == map.blocks[i].weak && VESKO_TRY(strong_sum_of(bytes)) == map.blocks[i].strong;
}

// A block the scan passed over is most likely where its neighbour says: the
// scan, once it matched a block that repeats elsewhere in the map (files
// that are the same compress to the same bytes), walks on beside the grid of
// the stretch it is in. Each missing block is looked for right after the
// block before it and right before the block after it.
Status find_beside_neighbours(const BlockMap& map, const SeedReader& seed, std::uint64_t seed_size,
                              SeedOffsets& found) {
  const std::uint64_t block = map.block_size;
  std::vector<char> window;
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (!found[i] && found[i - 1] && VESKO_TRY(holds_block_at(map, i, seed, seed_size, *found[i - 1] + block, window)))
      found[i] = *found[i - 1] + block;
  }
  for (std::size_t i = found.size(); i-- > 1;) {
    if (!found[i - 1] && found[i] && *found[i] >= block &&
        VESKO_TRY(holds_block_at(map, i - 1, seed, seed_size, *found[i] - block, window)))
      found[i - 1] = *found[i] - block;
  }
  return {};
}

}  // namespace

Result<SeedOffsets> find_blocks_in_seed(const BlockMap& map, const SeedReader& seed, const ScanCheck& check) {
  SeedOffsets found(map.blocks.size());
  const std::uint64_t seed_size = VESKO_TRY(seed.size());
  const std::size_t block = map.block_size;
  const WeakIndex index(map);

  // buffer holds the seed's bytes [base, base + held).
  std::vector<char> buffer(SEED_PIECE + block);
  std::uint64_t base = 0;
  std::size_t held = 0;
  std::uint64_t window = 0;  // where the window starts in the seed
  RollingChecksum sum;
  bool summed = false;  // whether `sum` is of the window at `window`
  std::size_t left_to_find = map.blocks.size();

  while (window + block <= seed_size && left_to_find > 0) {
    // The window and the byte after it must be in the buffer.
    if (window + block + 1 > base + held && base + held < seed_size) {
      // What the buffer holds from the window on moves to its front.
      const std::size_t keep = window < base + held ? static_cast<std::size_t>(base + held - window) : 0;
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(held - keep),
                buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
      base = window;
      held = keep;
      held += VESKO_TRY(seed.read_at(base + held, std::span(buffer).subspan(held)));
      if (window + block > base + held) break;  // the seed shrank while read
      if (check.worth_going_on && !check.worth_going_on(base + held)) return fail(check.stop_reason);
    }
    const auto view = unsigned_bytes(std::span(buffer).subspan(static_cast<std::size_t>(window - base), block));
    if (!summed) {
      sum.reset(view);
      summed = true;
    }
    bool matched = false;
    if (index.maybe(sum.value())) {
      std::optional<StrongSum> strong;
      Status failed;
      index.each(sum.value(), [&](std::size_t i) {
        if (!failed) return;
        if (!strong) {
          auto computed = strong_sum_of(view);
          if (!computed) {
            failed = std::unexpected(std::move(computed.error()));
            return;
          }
          strong = *computed;
        }
        if (*strong != map.blocks[i].strong) return;
        matched = true;
        if (!found[i]) {
          found[i] = window;
          --left_to_find;
        }
      });
      if (!failed) return std::unexpected(std::move(failed.error()));
    }
    if (matched) {
      // The next block most likely follows this one.
      window += block;
      summed = false;
    } else if (window + block < seed_size && window + block < base + held) {
      sum.roll(view[0], static_cast<unsigned char>(buffer[static_cast<std::size_t>(window - base) + block]));
      ++window;
    } else {
      break;
    }
  }
  VESKO_TRY(find_short_tail(map, seed, seed_size, found));
  VESKO_TRY(find_beside_neighbours(map, seed, seed_size, found));
  return found;
}

}  // namespace vesko
