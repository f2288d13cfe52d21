#pragma once
// Release versions compared as lists of numbers, piece by piece, never as
// text. No version text makes a comparison fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

using ReleaseVersion = std::vector<std::uint64_t>;

// Cuts the text at its first '-', splits the rest at every '.' (empty pieces
// count) and turns each piece into a number.
ReleaseVersion parse_release_version(std::string_view text);

// Decimal digits after at most one leading '+'; anything else, an empty
// piece, a lone sign or a value beyond 64 bits gives 0.
std::uint64_t parse_version_component(std::string_view piece);

// Lexicographic: the first differing position decides, else the longer list.
bool is_newer_release(const ReleaseVersion& channel, const ReleaseVersion& installed);

struct ReleaseCheck {
  bool newer = false;
  std::string line;  // what the update command prints about it
};
// Whether the channel's release is newer, and the line that says so (or
// that the installed one is the newest); the texts appear as given.
ReleaseCheck check_release(std::string_view channel_version, std::string_view installed_version);

}  // namespace vesko
