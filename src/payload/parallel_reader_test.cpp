#include "payload/parallel_reader.h"

#include "payload/deflate_part.h"
#include "payload/memory_target.h"
#include "payload/part_index.h"
#include "payload/reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/payload_bytes.h"

namespace vesko {
namespace {

using Bytes = std::vector<unsigned char>;
using test_support::deflate_into;
using test_support::payload_record;
using test_support::put_le;

// Bytes that compress a little, with repeats far back that a dictionary
// reset would have to break.
std::string filler(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>("vesko search "[(seed >> 16) % 13]);
  }
  return out;
}

// The records as one stream, and where each record's contents begin and end.
struct Stream {
  std::string bytes;
  std::vector<std::pair<size_t, size_t>> contents;  // [begin, end) per record
};

Stream stream_of(const std::vector<std::string>& records) {
  Stream out;
  for (const std::string& r : records) {
    const size_t name_len = static_cast<unsigned char>(r[0]) | static_cast<unsigned char>(r[1]) << 8;
    const size_t begin = out.bytes.size() + 4 + name_len + 8;
    out.bytes += r;
    out.contents.emplace_back(begin, out.bytes.size());
  }
  return out;
}

// Where the records stand at byte `at` of the stream, as the packer lists it.
RecordPosition position_at(const Stream& stream, size_t at) {
  for (size_t i = 0; i < stream.contents.size(); ++i) {
    const auto [begin, end] = stream.contents[i];
    if (at < begin) return {i, 0, 0};
    if (at < end) return {i, at - begin, end - at};
  }
  return {stream.contents.size(), 0, 0};
}

struct Packing {
  std::vector<size_t> flush_at;  // stream offsets, ascending
  int flush = Z_FULL_FLUSH;
  bool index = true;
  // Changes the listed points before they are written.
  std::function<void(std::vector<PartPoint>&)> edit_index = nullptr;
};

// One gzip member of the records with a flush at each given offset and,
// unless told otherwise, the part index listing them.
Bytes member(const std::vector<std::string>& records, const Packing& packing) {
  const Stream stream = stream_of(records);
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes compressed;
  std::vector<PartPoint> points;
  auto compress = [&](size_t from, size_t to, int mode) {
    deflate_into(zs, compressed, std::string_view(stream.bytes).substr(from, to - from), mode);
  };
  size_t done = 0;
  for (size_t at : packing.flush_at) {
    compress(done, at, packing.flush);
    points.push_back({compressed.size(), position_at(stream, at)});
    done = at;
  }
  compress(done, stream.bytes.size(), Z_FINISH);
  deflateEnd(&zs);
  if (packing.edit_index) packing.edit_index(points);

  Bytes out = {0x1F, 0x8B, 8, static_cast<unsigned char>(packing.index ? 4 : 0), 0, 0, 0, 0, 2, 0xFF};
  if (packing.index) {
    put_le(out, 4 + points.size() * PART_POINT_SIZE, 2);
    out.push_back('V');
    out.push_back('P');
    put_le(out, points.size() * PART_POINT_SIZE, 2);
    for (const PartPoint& p : points) {
      for (uint64_t v : {p.deflate, p.position.record, p.position.offset, p.position.left}) put_le(out, v, 8);
    }
  }
  out.insert(out.end(), compressed.begin(), compressed.end());
  put_le(out, crc32(0, reinterpret_cast<const Bytef*>(stream.bytes.data()), static_cast<uInt>(stream.bytes.size())), 4);
  put_le(out, stream.bytes.size(), 4);
  return out;
}

// A flush before every record but the first.
std::vector<size_t> record_starts(const std::vector<std::string>& records) {
  std::vector<size_t> out;
  size_t at = 0;
  for (size_t i = 0; i + 1 < records.size(); ++i) out.push_back(at += records[i].size());
  return out;
}

// A flush every `spacing` bytes of the stream, wherever that falls.
std::vector<size_t> every(size_t spacing, const std::vector<std::string>& records) {
  size_t total = 0;
  for (const std::string& r : records) total += r.size();
  std::vector<size_t> out;
  for (size_t at = spacing; at < total; at += spacing) out.push_back(at);
  return out;
}

std::string render(const Payload& payload) {
  std::string out;
  for (const PayloadEntry& e : payload) out += e.name + "=" + std::string(e.contents.begin(), e.contents.end()) + ";";
  return out;
}

const std::vector<std::string> RECORDS = {payload_record("vesko.exe", filler(70000, 1)),
                                          payload_record("vesko-desk.exe", filler(150000, 2)),
                                          payload_record("uv.exe", filler(40000, 3)),
                                          payload_record("wheels/a.whl", filler(90000, 4)),
                                          payload_record("vesko.ico", "ico"),
                                          payload_record("wheels/b.whl", filler(60000, 5))};

// Reads a part to its end; the error text, or "ended after N bytes".
std::string read_to_end(std::span<const unsigned char> input, PartPlace place) {
  DeflatePart part(input, place);
  std::string out(1 << 20, '\0');
  const auto got = part.read(out.data(), out.size());
  return got ? "ended after " + std::to_string(*got) : got.error();
}

TEST(DeflatePart, EndsOnlyBetweenBlocksOrAtTheStreamEnd) {
  const Bytes bytes = member({RECORDS[0], RECORDS[1]}, {.flush_at = {RECORDS[0].size()}, .index = false});
  const std::span<const unsigned char> deflate(bytes.data() + 10, bytes.size() - 18);
  const std::string_view text(reinterpret_cast<const char*>(deflate.data()), deflate.size());
  const size_t split = text.find(std::string_view("\0\0\xff\xff", 4)) + 4;
  const std::string first = "ended after " + std::to_string(RECORDS[0].size());
  EXPECT_EQ(read_to_end(deflate.first(split), PartPlace::Middle), first);
  EXPECT_NE(read_to_end(deflate.first(split - 2), PartPlace::Middle), first);  // inside the flush's empty block
  EXPECT_NE(read_to_end(deflate.first(split + 100), PartPlace::Middle).substr(0, 5), "ended");  // inside the next block
  EXPECT_EQ(read_to_end(deflate, PartPlace::Middle), "the stream ends inside a middle part");
  EXPECT_NE(read_to_end(deflate.first(split), PartPlace::Last).substr(0, 5),
            "ended");  // the last part must reach the end
  EXPECT_EQ(read_to_end(deflate.subspan(split), PartPlace::Last), "ended after " + std::to_string(RECORDS[1].size()));
}

TEST(ReadPayloadInParts, ReadsWhatOnePassReadsWhereverThePartsStart) {
  const std::vector<std::string> with_empty = {RECORDS[0], payload_record("empty", ""), RECORDS[1], RECORDS[2]};
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::vector<size_t> flush_at;
  } cases[] = {
      {"between records", RECORDS, record_starts(RECORDS)},
      // Parts that start in the middle of a file's contents, one file over
      // several parts among them.
      {"every 25,000 bytes", RECORDS, every(25000, RECORDS)},
      {"every 7,000 bytes", RECORDS, every(7000, RECORDS)},
      {"around an empty file", with_empty, every(10000, with_empty)},
      // Fewer stretches than parts: several shares begin in one stretch.
      {"two points", RECORDS, {100000, 250000}},
      {"one point", RECORDS, {200000}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = member(c.records, {.flush_at = c.flush_at});
    const auto one_pass = read_payload_from(bytes);
    ASSERT_TRUE(one_pass) << c.what;
    ASSERT_EQ(one_pass->size(), c.records.size()) << c.what;
    for (size_t parts = 2; parts <= 8; ++parts) {
      const auto in_parts = read_payload_in_parts(bytes, parts);
      ASSERT_TRUE(in_parts) << c.what << ", " << parts << " parts";
      EXPECT_EQ(render(*in_parts), render(*one_pass)) << c.what << ", " << parts << " parts";
    }
  }
  // Bytes after the trailer are ignored, as by the one pass.
  Bytes trailing = member(RECORDS, {.flush_at = every(25000, RECORDS)});
  const auto one_pass = read_payload_from(trailing);
  trailing.insert(trailing.end(), {0, 0, 0xFF, 0xFF, 1, 2});
  const auto with_garbage = read_payload_in_parts(trailing, 4);
  ASSERT_TRUE(with_garbage && one_pass);
  EXPECT_EQ(render(*with_garbage), render(*one_pass));
}

TEST(ReadPayloadInParts, LeavesToTheOnePassWhatItCannotSplitOrRead) {
  const Bytes good = member(RECORDS, {.flush_at = every(25000, RECORDS)});
  Bytes bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes bad_size = good;
  bad_size[bad_size.size() - 1] ^= 1;
  const std::vector<std::string> unsafe_records = {RECORDS[0], RECORDS[1], payload_record("../x", "y")};
  auto shifted = [](uint64_t RecordPosition::*field, int64_t by) {
    return [=](std::vector<PartPoint>& points) {
      for (PartPoint& p : points) p.position.*field += static_cast<uint64_t>(by);
    };
  };
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"no index", member(RECORDS, {.flush_at = every(25000, RECORDS), .index = false})},
      {"no flush at all", member(RECORDS, {.flush_at = {}})},
      // A sync flush writes the same mark but keeps the history: the part
      // after it refers back across the split.
      {"sync flushes", member(RECORDS, {.flush_at = every(25000, RECORDS), .flush = Z_SYNC_FLUSH})},
      // An index that does not match the records: the parts do not meet.
      {"record numbers off by one",
       member(RECORDS, {.flush_at = every(25000, RECORDS), .edit_index = shifted(&RecordPosition::record, 1)})},
      {"offsets off by one",
       member(RECORDS, {.flush_at = every(25000, RECORDS), .edit_index = shifted(&RecordPosition::offset, 1)})},
      {"lengths off by one",
       member(RECORDS, {.flush_at = every(25000, RECORDS), .edit_index = shifted(&RecordPosition::left, -1)})},
      {"points a byte late", member(RECORDS, {.flush_at = every(25000, RECORDS),
                                              .edit_index =
                                                  [](std::vector<PartPoint>& points) {
                                                    for (PartPoint& p : points) ++p.deflate;
                                                  }})},
      {"trailer CRC", bad_crc},
      {"trailer size", bad_size},
      {"cut inside the trailer", Bytes(good.begin(), good.end() - 3)},
      {"cut inside the last part", Bytes(good.begin(), good.end() - 5000)},
      {"an unsafe name", member(unsafe_records, {.flush_at = record_starts(unsafe_records)})},
      {"a bad header",
       [&] {
         Bytes b = good;
         b[0] = 0;
         return b;
       }()},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_payload_in_parts(c.bytes, 4)) << c.what;
  EXPECT_FALSE(read_payload_in_parts(good, 1)) << "one part";
}

