#include "base/release_version.h"

#include <algorithm>
#include <limits>

#include "base/shown_text.h"

namespace vesko {

ReleaseVersion parse_release_version(std::string_view text) {
  text = text.substr(0, text.find('-'));
  ReleaseVersion version;
  for (;;) {
    const auto dot = text.find('.');
    version.push_back(parse_version_component(text.substr(0, dot)));
    if (dot == std::string_view::npos) return version;
    text.remove_prefix(dot + 1);
  }
}

std::uint64_t parse_version_component(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool is_newer_release(const ReleaseVersion& channel, const ReleaseVersion& installed) {
  return std::lexicographical_compare(installed.begin(), installed.end(), channel.begin(), channel.end());
}

// The channel's version is outside text: shown with its control characters escaped.
ReleaseCheck check_release(std::string_view channel_version, std::string_view installed_version) {
  const std::string channel(channel_version);
  const std::string installed(installed_version);
  if (is_newer_release(parse_release_version(channel), parse_release_version(installed))) {
    return {true, "vesko " + shown_text(channel) + " is available (installed: " + installed + ")"};
  }
  return {false, "vesko " + installed + " is the newest (" + shown_text(channel) + " on the channel)"};
}

}  // namespace vesko
