#include "folder/link_check.h"

#include "folder/layout.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// The first link below `tree` that the system cannot move as itself; folders
// on an explicit stack, so no depth exhausts the call stack.
Status check_tree(const fs::path& tree) {
  std::vector<fs::path> folders{tree};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    auto entries = platform::list_directory(folder);
    if (!entries) continue;  // what cannot be listed the run's own step reports
    for (const fs::path& entry : *entries) {
      if (platform::is_link_or_mount_point(entry)) {
        VESKO_TRY(platform::probe_link_movable(entry));
      } else if (platform::file_kind(entry) == platform::FileKind::Directory) {
        folders.push_back(entry);
      }
    }
  }
  return {};
}

Status check_all(const MovedNames& moved) {
  for (const fs::path& name : moved.names) VESKO_TRY(platform::probe_link_movable(name));
  for (const fs::path& folder : moved.folders) {
    if (!platform::is_plain_directory(folder)) continue;
    for (const fs::path& entry : VESKO_TRY(platform::list_directory(folder)))
      VESKO_TRY(platform::probe_link_movable(entry));
  }
  for (const fs::path& tree : moved.trees) {
    if (platform::is_plain_directory(tree)) VESKO_TRY(check_tree(tree));
  }
  return {};
}

}  // namespace

bool reachable_without_links(const fs::path& folder, std::string_view name) {
  for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    const fs::path on_the_way = folder / relative_path(name.substr(0, slash));
    if (platform::is_link_or_mount_point(on_the_way)) return false;
    // Nothing below a missing folder: nothing to reach.
    if (!platform::name_in_use(on_the_way)) return true;
    if (!platform::is_plain_directory(on_the_way)) return false;
  }
  return true;
}

Status check_links_movable(const MovedNames& moved, const fs::path& folder, std::string_view command) {
  Status checked = check_all(moved);
  if (checked) return {};
  return fail(checked.error().render() + "; take it out of " + platform::path_text(folder) + " and run " +
              std::string(command) + " again");
}

}  // namespace vesko
