#pragma once
// A run refuses, before anything changes, a link it would have to move or
// delete where the system cannot act on the link itself: Wine renames and
// deletes what a Unix link points to, so such a link is never touched and
// the user is told which one to take out.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/setup_error.h"

namespace vesko {

// What a run moves or deletes, by full paths: `names` as themselves,
// `folders` entry by entry (their entries move one by one), `trees` with
// everything below them. Missing names pass.
struct MovedNames {
  std::vector<std::filesystem::path> names;
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> trees;
};

// Whether no folder between `folder` and `name` under it ('/' between
// pieces) is a link, a mount point or a file: nothing is moved or removed
// through one. A missing folder on the way passes (nothing is below it).
bool reachable_without_links(const std::filesystem::path& folder, std::string_view name);

// Fails on the first link or mount point among them that the system cannot
// move or remove as itself: "{link} is a link this system can only move or
// remove with what it points to; take it out of {folder} and run {command}
// again". Nothing below a link is looked at.
Status check_links_movable(const MovedNames& moved, const std::filesystem::path& folder, std::string_view command);

}  // namespace vesko
