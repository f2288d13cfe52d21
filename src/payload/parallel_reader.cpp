#include "payload/parallel_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "payload/deflate_part.h"
#include "payload/gzip_header.h"
#include "payload/records.h"

namespace vesko {
namespace {

// Below this many payload bytes, one pass is quick enough.
constexpr size_t PARALLEL_FROM = size_t{1} << 20;
constexpr size_t MAX_PARTS = 8;

// The bytes of the empty stored block that a full flush writes, byte-aligned.
constexpr std::string_view FLUSH_MARK("\0\0\xff\xff", 4);

struct PartResult {
  bool ok = false;
  std::vector<PayloadEntry> entries;
  size_t leftover = 0;  // bytes of a name length at the part's end
  uint32_t crc = 0;
  uint64_t total = 0;
  size_t stream_end = 0;
};

// Where each part's deflate bytes begin: the first is the start of the
// data, the others just after the first flush mark at or after an even
// share of the data. A mark found by chance inside compressed bytes is no
// harm: the part before it then fails to end there, and the whole is read
// in one pass.
std::vector<size_t> part_starts(std::span<const unsigned char> deflate, size_t parts) {
  const std::string_view data(reinterpret_cast<const char*>(deflate.data()), deflate.size());
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < parts; ++k) {
    const size_t target = std::max(deflate.size() / parts * k, starts.back());
    const size_t mark = data.find(FLUSH_MARK, target);
    if (mark == std::string_view::npos) break;
    const size_t start = mark + FLUSH_MARK.size();
    if (start > starts.back() && start < deflate.size()) starts.push_back(start);
  }
  return starts;
}

PartResult read_part(std::span<const unsigned char> input, PartPlace place) {
  PartResult result;
  try {
    DeflatePart part(input, place);
    const bool last = place == PartPlace::Last;
    auto leftover = records::read_records(part, result.entries);
    if (!leftover || (!last && *leftover != 0)) return result;
    result.leftover = *leftover;
    result.crc = part.crc();
    result.total = part.total();
    result.stream_end = part.stream_end();
    result.ok = true;
  } catch (const std::bad_alloc&) {
    result.entries.clear();  // the one pass reads it again within its own limits
  }
  return result;
}

// True when the parts together make the whole member: each read cleanly,
// and the trailer after the last holds the CRC-32 and length of them all.
bool parts_make_the_member(const std::vector<PartResult>& results, std::span<const unsigned char> last_input) {
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  for (const PartResult& part : results) {
    // zlib takes the length as a z_off_t, which is 32 bits on Windows.
    if (!part.ok || part.total > INT32_MAX) return false;
    crc = crc32_combine(crc, part.crc, static_cast<z_off_t>(part.total));
    total += part.total;
  }
  const auto trailer = last_input.subspan(results.back().stream_end);
  return trailer.size() >= GZIP_TRAILER_SIZE && gzip_trailer_matches(trailer, static_cast<uint32_t>(crc), total);
}

}  // namespace

size_t parallel_parts_for(size_t size) {
  if (size < PARALLEL_FROM) return 1;
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MAX_PARTS);
}

std::optional<Payload> read_payload_in_parts(std::span<const unsigned char> bytes, size_t parts) {
  if (parts < 2) return std::nullopt;
  const auto header = parse_gzip_header(bytes);
  if (!header) return std::nullopt;
  const auto deflate = bytes.subspan(*header);
  const std::vector<size_t> starts = part_starts(deflate, parts);
  if (starts.size() < 2) return std::nullopt;

  std::vector<std::span<const unsigned char>> inputs;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : deflate.size();
    inputs.push_back(deflate.subspan(starts[i], end - starts[i]));
  }
  std::vector<PartResult> results(inputs.size());
  std::vector<std::thread> threads;
  threads.reserve(inputs.size() - 1);
  bool started = true;
  for (size_t i = 0; i + 1 < inputs.size() && started; ++i) {
    try {
      threads.emplace_back([&, i] { results[i] = read_part(inputs[i], PartPlace::Middle); });
    } catch (const std::system_error&) {
      started = false;  // no thread to be had: the one pass will do
    }
  }
  if (started) results.back() = read_part(inputs.back(), PartPlace::Last);
  for (std::thread& thread : threads) thread.join();
  if (!started) return std::nullopt;
  if (!parts_make_the_member(results, inputs.back())) return std::nullopt;

  Payload payload;
  for (PartResult& part : results)
    std::ranges::move(part.entries, std::back_inserter(payload.entries));
  return payload;
}

}  // namespace vesko
