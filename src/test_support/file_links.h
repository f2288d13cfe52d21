#pragma once
// For tests of what a link placed at a file's name does: the kinds of link
// an ordinary user can make on this system, and a way to make each.

#include <filesystem>
#include <system_error>
#include <vector>

namespace vesko::test_support {

enum class LinkKind { Symbolic, Hard };

// Windows gives symbolic links to administrators (or in developer mode)
// only, so there an ordinary user's link is a hard one.
std::vector<LinkKind> links_a_user_can_make();

inline const char* link_kind_name(LinkKind kind) { return kind == LinkKind::Symbolic ? "symbolic link" : "hard link"; }

// A link of `kind` at `at` to the file `target`.
inline std::error_code make_link(LinkKind kind, const std::filesystem::path& target, const std::filesystem::path& at) {
  std::error_code failed;
  if (kind == LinkKind::Symbolic) {
    std::filesystem::create_symlink(target, at, failed);
  } else {
    std::filesystem::create_hard_link(target, at, failed);
  }
  return failed;
}

}  // namespace vesko::test_support
