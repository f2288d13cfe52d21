#pragma once
// Bytes pulled in pieces as a reader asks for them: an HTTP response body and
// text already in memory (update.json, a test's) both hand theirs out this
// way, so the JSON reader and the download need not know which they read.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills the front of `buffer` and returns how many bytes it holds; 0 at the
  // end. A failure (a broken connection, a time limit) is final.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Text in memory, handed out as it is; the text must outlive the source.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), text_.size());
    text_.copy(buffer.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// Everything a source holds, up to its end, in memory.
inline Result<std::string> read_all(ByteSource& source) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const size_t n = VESKO_TRY(source.read(buffer));
    if (n == 0) return bytes;
    bytes.append(buffer.data(), n);
  }
}

}  // namespace vesko
