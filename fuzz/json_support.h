#pragma once
// Response bodies for the JSON targets, and what a JSON failure text must
// look like.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_source.h"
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

// nlohmann's own DOM parse, the reference. It skips a byte-order mark, which
// JSON text must not begin with, and takes a NUL byte for the end of the
// input, though JSON text holds none (not even inside a string, where control
// characters must be escaped): both are refused here.
inline std::optional<nlohmann::json> reference_parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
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
