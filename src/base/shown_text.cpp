#include "base/shown_text.h"

#include "base/hex.h"

namespace vesko {
namespace {

// The control character at `i` (its code), advancing `i` past a two-byte
// C1 one; -1 for any other byte.
int control_at(std::string_view text, std::size_t& i) {
  const unsigned char byte = static_cast<unsigned char>(text[i]);
  // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
  if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
    return static_cast<unsigned char>(text[++i]);
  }
  if (byte < 0x20 || byte == 0x7F) return byte;
  return -1;
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int code = control_at(text, i);
    if (code < 0) {
      shown += text[i];
      continue;
    }
    shown += "\\u00" + fixed_hex(static_cast<unsigned>(code), 2, HexLetters::Upper);
  }
  return shown;
}

bool holds_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i) >= 0) return true;
  }
  return false;
}

}  // namespace vesko
