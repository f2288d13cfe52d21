#pragma once
// Response bodies for the JSON targets, and what a JSON failure text must
// look like.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/json_value.h"
#include "base/setup_error.h"
#include "fuzz_support.h"

namespace vesko::fuzz {

// Hands out the text in pieces of a fixed size, then the end of the body, or
// a failure in place of the end when one is given.
class PieceBody final : public ByteSource {
 public:
  PieceBody(std::string_view text, size_t piece, std::optional<std::string> failure = std::nullopt)
      : text_(text), piece_(std::max<size_t>(piece, 1)), failure_(std::move(failure)) {}
  Result<size_t> read(std::span<char> buffer) override {
    if (text_.empty() && failure_) return std::unexpected(SetupError::from_cause(*failure_));
    const size_t n = std::min({buffer.size(), text_.size(), piece_});
    text_.copy(buffer.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  size_t piece_;
  std::optional<std::string> failure_;
};

// The text with every number that is beyond the range of a double (which
// nlohmann's DOM parse refuses and the program reads as zero) written as a
// zero of the same length with an exponent, "0e000". Written apart from the
// program's streaming form, over the whole text.
inline std::string zero_overflowing_numbers(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    // The number the parser reads here: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
    size_t j = i + (c == '-' ? 1 : 0);
    auto is_digit = [&](size_t k) { return k < out.size() && out[k] >= '0' && out[k] <= '9'; };
    bool ok = is_digit(j);
    if (ok && out[j] == '0') {
      ++j;
    } else {
      while (is_digit(j)) ++j;
    }
    if (ok && j < out.size() && out[j] == '.') {
      ok = is_digit(++j);
      while (is_digit(j)) ++j;
    }
    if (ok && j < out.size() && (out[j] == 'e' || out[j] == 'E')) {
      ++j;
      if (j < out.size() && (out[j] == '+' || out[j] == '-')) ++j;
      ok = is_digit(j);
      while (is_digit(j)) ++j;
    }
    if (ok && std::isinf(std::strtod(out.substr(i, j - i).c_str(), nullptr))) {
      const size_t digits_from = i + (c == '-' ? 1 : 0);
      out.replace(digits_from, j - digits_from, "0e" + std::string(j - digits_from - 2, '0'));
    }
    // Whatever the run of number characters, go on after it.
    while (j < out.size() && std::string_view("0123456789+-.eE").find(out[j]) != std::string_view::npos) ++j;
    i = j - 1;
  }
  return out;
}

// The program's value as nlohmann's, to compare with the reference: a name
// that repeats keeps its last value, as in nlohmann's own parse.
inline nlohmann::json to_nlohmann(const JsonValue& value) {
  if (value.is_boolean()) return value.boolean();
  if (value.is_number()) return value.number();
  if (value.is_string()) return value.string();
  if (value.is_array()) {
    nlohmann::json array = nlohmann::json::array();
    for (const JsonValue& item : value.items()) array.push_back(to_nlohmann(item));
    return array;
  }
  if (value.is_object()) {
    nlohmann::json object = nlohmann::json::object();
    for (const JsonMember& member : value.members()) object[member.name] = to_nlohmann(member.value);
    return object;
  }
  return nullptr;
}

// How deep arrays and objects nest in a value (a scalar is 0).
inline size_t nesting_depth(const nlohmann::json& value) {
  size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, nesting_depth(item));
    return deepest + 1;
  }
  return 0;
}

// nlohmann's own DOM parse, the reference, held to the program's rules: a
// byte-order mark, which JSON text must not begin with and nlohmann skips, is
// refused, and so is a NUL byte, which nlohmann takes for the end of the
// input though JSON text holds none (not even inside a string, where control
// characters must be escaped); numbers beyond a double are zero; nesting
// deeper than 64 is refused.
inline std::optional<nlohmann::json> reference_parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string zeroed = zero_overflowing_numbers(text);
  nlohmann::json value = nlohmann::json::parse(zeroed.begin(), zeroed.end(), nullptr, false);
  if (value.is_discarded() || nesting_depth(value) > 64) return std::nullopt;
  return value;
}

// "Failed to read JSON: {description} at line {l} column {c}", with a line
// and column that lie inside the text (or just past its end).
inline void check_json_failure(std::string_view text, std::string_view message) {
  const std::string_view PREFIX = "Failed to read JSON: ";
  check(starts_with(message, PREFIX), "a JSON failure text", message);
  const size_t at = message.rfind(" at line ");
  check(at != std::string_view::npos && at > PREFIX.size(), "the failure names a description and a line", message);
  const std::string_view where = message.substr(at + 9);
  const size_t col = where.find(" column ");
  check(col != std::string_view::npos, "the failure names a column", message);
  auto number = [&](std::string_view digits) -> uint64_t {
    check(!digits.empty() && digits.size() < 19 && digits.find_first_not_of("0123456789") == std::string_view::npos,
          "line and column are decimal numbers", message);
    return std::stoull(std::string(digits));
  };
  const uint64_t line = number(where.substr(0, col));
  const uint64_t column = number(where.substr(col + 8));
  check(line >= 1, "lines count from 1", message);
  const uint64_t lines = 1 + static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  check(line <= lines, "the line lies inside the text", message);
  check(column <= text.size() + 1, "the column lies inside the text", message);
}

}  // namespace vesko::fuzz
