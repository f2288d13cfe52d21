#pragma once
// UTF-8 checks and repairs for text that comes from outside: payload names,
// child output, files.

#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// Nothing when the bytes are valid UTF-8; otherwise the decoder's message,
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace vesko
