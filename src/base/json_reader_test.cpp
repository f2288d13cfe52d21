#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko {
namespace {

// Hands out the text a few bytes at a time, then optionally fails.
class ChunkedStream final : public ByteSource {
 public:
  ChunkedStream(std::string text, std::size_t chunk, bool fail_at_end = false)
      : text_(std::move(text)), chunk_(chunk), fail_at_end_(fail_at_end) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    if (taken_ == text_.size() && fail_at_end_)
      return std::unexpected(SetupError::from_cause("timed out reading response"));
    const std::size_t n = std::min({buffer.size(), chunk_, text_.size() - taken_});
    text_.copy(buffer.data(), n, taken_);
    taken_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  bool fail_at_end_;
  std::size_t taken_ = 0;
};

// The member of that name; a failure of the test (and null) when there is none.
const JsonValue& at(const JsonValue& object, std::string_view name) {
  static const JsonValue none;
  const JsonValue* member = object.find(name);
  EXPECT_NE(member, nullptr) << name;
  return member != nullptr ? *member : none;
}

TEST(ReadJson, ReadsOneValueInAnyChunking) {
  const std::string
      text = " \t\r\n{\"version\": \"0.2.0\", \"n\": [1, -2, 3.5, true, null, {\"k\": \"\\u00e9\"}]}\r\n\t ";
  for (const std::size_t chunk : {1u, 2u, 7u, 4096u}) {
    ChunkedStream stream(text, chunk);
    auto value = read_json(stream);
    ASSERT_TRUE(value) << value.error().render();
    EXPECT_EQ(at(*value, "version").string(), "0.2.0");
    const JsonValue::Array& n = at(*value, "n").items();
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0].number(), 1);
    EXPECT_EQ(n[1].number(), -2);
    EXPECT_EQ(n[2].number(), 3.5);
    EXPECT_TRUE(n[3].boolean());
    EXPECT_TRUE(n[4].is_null());
    EXPECT_EQ(at(n[5], "k").string(), "\xc3\xa9");
  }
}

TEST(ReadJson, DescribesFaultsWithLineAndColumn) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1,\n2", "EOF while parsing a list at line 2 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"[1,]", "expected value at line 1 column 4"},
      {"tx", "expected ident at line 1 column 2"},
      {"[true, nul]", "expected ident at line 1 column 11"},
      {"{\"a\": 1,}", "key must be a string at line 1 column 9"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"1 234", "trailing characters at line 1 column 3"},
      {"[1, 2] \"tail\"", "trailing characters at line 1 column 8"},
      {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
      {std::string("1 \0", 3), "trailing characters at line 1 column 3"},
      {"\n\n0\nnull", "trailing characters at line 4 column 1"},
      {"[1, 2]\n  false", "trailing characters at line 2 column 3"},
      {"\n\n\"x literal; expected\ty\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 21"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\"}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800x\"", "invalid unicode code point at line 1 column 8"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf", "expected value at line 1 column 1"},
      {"\xef{}", "expected value at line 1 column 1"},
      {"// x\n{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = read_json_text(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().render(), "Failed to read JSON: " + c.error) << c.text;
  }
}

TEST(ReadJson, DecodesEscapesAndTakesTheLastOfARepeatedName) {
  auto value = read_json_text(R"({"s": "\"\\\/\b\f\n\r\t\u0041\u00E9\u20ac\ud83d\ude00\u0000)"
                              "\xc3\xa9"
                              R"(", "d": 1, "d": "last"})");
  ASSERT_TRUE(value) << value.error().render();
  EXPECT_EQ(at(*value, "s").string(),
            std::string("\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0\xc3\xa9", 21));
  EXPECT_EQ(at(*value, "d").string(), "last");
  EXPECT_EQ(value->find("missing"), nullptr);
  EXPECT_EQ(at(*value, "s").find("s"), nullptr);  // not an object
}

std::string repeat(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

TEST(ReadJson, NestsAtMost64Deep) {
  for (const std::string& text : {repeat("[", 64) + repeat("]", 64), repeat("{\"a\": ", 64) + "1" + repeat("}", 64),
                                  repeat("[{\"a\": ", 31) + "[[]]" + repeat("}]", 31)}) {
    EXPECT_TRUE(read_json_text(text)) << text;
  }
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {repeat("[", 65) + repeat("]", 65), "nested more than 64 deep at line 1 column 65"},
      {repeat("{\"a\":", 64) + "{}", "nested more than 64 deep at line 1 column 321"},
      {"\n" + repeat("[{\"a\": ", 32) + "\n  []", "nested more than 64 deep at line 3 column 3"},
      // Far more than the limit: the fault is where the limit is passed.
      {repeat("[", 1'000'000), "nested more than 64 deep at line 1 column 65"},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {1u, 4096u}) {
      ChunkedStream stream(c.text, chunk);
      auto value = read_json(stream);
      ASSERT_FALSE(value) << c.text.substr(0, 80);
      EXPECT_EQ(value.error().render(), "Failed to read JSON: " + c.error) << c.text.substr(0, 80);
    }
  }
}

TEST(ReadJson, NumbersBeyondADoubleAreReadAsZero) {
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::string text = "{\"n\": 1e999999, \"m\": [-1E+400, " + huge_integer +
                           ", 1e308, 0.1e-999999, 1.5e999],\n \"s\": \"\\\"1e999\", \"version\": \"1\"}";
  for (const std::size_t chunk : {1u, 3u, 4096u}) {
    ChunkedStream stream(text, chunk);
    auto value = read_json(stream);
    ASSERT_TRUE(value) << value.error().render();
    EXPECT_EQ(at(*value, "n").number(), 0.0);
    std::vector<double> m;
    for (const JsonValue& item : at(*value, "m").items()) m.push_back(item.number());
    EXPECT_EQ(m, (std::vector<double>{-0.0, 0.0, 1e308, 0.0, 0.0}));
    EXPECT_EQ(at(*value, "s").string(), "\"1e999");  // inside a string nothing changes
    EXPECT_EQ(at(*value, "version").string(), "1");
  }
  // A fault after or inside such a number is where it would be for a number
  // in range of the same length.
  for (const std::string fault : {"[1e999 x]", "[1e999x]", "[1e999,]", "[-1e999.5]", "[1e999", "[01e999]",
                                  "{\"a\": 1e999 \"b\": 1}", "[\"\\\\\", 1e999 1]", "tru1e999", "[1e999e5]",
                                  "[1e999-1]", "[-1e999-]", "[1e999.]", "[1e999e]", "[1e999E+1]"}) {
    std::string in_range = fault;
    in_range.replace(in_range.find("1e999"), 5, "1e300");
    auto value = read_json_text(fault);
    ASSERT_FALSE(value) << fault;
    EXPECT_EQ(value.error().render(), read_json_text(in_range).error().render()) << fault;
  }
}

TEST(ReadJson, AStreamFailureIsReportedAsItIs) {
  for (const std::string text : {"", "{\"a\": ", "{}"}) {
    ChunkedStream stream(text, 3, /*fail_at_end=*/true);
    auto value = read_json(stream);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().render(), "timed out reading response") << text;
  }
}

}  // namespace
}  // namespace vesko
