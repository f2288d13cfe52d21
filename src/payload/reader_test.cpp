/*
 * Builds gzip members byte by byte, whole or broken at a chosen place, and checks what the payload
 * readers make of them. Records are wrapped into a member that remembers where its deflate data
 * and trailer begin, and copies are then cut or flipped at those offsets. Outcomes are rendered to
 * text, so a success and an error are compared the same way. The in-memory reading serves as the
 * reference: the name and size readers must fail with its exact text. The last tests turn to the
 * embedded bytes and to a file the packer wrote.
 */
#include "payload/reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "test_support/payload_bytes.h"

namespace vesko {
namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;
using test_support::deflate_into;
using test_support::payload_record;
using test_support::put_le;

// Bits of the header's flags byte. FTEXT adds no field; each of the others announces one that
// gzip() must then write.
constexpr unsigned char FTEXT = 0x01, FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

// A record whose lengths are declared as given, whatever follows.
std::string record_head(uint32_t name_len, std::string_view name, uint64_t size) {
  // Nothing ties `name_len` to `name`: a head made with 5 and "ab" is 14 bytes long, claims five
  // bytes of name and supplies two, so a reader would take the first three bytes of the size for
  // the rest.
  std::string out;
  put_le(out, name_len, 4);
  out += name;
  put_le(out, size, 8);
  return out;
}

// The defaults give a valid plain header, so a test changes just the piece it is about. A text set
// here without its flag is not written.
struct GzipOptions {
  unsigned char id1 = 0x1F, id2 = 0x8B, method = 8;
  unsigned char flags = 0;  // FEXTRA, FNAME, FCOMMENT, FHCRC add their fields below
  std::string extra, name, comment;
  // Takes effect only together with FHCRC, since otherwise no header CRC is written.
  bool wrong_header_crc = false;
  // A sync flush after this many bytes of data, so the deflate data after it
  // starts at a known byte (Gzip::after_flush).
  size_t flush_at = std::string::npos;
  int level = 6;
};

// A finished member with the offsets of its pieces, so a test can damage one piece and know which
// read will meet it.
struct Gzip {
  Bytes bytes;
  size_t deflate_begin = 0;
  size_t after_flush = 0;
  size_t trailer = 0;  // where the CRC-32 and ISIZE begin

