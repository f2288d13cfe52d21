#pragma once
// Which blocks of a map a seed file already holds, and where: the seed is
// read once from start to end with the rolling checksum, so a block is found
// at any offset, and a block is taken only when its strong digest matches.
// Memory: the seed is read through a window of a few blocks; the index is a
// fixed filter plus one entry per block of the map.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "platform/files.h"
#include "update/block_map.h"

namespace vesko {

// Where a seed holds each block of the map (an offset into the seed), or
// nothing for a block it lacks. A whole-size block is looked for at every
// offset; a short last block only at the seed's end.
using SeedOffsets = std::vector<std::optional<std::uint64_t>>;

// Reads the seed through `read_at(offset, buffer) -> Result<size_t>`.
class SeedReader {
 public:
  virtual ~SeedReader() = default;
  virtual Result<std::uint64_t> size() const = 0;
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const = 0;
};

// A seed on disk.
class FileSeed final : public SeedReader {
 public:
  explicit FileSeed(platform::InputFile file) : file_(std::move(file)) {}
  Result<std::uint64_t> size() const override { return file_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const override {
    return file_.read_at(offset, buffer);
  }

 private:
  platform::InputFile file_;
};

// Asked after each piece of the seed is read, with the bytes read so far:
// whether the scan is still worth going on with. A scan told no fails with
// `stop_reason`'s words.
struct ScanCheck {
  std::function<bool(std::uint64_t scanned)> worth_going_on;
  std::string stop_reason;
};

Result<SeedOffsets> find_blocks_in_seed(const BlockMap& map, const SeedReader& seed, const ScanCheck& check = {});

}  // namespace vesko