// The parts never read a payload that the one pass refuses, and what they
// read is what it reads, whatever bytes are damaged; the streamed one pass
// fails exactly as the reading into memory does.
TEST(ReadPayloadInParts, AgreesWithOnePassOnDamagedBytes) {
  const std::vector<std::string> records = {payload_record("a", filler(3000, 7)), payload_record("b", filler(2000, 8)),
                                            payload_record("c", "cc"), payload_record("d", filler(4000, 9))};
  const Bytes good = member(records, {.flush_at = every(1500, records)});
  uint32_t x = 77;
  auto next = [&] { return x = x * 1664525 + 1013904223; };
  int read_in_parts = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes bytes = good;
    const int damages = 1 + static_cast<int>(next() >> 31);
    for (int d = 0; d < damages; ++d)
      bytes[(next() >> 8) % bytes.size()] ^= static_cast<unsigned char>(1 + (next() >> 24) % 255);
    const auto one_pass = read_payload_from(bytes);
    MemoryTarget target;
    const auto streamed = stream_payload(bytes, target);
    ASSERT_EQ(streamed.has_value(), one_pass.has_value()) << "round " << round;
    if (one_pass) {
      EXPECT_EQ(render(target.take()), render(*one_pass)) << "round " << round;
    } else {
      EXPECT_EQ(streamed.error().render(), one_pass.error().render()) << "round " << round;
    }
    const auto in_parts = read_payload_in_parts(bytes, 2 + next() % 4);
    if (!in_parts) continue;
    ++read_in_parts;
    ASSERT_TRUE(one_pass) << "round " << round << ": " << one_pass.error().render();
    EXPECT_EQ(render(*in_parts), render(*one_pass)) << "round " << round;
  }
  EXPECT_GT(read_in_parts, 0);  // damage to bytes that do not matter (header MTIME, OS)
}

