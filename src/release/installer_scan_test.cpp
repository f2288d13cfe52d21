#include "release/installer_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/payload_bytes.h"

namespace vesko {
namespace {

using namespace std::string_literals;
using test_support::put_le;

constexpr std::string_view RECORD = R"({"version":"0.2.0","channel":"https://x.invalid/latest.json","keys":[]})";

// The tag, the record's length, the record, the payload's length, the payload.
std::string tagged(std::string_view record, std::string_view payload, std::uint64_t payload_size) {
  std::string out(BUILD_RECORD_TAG);
  put_le(out, record.size(), 4);
  out += record;
  put_le(out, payload_size, 8);
  out += payload;
  return out;
}

InstallerFacts scan_in_pieces(const std::string& bytes, std::size_t piece) {
  InstallerScanner scanner;
  for (std::size_t at = 0; at < bytes.size(); at += piece) scanner.feed(std::string_view(bytes).substr(at, piece));
  return scanner.finish();
}

TEST(InstallerScan, FindsTheRecordPastFalseTagsInPiecesOfAnySize) {
  // Before the record: the tag with a length beyond any record's, and the
  // tag with a length whose bytes are no record.
  std::string false_tags(BUILD_RECORD_TAG);
  put_le(false_tags, 0xFFFFFFFFu, 4);
  false_tags += std::string(BUILD_RECORD_TAG) + "\x05\0\0\0hello"s + std::string(8, '\0');
  const std::string prefix = "leading bytes " + false_tags;
  const std::string bytes = prefix + tagged(RECORD, "PAYLOAD", 7) + "trailer";
  const InstallerFacts whole = scan_in_pieces(bytes, bytes.size());
  ASSERT_TRUE(whole.build);
  EXPECT_EQ(whole.build->version, "0.2.0");
  EXPECT_EQ(whole.build->channel, "https://x.invalid/latest.json");
  EXPECT_EQ(bytes.substr(whole.payload_offset, whole.payload_size), "PAYLOAD");
  EXPECT_EQ(whole.size, bytes.size());
  EXPECT_FALSE(whole.windows_program);
  for (const std::size_t piece : {1, 2, 15, 16, 17, 21, 64}) {
    SCOPED_TRACE(piece);
    const InstallerFacts facts = scan_in_pieces(bytes, piece);
    ASSERT_TRUE(facts.build);
    EXPECT_EQ(facts.payload_offset, whole.payload_offset);
    EXPECT_EQ(facts.payload_size, whole.payload_size);
    EXPECT_EQ(facts.sha256, whole.sha256);
  }
}

TEST(InstallerScan, FindsTheRecordBehindAMegabyteOfTags) {
  // Tags back to back, each followed by the next one's bytes as its length,
  // and tags followed by a short length whose record is no JSON object.
  std::string bytes;
  while (bytes.size() < 1024 * 1024) bytes += BUILD_RECORD_TAG;
  for (int i = 0; i < 1000; ++i) bytes += std::string(BUILD_RECORD_TAG) + "\x20\0\0\0" + std::string(40, '{');
  bytes += tagged(RECORD, "P", 1);
  for (const std::size_t piece : {std::size_t{4096}, bytes.size()}) {
    const InstallerFacts facts = scan_in_pieces(bytes, piece);
    ASSERT_TRUE(facts.build);
    EXPECT_EQ(bytes.substr(facts.payload_offset, facts.payload_size), "P");
  }
}

TEST(InstallerScan, WhatIsNoRecordIsNotTakenForOne) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no tag", "just bytes"},
      {"a payload said to run past the end", tagged(RECORD, "PAY", 4)},
      {"keys that are no points", tagged(R"({"version":"1","channel":"","keys":["00"]})", "", 0)},
      {"a record cut short", tagged(RECORD, "", 0).substr(0, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(scan_in_pieces(c.bytes, 5).build);
  }
}

TEST(InstallerScan, DigestIsOfTheExactBytes) {
  EXPECT_EQ(scan_in_pieces("", 1).sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(scan_in_pieces("abc", 1).sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The headers of a 64-bit Windows program whose certificate table has the given size.
std::string pe_head(std::uint32_t certificate_table_size, std::uint16_t magic = 0x20B) {
  std::string head(0x80 + 24 + 112 + 16 * 8, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3C] = static_cast<char>(0x80);
  head.replace(0x80, 4, "PE\0\0"s);
  const std::size_t optional = 0x80 + 24;
  head[optional] = static_cast<char>(magic & 0xFF);
  head[optional + 1] = static_cast<char>(magic >> 8);
  head[optional + 108] = 16;  // directories
  std::string size;
  put_le(size, certificate_table_size, 4);
  head.replace(optional + 112 + 4 * 8 + 4, 4, size);
  return head;
}

TEST(InstallerScan, AWindowsProgramIsSignedWhenItCarriesACertificateTable) {
  const struct {
    const char* name;
    std::string head;
    bool windows_program;
    bool signed_;
  } cases[] = {
      {"signed", pe_head(0x1000), true, true},
      {"unsigned", pe_head(0), true, false},
      {"not PE32+ or PE32", pe_head(0x1000, 0x107), false, false},
      {"MZ alone", "MZ" + std::string(100, '\0'), false, false},
      {"an ELF file",
       "\x7f"
       "ELF" +
           std::string(100, '\0'),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerFacts facts = scan_in_pieces(c.head, 7);
    EXPECT_EQ(facts.windows_program, c.windows_program);
    EXPECT_EQ(facts.authenticode_signed, c.signed_);
  }
}

}  // namespace
}  // namespace vesko
