#include "folder/replaced_release.h"

#include "folder/removable_folder.h"
#include "folder/removal_aside.h"
#include "folder/user_files.h"
#include "platform/delayed_removal.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// Parks every file below `folder` (never below a link, which goes as itself)
// that stays once the rest is deleted.
Status park_what_stays(const InstallLayout& layout, const fs::path& folder) {
  for (const fs::path& entry : VESKO_TRY(platform::list_directory(folder))) {
    if (platform::is_plain_directory(entry)) {
      VESKO_TRY(park_what_stays(layout, entry));
    } else {
      VESKO_TRY(park_in_pending(layout, entry));
    }
  }
  return {};
}

}  // namespace

Status remove_replaced_release(const InstallLayout& layout) {
  const fs::path aside = layout.set_aside_dir();
  if (!platform::is_plain_directory(aside)) return {};
  // The user's files come back first (again: it goes on where an earlier
  // try stopped); while they cannot, the folder stays for the next run.
  VESKO_TRY(return_user_files(layout));
  if (platform::remove_tree(aside)) return {};
  // A folder with a running program inside cannot be renamed on Windows,
  // but the program's file can.
  if (!park_in_pending(layout, aside)) {
    VESKO_TRY(park_what_stays(layout, aside));
    VESKO_TRY(with_context(platform::remove_tree(aside), "removing " + platform::path_text(aside)));
  }
  if (platform::remove_tree(layout.pending_removal_dir())) return {};
  const fs::path absolute = VESKO_TRY(platform::shown_absolute_path(layout.root()));
  const RemovableFolder folder = VESKO_TRY(judge_removable_folder(absolute));
  return with_context(platform::start_delayed_folder_removal(folder.parent, folder.name,
                                                             InstallLayout::PENDING_REMOVAL_NAME),
                      "scheduling the removal of " + platform::path_text(layout.pending_removal_dir()));
}

}  // namespace vesko
