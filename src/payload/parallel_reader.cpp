#include "payload/parallel_reader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "payload/deflate_part.h"
#include "payload/gzip_header.h"
#include "payload/memory_target.h"
#include "payload/part_index.h"
#include "payload/record_stream.h"
#include "platform/processors.h"

namespace vesko {
namespace {

// Below this many payload bytes, one pass is quick enough.
constexpr size_t PARALLEL_FROM = size_t{1} << 20;
constexpr size_t MAX_PARTS = 8;
// What each part holds of its data at a time.
constexpr size_t PART_WINDOW = size_t{256} << 10;

struct Part {
  std::span<const unsigned char> input;
  RecordPosition start;
  PartPlace place = PartPlace::Middle;
};

struct PartResult {
  records::PartEnd end;
  uint32_t crc = 0;
  uint64_t total = 0;
  size_t stream_end = 0;
};

// The parts: the first from the start of the data, each other one from the
// point that begins an even share of the output. The packer lists a point
// every so many bytes of output, so the n points cut the output into n + 1
// stretches of about one size, however well each stretch compresses: even
// shares of the stretches are even shares of the output, where even shares
// of the compressed bytes would give a part that compresses well far more
// to write than one that does not.
std::vector<Part> split(std::span<const unsigned char> deflate, const std::vector<PartPoint>& points, size_t parts) {
  std::vector<Part> result{{deflate, {}, PartPlace::Middle}};
  std::vector<size_t> starts{0};
  const size_t stretches = points.size() + 1;
  size_t used = 0;  // points before this one are taken or passed
  for (size_t k = 1; k < parts; ++k) {
    // The share's first stretch, rounded to the nearest (stretch j begins at
    // point j - 1); with fewer stretches than parts, some shares begin in
    // the same stretch, and the last may round up past the last point.
    const size_t stretch = std::min((2 * k * stretches + parts) / (2 * parts), points.size());
    if (stretch == 0 || stretch - 1 < used) continue;
    const PartPoint& point = points[stretch - 1];
    starts.push_back(point.deflate);
    result.push_back({{}, point.position, PartPlace::Middle});
    used = stretch;
  }
  for (size_t i = 0; i < result.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : deflate.size();
    result[i].input = deflate.subspan(starts[i], end - starts[i]);
    result[i].place = i + 1 == result.size() ? PartPlace::Last : PartPlace::Middle;
  }
  return result;
}

PartResult read_part(const Part& part, RecordSink& sink, std::atomic<bool>& stop) {
  PartResult result;
  try {
    DeflatePart decoder(part.input, part.place);
    // No larger than what the part can yield: a small part costs little.
    const size_t size = static_cast<size_t>(std::clamp<uint64_t>(decoder.max_remaining(), 1, PART_WINDOW));
    const auto window = std::make_unique_for_overwrite<unsigned char[]>(size);
    result.end = records::stream_part(decoder, sink, part.start, part.place, {window.get(), size}, stop);
    result.crc = decoder.crc();
    result.total = decoder.total();
    result.stream_end = decoder.stream_end();
  } catch (const std::bad_alloc&) {
    result.end = {};  // the one pass reads it again within its own limits
  }
  if (result.end.kind != records::PartEnd::Kind::Ended) stop = true;
  return result;
}

// True when the parts together make the whole member: each ended where the
// next one starts, and the trailer after the last holds the CRC-32 and
// length of them all.
bool parts_make_the_member(const std::vector<Part>& parts, const std::vector<PartResult>& results) {
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const PartResult& part = results[i];
    if (part.end.kind != records::PartEnd::Kind::Ended) return false;
    if (i + 1 < parts.size() && part.end.position != parts[i + 1].start) return false;
    // zlib takes the length as a z_off_t, which is 32 bits on Windows.
    if (part.total > INT32_MAX) return false;
    crc = crc32_combine(crc, part.crc, static_cast<z_off_t>(part.total));
    total += part.total;
  }
  const auto trailer = parts.back().input.subspan(results.back().stream_end);
  return trailer.size() >= GZIP_TRAILER_SIZE && gzip_trailer_matches(trailer, static_cast<uint32_t>(crc), total);
}

}  // namespace

size_t parallel_parts_for(size_t size) {
  if (size < PARALLEL_FROM) return 1;
  return std::clamp<size_t>(platform::usable_processors(), 1, MAX_PARTS);
}

std::optional<Result<uint64_t>> stream_payload_in_parts(std::span<const unsigned char> bytes, size_t parts,
                                                        RecordTarget& target) {
  if (parts < 2) return std::nullopt;
  const auto header = parse_gzip_header(bytes);
  if (!header) return std::nullopt;
  const std::vector<PartPoint> points = read_part_index(bytes);
  if (points.empty()) return std::nullopt;
  const std::vector<Part> split_parts = split(bytes.subspan(*header), points, parts);
  if (split_parts.size() < 2) return std::nullopt;

  std::vector<std::unique_ptr<RecordSink>> sinks;
  for (size_t i = 0; i < split_parts.size(); ++i) sinks.push_back(target.sink());
  std::vector<PartResult> results(split_parts.size());
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
  threads.reserve(split_parts.size() - 1);
  bool started = true;
  for (size_t i = 1; i < split_parts.size() && started; ++i) {
    try {
      threads.emplace_back([&, i] { results[i] = read_part(split_parts[i], *sinks[i], stop); });
    } catch (const std::system_error&) {
      started = false;  // no thread to be had: the one pass will do
      stop = true;
    }
  }
  if (started) results[0] = read_part(split_parts[0], *sinks[0], stop);
  for (std::thread& thread : threads) thread.join();
  if (!started) return std::nullopt;
  // A sink's failure is the outcome as it is: reading again would meet it again.
  for (PartResult& result : results)
    if (result.end.kind == records::PartEnd::Kind::SinkFailed)
      return Result<uint64_t>(std::unexpected(std::move(result.end.failure)));
  if (!parts_make_the_member(split_parts, results)) return std::nullopt;
  return Result<uint64_t>(results.back().end.position.record);
}

std::optional<Payload> read_payload_in_parts(std::span<const unsigned char> bytes, size_t parts) {
  MemoryTarget target;
  auto read = stream_payload_in_parts(bytes, parts, target);
  if (!read || !*read) return std::nullopt;
  return target.take();
}

}  // namespace vesko
