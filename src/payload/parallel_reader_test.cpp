#include "payload/parallel_reader.h"

#include "payload/deflate_part.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesko {
namespace {

using Bytes = std::vector<unsigned char>;

std::string record(std::string_view name, std::string_view contents) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(name.size() >> (8 * i) & 0xFF);
  out += name;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(contents.size() >> (8 * i) & 0xFF);
  out += contents;
  return out;
}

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

// One gzip member of the pieces, each piece followed by a flush of the
// given kind (Z_NO_FLUSH for none).
Bytes member(const std::vector<std::pair<std::string, int>>& pieces) {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0xFF};
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  uLong crc = crc32(0, nullptr, 0);
  uint32_t size = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto& [data, flush] = pieces[i];
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    size += static_cast<uint32_t>(data.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    const int mode = i + 1 == pieces.size() ? Z_FINISH : flush;
    unsigned char chunk[65536];
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      deflate(&zs, mode);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  for (uint32_t v : {static_cast<uint32_t>(crc), size})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

std::string render(const Payload& payload) {
  std::string out;
  for (const PayloadEntry& e : payload) out += e.name + "=" + std::string(e.contents.begin(), e.contents.end()) + ";";
  return out;
}

const std::vector<std::string> RECORDS = {
    record("vesko.exe", filler(70000, 1)), record("vesko-desk.exe", filler(150000, 2)),
    record("uv.exe", filler(40000, 3)),    record("wheels/a.whl", filler(90000, 4)),
    record("vesko.ico", "ico"),            record("wheels/b.whl", filler(60000, 5))};

// The records with a full flush after each.
Bytes flushed_member(const std::vector<std::string>& records = RECORDS) {
  std::vector<std::pair<std::string, int>> pieces;
  for (const std::string& r : records) pieces.emplace_back(r, Z_FULL_FLUSH);
  return member(pieces);
}

// Reads a part to its end; the error text, or "ended after N bytes".
std::string read_to_end(std::span<const unsigned char> input, PartPlace place) {
  DeflatePart part(input, place);
  std::string out(1 << 20, '\0');
  const auto got = part.read(out.data(), out.size());
  return got ? "ended after " + std::to_string(*got) : got.error();
}

TEST(DeflatePart, EndsOnlyBetweenBlocksOrAtTheStreamEnd) {
  const Bytes bytes = flushed_member({RECORDS[0], RECORDS[1]});
  const std::span<const unsigned char> deflate(bytes.data() + 10, bytes.size() - 18);
  const std::string_view text(reinterpret_cast<const char*>(deflate.data()), deflate.size());
  const size_t split = text.find(std::string_view("\0\0\xff\xff", 4)) + 4;
  const std::string first = "ended after " + std::to_string(RECORDS[0].size());
  EXPECT_EQ(read_to_end(deflate.first(split), PartPlace::Middle), first);
  EXPECT_NE(read_to_end(deflate.first(split - 2), PartPlace::Middle), first);    // inside the flush's empty block
  EXPECT_NE(read_to_end(deflate.first(split + 100), PartPlace::Middle).substr(0, 5), "ended");  // inside the next block
  EXPECT_EQ(read_to_end(deflate, PartPlace::Middle), "the stream ends inside a middle part");
  EXPECT_NE(read_to_end(deflate.first(split), PartPlace::Last).substr(0, 5), "ended");  // the last part must reach the end
  EXPECT_EQ(read_to_end(deflate.subspan(split), PartPlace::Last), "ended after " + std::to_string(RECORDS[1].size()));
}

TEST(ReadPayloadInParts, ReadsWhatOnePassReads) {
  const Bytes bytes = flushed_member();
  const auto one_pass = read_payload_from(bytes);
  ASSERT_TRUE(one_pass);
  ASSERT_EQ(one_pass->size(), RECORDS.size());
  for (size_t parts = 2; parts <= 8; ++parts) {
    const auto in_parts = read_payload_in_parts(bytes, parts);
    ASSERT_TRUE(in_parts) << parts << " parts";
    EXPECT_EQ(render(*in_parts), render(*one_pass)) << parts << " parts";
  }
  // Bytes after the trailer are ignored, as by the one pass.
  Bytes trailing = bytes;
  trailing.insert(trailing.end(), {0, 0, 0xFF, 0xFF, 1, 2});
  const auto with_garbage = read_payload_in_parts(trailing, 4);
  ASSERT_TRUE(with_garbage);
  EXPECT_EQ(render(*with_garbage), render(*one_pass));
}

TEST(ReadPayloadInParts, LeavesToTheOnePassWhatItCannotSplitOrRead) {
  const std::string all = RECORDS[0] + RECORDS[1] + RECORDS[2];
  const Bytes good = flushed_member();
  Bytes bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  Bytes bad_size = good;
  bad_size[bad_size.size() - 1] ^= 1;
  Bytes unsafe = flushed_member({RECORDS[0], RECORDS[1], record("../x", "y")});
  const std::string half = RECORDS[1].substr(0, 20000);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"no flush at all", member({{all, Z_NO_FLUSH}})},
      // A sync flush writes the same mark but keeps the history: the part
      // after it refers back across the split.
      {"sync flushes", member({{RECORDS[0], Z_SYNC_FLUSH}, {RECORDS[1], Z_SYNC_FLUSH}, {RECORDS[2], Z_NO_FLUSH}})},
      {"a flush inside a record", member({{RECORDS[0] + half, Z_FULL_FLUSH}, {RECORDS[1].substr(20000), Z_FULL_FLUSH},
                                          {RECORDS[2], Z_NO_FLUSH}})},
      {"stray bytes before a flush", member({{RECORDS[0] + "ab", Z_FULL_FLUSH}, {RECORDS[1], Z_NO_FLUSH}})},
      {"trailer CRC", bad_crc},
      {"trailer size", bad_size},
      {"cut inside the trailer", Bytes(good.begin(), good.end() - 3)},
      {"cut inside the last part", Bytes(good.begin(), good.end() - 5000)},
      {"an unsafe name", unsafe},
      {"a bad header", [&] { Bytes b = good; b[0] = 0; return b; }()},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_payload_in_parts(c.bytes, 4)) << c.what;
  EXPECT_FALSE(read_payload_in_parts(good, 1)) << "one part";
}

