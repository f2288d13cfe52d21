#include "folder/ownership_mark.h"

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view MARK_TEXT =
    "This folder is vesko's install folder, made by vesko-setup.\n"
    "Its uninstall removes only the files vesko wrote here; files you add stay.\n";

Status write_mark_once(const InstallLayout& layout) {
  VESKO_TRY(platform::create_directories(layout.root()));
  // Written beside it and renamed onto it, so a link at the name is replaced.
  std::filesystem::path fresh = layout.ownership_mark();
  fresh += ".new";
  VESKO_TRY(platform::write_file_shared(fresh, MARK_TEXT));
  return platform::replace_file(fresh, layout.ownership_mark());
}

// A folder that releases from before the mark installed into: the installer's
// copy, VERSION, the two programs and the wheels, all in their places. Such a
// folder is taken as vesko's so that its copy can still update it (the new
// installer is started with --dest); a user's folder holds all of these by
// no accident.
bool holds_unmarked_install(const InstallLayout& layout) {
  using platform::FileKind;
  for (const auto& file : {layout.setup_exe(), layout.version_file(), layout.cli_exe(), layout.uv_exe()}) {
    if (platform::file_kind(file) != FileKind::File) return false;
  }
  return platform::file_kind(layout.wheels_dir()) == FileKind::Directory;
}

}  // namespace

bool has_ownership_mark(const InstallLayout& layout) {
  return platform::file_kind(layout.ownership_mark()) == platform::FileKind::File ||
         platform::file_kind(layout.pending_removal_dir() / InstallLayout::OWNERSHIP_MARK_NAME) ==
             platform::FileKind::File;
}

Status check_may_install_into(const InstallLayout& layout) {
  if (platform::file_kind(layout.root()) != platform::FileKind::Directory || has_ownership_mark(layout)) return {};
  const std::vector<std::filesystem::path> entries = VESKO_TRY(
      with_context(platform::list_directory(layout.root()), "reading " + platform::path_text(layout.root())));
  if (entries.empty() || holds_unmarked_install(layout)) return {};
  return fail(platform::path_text(layout.root()) +
              " holds files that are not vesko's; choose an empty or new folder to install vesko into");
}

Status write_ownership_mark(const InstallLayout& layout) {
  Status written = write_mark_once(layout);
  // The delayed removal of an earlier uninstall may remove the folder, empty
  // as it still was, between its making and the write; it does so once.
  if (!written && platform::is_not_found(written.error())) written = write_mark_once(layout);
  if (!written)
    return std::unexpected(
        std::move(written.error()).context("writing " + platform::path_text(layout.ownership_mark())));
  return {};
}

}  // namespace vesko