// Counts the contents bytes each part's sink is given.
class CountingTarget : public RecordTarget {
 public:
  class Sink : public RecordSink {
   public:
    explicit Sink(uint64_t& count) : count_(count) {}
    void named(uint64_t, std::string_view) override {}
    Status seek(uint64_t, uint64_t) override { return {}; }
    Status write(std::span<const unsigned char> bytes) override {
      count_ += bytes.size();
      return {};
    }
    Status finish() override { return {}; }

   private:
    uint64_t& count_;
  };
  std::unique_ptr<RecordSink> sink() override { return std::make_unique<Sink>(counts.emplace_back()); }
  Status restart() override { return {}; }
  std::deque<uint64_t> counts;  // one per sink, in the order of the parts
};

// Half the output barely compresses and half compresses to almost nothing:
// the parts still get even shares of the output to write, give or take the
// space between two points.
TEST(StreamPayloadInParts, GivesThePartsEvenSharesOfTheOutput) {
  std::string noise(600000, '\0');
  uint32_t x = 5;
  for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  const std::vector<std::string> records = {payload_record("noise", noise),
                                            payload_record("zeros", std::string(600000, '\0'))};
  constexpr size_t SPACING = 20000;
  const Bytes bytes = member(records, {.flush_at = every(SPACING, records)});
  uint64_t total = 0;
  for (const std::string& r : records) total += r.size();
  for (size_t parts : {2, 3, 8}) {
    CountingTarget target;
    const auto read = stream_payload_in_parts(bytes, parts, target);
    ASSERT_TRUE(read && *read) << parts << " parts";
    ASSERT_EQ(target.counts.size(), parts);
    for (size_t i = 0; i < parts; ++i) {
      EXPECT_NEAR(static_cast<double>(target.counts[i]), static_cast<double>(total) / parts, SPACING)
          << "part " << i << " of " << parts;
    }
  }
}

TEST(ReadPayloadInParts, SplitsWhatThePackerWrote) {
  std::ifstream file(VESKO_DEV_LARGE_PAYLOAD, std::ios::binary);
  ASSERT_TRUE(file) << VESKO_DEV_LARGE_PAYLOAD;
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), size_t{1} << 20);      // large enough to be read in parts
  ASSERT_GE(read_part_index(bytes).size(), 3u);  // points inside its large file too
  const auto one_pass = read_payload_from(bytes);
  ASSERT_TRUE(one_pass) << one_pass.error().render();
  for (size_t parts : {2, 4, 8}) {
    const auto in_parts = read_payload_in_parts(bytes, parts);
    ASSERT_TRUE(in_parts) << parts << " parts";
    EXPECT_EQ(render(*in_parts), render(*one_pass));
  }
}

}  // namespace
}  // namespace vesko
