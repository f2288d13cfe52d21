#include "platform/path_text.h"
#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Converts by hand rather than through WideCharToMultiByte so that a lone
// surrogate is found and replaced the same way on every Windows version.
std::string convert(std::wstring_view utf16, bool* lossy) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t next = static_cast<char16_t>(utf16[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      *lossy = true;
      append_utf8(out, REPLACEMENT);
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::wstring utf8_to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD.
  const int size = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), needed);
  return out;
}

std::string utf16_to_utf8(std::wstring_view utf16) {
  bool lossy = false;
  return convert(utf16, &lossy);
}

std::optional<std::string> utf16_to_utf8_exact(std::wstring_view utf16) {
  bool lossy = false;
  std::string out = convert(utf16, &lossy);
  if (lossy) return std::nullopt;
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf16_to_utf8(path.native()); }

std::optional<std::string> path_text_exact(const std::filesystem::path& path) {
  return utf16_to_utf8_exact(path.native());
}

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(utf8_to_utf16(utf8)); }

}  // namespace vesko::platform