// The parts never read a payload that the one pass refuses, and what they
// read is what it reads, whatever bytes are damaged.
TEST(ReadPayloadInParts, AgreesWithOnePassOnDamagedBytes) {
  const std::vector<std::string> records = {record("a", filler(3000, 7)), record("b", filler(2000, 8)),
                                            record("c", "cc"), record("d", filler(4000, 9))};
  const Bytes good = flushed_member(records);
  uint32_t x = 77;
  auto next = [&] { return x = x * 1664525 + 1013904223; };
  int read_in_parts = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = good;
    const int damages = 1 + static_cast<int>(next() >> 31);
    for (int d = 0; d < damages; ++d) bytes[(next() >> 8) % bytes.size()] ^= static_cast<unsigned char>(1 + (next() >> 24) % 255);
    const auto in_parts = read_payload_in_parts(bytes, 2 + next() % 4);
    if (!in_parts) continue;
    ++read_in_parts;
    const auto one_pass = read_payload_from(bytes);
    ASSERT_TRUE(one_pass) << "round " << round << ": " << one_pass.error().render();
    EXPECT_EQ(render(*in_parts), render(*one_pass)) << "round " << round;
  }
  EXPECT_GT(read_in_parts, 0);  // damage to bytes that do not matter (header MTIME, OS)
}

TEST(ReadPayloadInParts, SplitsWhatThePackerWrote) {
  std::ifstream file(VESKO_DEV_LARGE_PAYLOAD, std::ios::binary);
  ASSERT_TRUE(file) << VESKO_DEV_LARGE_PAYLOAD;
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), size_t{1} << 20);  // large enough to be read in parts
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