  // `length` must not be greater than the member's size, as the iterators are not checked.
  Bytes cut(size_t length) const { return Bytes(bytes.begin(), bytes.begin() + length); }
};

// One gzip member of `data`, with the header shaped by `o`.
Gzip gzip(std::string_view data, const GzipOptions& o = {}) {
  Gzip g;
  Bytes& b = g.bytes;
  // The ten fixed bytes that start every gzip header. The optional fields must follow in the order
  // FEXTRA, FNAME, FCOMMENT, FHCRC, because a reader finds each one by where the last ended.
  b = {o.id1, o.id2, o.method, o.flags, 0, 0, 0, 0, 0, 0xFF};
  if (o.flags & FEXTRA) {
    put_le(b, o.extra.size(), 2);
    b.insert(b.end(), o.extra.begin(), o.extra.end());
  }
  // The name has no length of its own and ends at the zero byte, so it must not contain one.
  if (o.flags & FNAME) {
    b.insert(b.end(), o.name.begin(), o.name.end());
    b.push_back(0);
  }
  if (o.flags & FCOMMENT) {
    b.insert(b.end(), o.comment.begin(), o.comment.end());
    b.push_back(0);
  }
  // Comes last because it covers every header byte before it. The field holds the low 16 bits of
  // the CRC-32, and flipping the lowest bit is enough to make it wrong.
  if (o.flags & FHCRC) {
    const uLong crc = crc32(0, b.data(), static_cast<uInt>(b.size())) ^ (o.wrong_header_crc ? 1 : 0);
    put_le(b, crc & 0xFFFF, 2);
  }
  g.deflate_begin = b.size();

  z_stream zs{};
  // Negative window bits make zlib write bare deflate data, since the header and trailer are
  // written by hand here. EXPECT is used because ASSERT needs a function that returns void.
  EXPECT_EQ(deflateInit2(&zs, o.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Without a `flush_at` the split falls at the end of the data: everything goes in before the
  // sync flush, and the finishing call gets an empty rest.
  const size_t split = std::min(o.flush_at, data.size());
  deflate_into(zs, b, data.substr(0, split), Z_SYNC_FLUSH);
  g.after_flush = b.size();
  deflate_into(zs, b, data.substr(split), Z_FINISH);
  deflateEnd(&zs);

  g.trailer = b.size();
  // The trailer describes the uncompressed data: its CRC-32, then its length modulo 2^32. Both are
  // right for whatever data was given, even if its records are cut short.
  put_le(b, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
  put_le(b, data.size() & 0xFFFFFFFF, 4);
  return g;
}

// A success becomes text too, so a read that should have failed shows up as a plain mismatch with
// the number of entries in it.
std::string render(const Result<Payload>& result) {
  return result ? "success with " + std::to_string(result->size()) + " entries" : result.error().render();
}

std::vector<std::string> names(const Payload& payload) {
  std::vector<std::string> out;
  for (const auto& entry : payload) out.push_back(entry.name);
  return out;
}

// Built from the iterators, so zero bytes inside the contents are kept.
std::string contents(const PayloadEntry& entry) { return std::string(entry.contents.begin(), entry.contents.end()); }

// The `s` suffix matters: as a plain literal the contents would end at the zero byte after "MZ".
const std::string TWO_RECORDS = payload_record("vesko.exe", "MZ\0\1binary"s) + payload_record("wheels/a.whl", "PK");

TEST(IsUnsafePath, JudgesNamesPieceByPiece) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  // Unsafe here means an empty piece, a piece that is exactly "..", or a backslash or colon
  // anywhere. A "." piece, names that merely begin or end with dots, and UTF-8 letters pass.
  const Case cases[] = {
      {"", true},     {"a//b", true},          {"/a", true},         {"a/", true},
      {"..", true},   {"../a", true},          {"a/../b", true},     {"a/..", true},
      {"c:x", true},  {"a/b:stream", true},    {"a\\b", true},       {"..\\x", true},
      {"\\x", true},  {"wheels\\x.whl", true}, {"c:\\x", true},      {"a/./b", false},
      {"..a", false}, {"a..", false},          {"...", false},       {".", false},
      {"./a", false}, {"wheels/x.whl", false}, {"vesko.exe", false}, {"wheels/\xC3\xBC.whl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unsafe_path(c.name), c.unsafe) << '"' << c.name << '"';
}

TEST(ReadPayload, ReadsRecordsInStreamOrder) {
  // One name comes twice and one entry is empty: both repeats must be kept as separate entries,
  // and the empty one must not shift the records after it.
  const std::string data = payload_record("vesko.exe", "MZ\0\1binary"s) + payload_record("empty.txt", "") +
                           payload_record("wheels/\xC3\xBC.whl", "PK") + payload_record("vesko.exe", "second");
  const auto result = read_payload_from(gzip(data).bytes);
  ASSERT_TRUE(result) << render(result);
  EXPECT_EQ(names(*result), (std::vector<std::string>{"vesko.exe", "empty.txt", "wheels/\xC3\xBC.whl", "vesko.exe"}));
  EXPECT_EQ(contents(result->entries[0]), "MZ\0\1binary"s);
  EXPECT_TRUE(result->entries[1].contents.empty());
  EXPECT_EQ(contents(result->entries[2]), "PK");
  EXPECT_EQ(contents(result->entries[3]), "second");
}

TEST(ReadPayloadNames, GivesTheNamesInStreamOrderOrTheReadersError) {
  const std::string data = payload_record("vesko.exe", "MZ") + payload_record("lib/x.dll", "") +
                           payload_record("wheels/\xC3\xBC.whl", "PK");
  const auto read = read_payload_names(gzip(data).bytes);
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(*read, (std::vector<std::string>{"vesko.exe", "lib/x.dll", "wheels/\xC3\xBC.whl"}));
  // An unsafe name must fail here as well, although this reader keeps no contents, and with the
  // same text as the reading into memory.
  const auto unsafe = read_payload_names(gzip(payload_record("../x", "")).bytes);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().render(), read_payload_from(gzip(payload_record("../x", "")).bytes).error().render());
}

TEST(PayloadContentsSize, SumsTheEntriesLengthsOrGivesTheReadersError) {
  const std::string data = payload_record("vesko.exe", std::string(70000, 'x')) + payload_record("empty", "") +
                           payload_record("wheels/a.whl", "PK");
  const auto size = payload_contents_size(gzip(data).bytes);
  ASSERT_TRUE(size) << size.error().render();
  // 70,000 + 0 + 2: names and length fields do not count.
  EXPECT_EQ(*size, 70002u);
  // Takes off the 8 trailer bytes and the last 4 of the deflate data, so the stream never reaches
  // its end.
  const Bytes damaged = gzip(data).cut(gzip(data).bytes.size() - 12);
  const auto failed = payload_contents_size(damaged);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().render(), read_payload_from(damaged).error().render());
}

TEST(PayloadRecordName, ReadsUpToTheRecordsHeader) {
  const std::string data = payload_record("vesko.exe", "MZ") + payload_record("wheels/a.whl", "PK") +
                           payload_record("empty", "") + payload_record("last", "x");
  const Bytes bytes = gzip(data).bytes;
  // Cut short near its end: the names before the cut still read.
  Bytes damaged = gzip(data).cut(bytes.size() - 12);
  struct Case {
    // A reference, so the rows share the two members. The `Bytes{}` row binds to a temporary,
    // which brace initialization of an aggregate keeps alive as long as `cases`.
    const Bytes& bytes;
    uint64_t record;
    std::optional<std::string> name;
  } cases[] = {
      {bytes, 0, "vesko.exe"},  {bytes, 1, "wheels/a.whl"},   {bytes, 2, "empty"},        {bytes, 3, "last"},
      {bytes, 4, std::nullopt}, {damaged, 1, "wheels/a.whl"}, {Bytes{}, 0, std::nullopt},
  };
  // Record 4 is one past the last of four. Both that and input with no bytes must give no name
  // rather than an error.
  for (const Case& c : cases) EXPECT_EQ(payload_record_name(c.bytes, c.record), c.name) << c.record;
}

TEST(ReadPayload, EndsNormallyOnlyAtTheEndOfACompleteMember) {
  struct Case {
    std::string label;
    Bytes bytes;
    size_t entries;
  };
  // Fewer than four bytes where a name length should start count as the normal end, so one or
  // three stray bytes are ignored. So is whatever follows the first member's trailer.
  const Case cases[] = {
      {"no bytes at all", {}, 0},
      {"a member with no data", gzip("").bytes, 0},
      {"one byte left over", gzip(TWO_RECORDS + "\x01").bytes, 2},
      {"three bytes left over", gzip(TWO_RECORDS + "\xFF\xFF\xFF").bytes, 2},
      {"another member after the first",
       [] {
         // The second member is complete and holds a record of its own; a count of 3 would mean
         // the reader had gone on into it.
         Bytes b = gzip(TWO_RECORDS).bytes;
         const Bytes second = gzip(payload_record("extra", "x")).bytes;
         b.insert(b.end(), second.begin(), second.end());
         return b;
       }(),
       2},
      {"garbage after the trailer",
       [] {
         Bytes b = gzip(TWO_RECORDS).bytes;
         b.insert(b.end(), {0x00, 0x1F, 0x8B, 0xFF});
         return b;
       }(),
       2},
  };
  for (const auto& c : cases) {
    const auto result = read_payload_from(c.bytes);
    ASSERT_TRUE(result) << c.label << ": " << render(result);
    EXPECT_EQ(result->size(), c.entries) << c.label;
  }
}

TEST(ReadPayload, SkipsOptionalHeaderFields) {
  GzipOptions o;
  o.flags = FTEXT | FEXTRA | FNAME | FCOMMENT | FHCRC;
  // Holds a zero byte, which must not end the field, as its length decides. Taken as an index
  // subfield it would claim 0x6300 = 25,344 bytes with one left, so read_part_index finds no
  // points in it.
  o.extra = "ab\0cd"s;
  o.name = "payload.bin";
  o.comment = std::string(65535, 'c');  // the longest field accepted
  const auto all = read_payload_from(gzip(TWO_RECORDS, o).bytes);
  ASSERT_TRUE(all) << render(all);
  EXPECT_EQ(names(*all), (std::vector<std::string>{"vesko.exe", "wheels/a.whl"}));

  GzipOptions name_only;
  name_only.flags = FNAME;
  // FNAME has the same limit as FCOMMENT, and the terminating zero is not counted in it.
  name_only.name = std::string(65535, 'n');
  EXPECT_EQ(render(read_payload_from(gzip(TWO_RECORDS, name_only).bytes)), "success with 2 entries");
}

struct FailureCase {
  std::string label;
  Bytes bytes;
  std::string expected;
};

// Compares the whole text, including whether "reading the payload: " stands in front, so a case
// also pins down which read met the failure.
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(render(read_payload_from(c.bytes)), c.expected) << c.label;
}

// Lets a case shape its options inside an initializer list. It takes a plain function pointer, so
// the lambdas passed to it cannot capture.
GzipOptions with(void (*shape)(GzipOptions&)) {
  GzipOptions o;
  shape(o);
  return o;
}

// Works on its own copy, and at() throws if the offset is outside the member. A mask of 0 would
// change nothing.
Bytes flipped(Bytes bytes, size_t at, unsigned char mask = 0x01) {
  bytes.at(at) ^= mask;
  return bytes;
}

TEST(ReadPayload, RefusesBadHeaders) {
  // The header is met by the very first read, the one for a name length, so every failure here
  // carries this prefix.
  const std::string ctx = "reading the payload: ";
  expect_failures({
      {"first magic byte", gzip(TWO_RECORDS, with([](GzipOptions& o) { o.id1 = 0x1E; })).bytes,
       ctx + "invalid gzip header"},
      {"second magic byte", gzip(TWO_RECORDS, with([](GzipOptions& o) { o.id2 = 0x8C; })).bytes,
       ctx + "invalid gzip header"},
      {"wrong magic, one byte only", {0x50}, ctx + "invalid gzip header"},
      {"method 7", gzip(TWO_RECORDS, with([](GzipOptions& o) { o.method = 7; })).bytes, ctx + "invalid gzip header"},
      {"reserved flag 0x20", gzip(TWO_RECORDS, with([](GzipOptions& o) { o.flags = 0x20; })).bytes,
       ctx + "invalid gzip header"},
      {"reserved flag 0x80", gzip(TWO_RECORDS, with([](GzipOptions& o) { o.flags = 0x80; })).bytes,
       ctx + "invalid gzip header"},
      {"header CRC",
       gzip(TWO_RECORDS, with([](GzipOptions& o) {
              o.flags = FNAME | FHCRC;
              o.name = "x";
              o.wrong_header_crc = true;
            }))
           .bytes,
       ctx + "corrupt gzip stream does not have a matching checksum"},
      {"FNAME of 65,536 bytes",
       gzip(TWO_RECORDS, with([](GzipOptions& o) {
              o.flags = FNAME;
              // One byte more than the longest name accepted.
              o.name = std::string(65536, 'n');
            }))
           .bytes,
       ctx + "gzip header field too long"},
      {"FCOMMENT without an end",
       gzip(TWO_RECORDS, with([](GzipOptions& o) {
              o.flags = FCOMMENT;
              // The cut keeps the 10 fixed bytes and 65,536 of these, with no zero among them. The
              // limit is passed just as the bytes run out, and the length is what must be
              // reported, not the missing end.
              o.comment = std::string(70000, 'c');
            }))
           .cut(10 + 65536),
       ctx + "gzip header field too long"},
      {"cut inside the fixed part", gzip(TWO_RECORDS).cut(5), ctx + "incomplete deflate stream"},
      {"cut inside FEXTRA",
       gzip(TWO_RECORDS, with([](GzipOptions& o) {
              o.flags = FEXTRA;
              // Cutting at 14 leaves the 10 fixed bytes, the 2 length bytes and "ab" out of the
              // six promised.
              o.extra = "abcdef";
            }))
           .cut(14),
       ctx + "incomplete deflate stream"},
      {"cut inside FNAME",
       gzip(TWO_RECORDS, with([](GzipOptions& o) {
              o.flags = FNAME;
              // Cutting at 13 leaves "pay" with no zero after it. That is far below the limit, so
              // the text is about missing data.
              o.name = "payload";
            }))
           .cut(13),
       ctx + "incomplete deflate stream"},
  });
}

TEST(ReadPayload, RefusesDamagedStreams) {
  // Goes in front of errors met while reading a name length, that is, between records. An error
  // met inside a record's contents comes without it, which is why the same damage has two texts
  // below.
  const std::string ctx = "reading the payload: ";
  const std::string checksum = "corrupt gzip stream does not have a matching checksum";
  const std::string big(100000, 'z');
  const std::string data = payload_record("a", "1") + payload_record("big", big);
  // 14 bytes for the first record, 15 for the head of the second and 5,000 of its contents: the
  // flush comes after byte 5,029. The 0 passed as size does not matter, since the field takes 8
  // bytes whatever its value.
  const size_t inside_big = payload_record("a", "1").size() + record_head(3, "big", 0).size() + 5000;
  GzipOptions mid;
  mid.flush_at = inside_big;
  const Gzip mid_record = gzip(data, mid);
  GzipOptions boundary;
  // 14 bytes in, where the next thing read is a name length, so damage after this flush gets the
  // prefix.
  boundary.flush_at = payload_record("a", "1").size();
  const Gzip at_boundary = gzip(data, boundary);
  const Gzip plain = gzip(TWO_RECORDS);
  // The last record lacks its final byte, but the member around it is valid. With the CRC then
  // flipped, the reader meets the trailer while still wanting contents, and the checksum must be
  // reported ahead of the short record.
  const Gzip cut_record = gzip(TWO_RECORDS.substr(0, TWO_RECORDS.size() - 1));

  expect_failures({
      {"trailer CRC", flipped(plain.bytes, plain.trailer), ctx + checksum},
      {"trailer length", flipped(plain.bytes, plain.trailer + 4), ctx + checksum},
      {"trailer CRC with a record cut short", flipped(cut_record.bytes, cut_record.trailer), checksum},
      {"deflate damaged at its start", flipped(plain.bytes, plain.deflate_begin, 0xFF), ctx + "corrupt deflate stream"},
      {"deflate damaged inside a record", flipped(mid_record.bytes, mid_record.after_flush, 0xFF),
       "corrupt deflate stream"},
      {"deflate damaged between records", flipped(at_boundary.bytes, at_boundary.after_flush, 0xFF),
       ctx + "corrupt deflate stream"},
      {"deflate cut inside a record", mid_record.cut(mid_record.after_flush), "incomplete deflate stream"},
      {"deflate cut between records", at_boundary.cut(at_boundary.after_flush), ctx + "incomplete deflate stream"},
      {"deflate cut at its start", plain.cut(plain.deflate_begin), ctx + "incomplete deflate stream"},
      {"no trailer", plain.cut(plain.trailer), ctx + "incomplete deflate stream"},
      {"trailer cut short", plain.cut(plain.trailer + 7), ctx + "incomplete deflate stream"},
  });
  // Both members read well undamaged, so the failures above come from the damage and not from the
  // extra flush.
  EXPECT_EQ(render(read_payload_from(mid_record.bytes)), "success with 2 entries");
  EXPECT_EQ(render(read_payload_from(at_boundary.bytes)), "success with 2 entries");
}

TEST(ReadPayload, RefusesBadRecords) {
  // Also the text for a bad name whose contents are cut short: the name is judged after the record
  // is in, so the missing bytes are noticed first.
  const std::string short_read = "failed to fill whole buffer";
  const std::string good = payload_record("vesko.exe", "MZ");
  // A head for "ab" has 4 bytes of length, 2 of name and 8 of size. Keeping 6 therefore stops
  // right before the size, and keeping 9 leaves three of its bytes.
  expect_failures({
      {"data ends after a name_len", gzip(good + record_head(1, "", 0).substr(0, 4)).bytes, short_read},
      {"data ends inside a name", gzip(good + record_head(5, "ab", 0).substr(0, 6)).bytes, short_read},
      {"data ends before a size", gzip(good + record_head(2, "ab", 0).substr(0, 6)).bytes, short_read},
      {"data ends inside a size", gzip(good + record_head(2, "ab", 0).substr(0, 9)).bytes, short_read},
      {"data ends inside contents", gzip(good + record_head(2, "ab", 10) + "12345").bytes, short_read},
      {"invalid UTF-8 name", gzip(good + payload_record("a\xFF", "x")).bytes,
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"UTF-8 name cut short", gzip(payload_record("ab\xE2\x82", "x")).bytes,
       "incomplete utf-8 byte sequence from index 2"},
      {"invalid UTF-8 name, contents cut short", gzip(record_head(2, "a\xFF", 10) + "12").bytes, short_read},
      {"name ../x", gzip(good + payload_record("../x", "x")).bytes, "the payload holds an unsafe path ../x"},
      {"name ..\\x", gzip(good + payload_record("..\\x", "x")).bytes, "the payload holds an unsafe path ..\\x"},
      {"backslash separator", gzip(payload_record("wheels\\a.whl", "x")).bytes,
       "the payload holds an unsafe path wheels\\a.whl"},
      {"name_len 0", gzip(payload_record("", "x")).bytes, "the payload holds an unsafe path "},
      {"drive form", gzip(payload_record("c:x", "")).bytes, "the payload holds an unsafe path c:x"},
  });
}

// A declared length is only a claim. Reserving 2^63 bytes on the strength of it would throw, so
// the read has to find out that the data ends first.
TEST(ReadPayload, HugeDeclaredLengthsEndInAShortRead) {
  const std::string short_read = "failed to fill whole buffer";
  const std::string many(3 << 20, 'm');  // longer than one read step, shorter than declared
  // In the first case the name can take just 11 bytes, "abc" and the eight meant as the size,
  // before the data ends.
  expect_failures({
      {"name_len 2^32-1", gzip(record_head(0xFFFFFFFF, "abc", 0)).bytes, short_read},
      {"size 2^63", gzip(record_head(1, "a", uint64_t{1} << 63) + "xyz").bytes, short_read},
      {"size 2^64-1", gzip(record_head(1, "a", UINT64_MAX) + "xyz").bytes, short_read},
      {"size 2^40 over 3 MiB", gzip(record_head(1, "a", uint64_t{1} << 40) + many).bytes, short_read},
      {"size 5 MiB over 3 MiB", gzip(record_head(1, "a", 5 << 20) + many).bytes, short_read},
  });
}

TEST(ReadPayload, LargeEntryArrivesWholeInOneAllocation) {
  // Bytes that barely compress, so input and output steps both come into play.
  std::string big(5 << 20, '\0');
  // A fixed start value gives the same bytes on each run. The multiplication wraps at 2^32, which
  // is well defined for an unsigned type.
  uint32_t x = 12345;
  for (char& c : big) {
    x = x * 1103515245 + 12345;
    // Takes the top eight bits, because the low bits of such a generator repeat after short
    // periods and would compress well.
    c = static_cast<char>(x >> 24);
  }
  const auto result = read_payload_from(gzip(payload_record("big.bin", big) + payload_record("after", "end")).bytes);
  ASSERT_TRUE(result) << render(result);
  ASSERT_EQ(result->size(), 2u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 5 MiB twice.
  EXPECT_TRUE(contents(result->entries[0]) == big);
  // Growing step by step would normally leave spare capacity; equality asks for a buffer of
  // exactly the declared size.
  EXPECT_EQ(result->entries[0].contents.capacity(), big.size());
  // Shows that the reader took exactly the large entry's bytes and stood at the next header
  // afterwards.
  EXPECT_EQ(contents(result->entries[1]), "end");
}

TEST(ReadPayload, EveryCutOfAMemberFailsWithAKnownTextUnlessComplete) {
  GzipOptions o;
  // These fields make an 18-byte header: 10 fixed, 4 for FEXTRA, 2 for FNAME and 2 for the CRC.
  // Cuts from 1 to 17 thus fall inside each kind of field.
  o.flags = FEXTRA | FNAME | FHCRC;
  o.extra = "xy";
  o.name = "p";
  const Gzip g = gzip(TWO_RECORDS + payload_record("c", "third"), o);
  // One fault with two texts: without the prefix when the data runs out inside a record, with it
  // when a name length was being read.
  const std::set<std::string> allowed = {"incomplete deflate stream", "reading the payload: incomplete deflate stream"};
  for (size_t length = 0; length <= g.bytes.size(); ++length) {
    const auto result = read_payload_from(g.cut(length));
    if (length == g.bytes.size()) {
      EXPECT_EQ(render(result), "success with 3 entries");
    } else if (length == 0) {
      // No bytes at all is an empty payload, while a single byte is already a broken member.
      EXPECT_EQ(render(result), "success with 0 entries");
    } else {
      ASSERT_FALSE(result) << "cut at " << length;
      EXPECT_TRUE(allowed.contains(result.error().render())) << "cut at " << length << ": " << render(result);
      // From here on all the deflate data is present, so the three records are complete and the
      // failure must come from the read after the last one.
      if (length >= g.trailer) {
        EXPECT_EQ(render(result), "reading the payload: incomplete deflate stream");
      }
    }
  }
}

// Whatever a damaged byte turns into, the reader ends with a known text (or
// reads a payload, when the byte did not matter), and never crashes.
TEST(ReadPayload, RandomDamageEndsInAKnownText) {
  GzipOptions o;
  o.flags = FNAME | FHCRC;
  o.name = "p";
  const Gzip g = gzip(TWO_RECORDS + payload_record("wheels/c.whl", std::string(300, 'c')), o);
  // May appear with or without the prefix, since the decoder can fail between records or inside
  // one.
  const std::set<std::string> decoder_texts = {"corrupt gzip stream does not have a matching checksum",
                                               "corrupt deflate stream", "incomplete deflate stream"};
  // Accepted only behind the prefix, because the header is read before any record.
  const std::set<std::string> header_texts = {"invalid gzip header", "gzip header field too long"};
  const std::string ctx = "reading the payload: ";
  // Texts about the records themselves, such as a short read or an unsafe path, are known only
  // without the prefix.
  auto known = [&](const std::string& text) {
    if (text.starts_with(ctx)) {
      const std::string inner = text.substr(ctx.size());
      return decoder_texts.contains(inner) || header_texts.contains(inner);
    }
    return decoder_texts.contains(text) || text == "failed to fill whole buffer" ||
           text.starts_with("invalid utf-8 sequence of ") || text.starts_with("incomplete utf-8 byte sequence") ||
           text.starts_with("the payload holds an unsafe path ");
  };
  uint32_t x = 2024;
  // Captures `x` by reference, so every draw goes on in one sequence and a reported round number
  // leads back to the same damage on the next run.
  auto next = [&] { return x = x * 1664525 + 1013904223; };
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = g.bytes;
    // The top two bits give 0 to 3, so a round has one to four damages.
    const int damages = 1 + static_cast<int>(next() >> 30);
    // The mask runs from 1 to 255 and is never 0, so each damage changes its byte; two on the same
    // byte can still cancel out. The mask is drawn before the position, as the right side of a
    // compound assignment is evaluated first.
    for (int d = 0; d < damages; ++d)
      bytes[(next() >> 8) % bytes.size()] ^= static_cast<unsigned char>(1 + (next() >> 24) % 255);
    const auto result = read_payload_from(bytes);
    if (!result) {
      EXPECT_TRUE(known(result.error().render())) << "round " << round << ": " << render(result);
    }
  }
}

TEST(ReadPayload, EmbeddedBytesOfTheTestBuildAreEmpty) {
  // Zero comes out both for no bytes at all and for a member with no data; neither is an error.
  const auto count = count_payload_entries();
  ASSERT_TRUE(count) << count.error().render();
  EXPECT_EQ(*count, 0u);
}

TEST(ReadPayload, ReadsWhatThePackerWrote) {
  // The build must define this macro as the path of a packed payload. Binary mode keeps line-end
  // translation from altering the bytes.
  std::ifstream file(VESKO_DEV_PAYLOAD, std::ios::binary);
  ASSERT_TRUE(file) << VESKO_DEV_PAYLOAD;
  // Stream buffer iterators pass every byte on, including those a formatted read would skip as
  // white space.
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto result = read_payload_from(bytes);
  ASSERT_TRUE(result) << render(result);
  // Compares the full list in order, so adding, renaming or reordering a packed file means
  // changing this list too.
  EXPECT_EQ(names(*result), (std::vector<std::string>{"uv.exe", "vesko-desk.exe", "vesko.exe", "vesko.ico",
                                                      "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
                                                      "wheels/vesko_search-0.1.0-py3-none-any.whl"}));
}

}  // namespace
}  // namespace vesko
