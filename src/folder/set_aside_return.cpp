#include "folder/set_aside_return.h"

#include <algorithm>
#include <optional>

#include "folder/link_check.h"
#include "folder/removal_aside.h"
#include "folder/user_files.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  return !platform::is_link_or_mount_point(path) && platform::is_plain_directory(path);
}

bool is_replaced_whole(std::string_view name) {
  return std::ranges::find(RELEASE_FOLDERS, name) != RELEASE_FOLDERS.end();
}

class Returner {
 public:
  Returner(const InstallLayout& layout, std::span<const std::string> payload_names)
      : layout_(layout), payload_names_(payload_names) {}

  void return_folder(const fs::path& aside, const std::string& prefix) {
    auto entries = platform::list_directory(aside);
    if (!entries) return keep(aside);
    for (const fs::path& entry : *entries) {
      const auto leaf = platform::path_text_exact(entry.filename());
      if (!leaf) {
        keep(entry);
        continue;
      }
      return_entry(entry, prefix.empty() ? *leaf : prefix + "/" + *leaf);
    }
    (void)platform::remove_empty_directory(aside);
  }

  const std::optional<fs::path>& first_kept() const { return kept_; }

 private:
  void return_entry(const fs::path& entry, const std::string& name) {
    const fs::path target = layout_.at(name);
    if (!is_release_name(name, payload_names_) || !reachable_without_links(layout_.root(), name)) return keep(entry);
    if (!platform::name_in_use(target)) {
      if (!platform::rename_file(entry, target)) keep(entry);
      return;
    }
    const bool both_folders = is_folder(entry) && is_folder(target);
    if (both_folders && !is_replaced_whole(name)) return return_folder(entry, name);
    // What stands there came with the interrupted run: the old one was set
    // aside before it. It goes in turn, to be deleted with the pending folder.
    if (platform::is_link_or_mount_point(target) || (is_folder(entry) != is_folder(target))) return keep(entry);
    if (is_folder(target)) keep_users_entries(target, entry, name);
    if (!park_in_pending(layout_, target) || !platform::rename_file(entry, target)) keep(entry);
  }

  // What the user had put into the new `bin` or `wheels` (the journal that
  // said so is gone) goes into the old one before the new one goes: all it
  // lacks but vesko's own wheels. A command of the new release may come
  // along; nothing of the user's is lost.
  void keep_users_entries(const fs::path& new_folder, const fs::path& old_folder, std::string_view name) {
    if (name != BIN_NAME && name != WHEELS_NAME) return;
    auto entries = platform::list_directory(new_folder);
    if (!entries) return;
    for (const fs::path& entry : *entries) {
      const fs::path kept = old_folder / entry.filename();
      if ((name == WHEELS_NAME && is_vesko_wheel(entry.filename())) || platform::name_in_use(kept)) continue;
      (void)platform::rename_file(entry, kept);
    }
  }

  void keep(const fs::path& entry) {
    if (!kept_) kept_ = entry;
  }

  const InstallLayout& layout_;
  std::span<const std::string> payload_names_;
  std::optional<fs::path> kept_;
};

}  // namespace

Status return_set_aside_entries(const InstallLayout& layout, std::span<const std::string> payload_names) {
  const fs::path aside = layout.set_aside_dir();
  if (!platform::name_in_use(aside)) return {};
  Returner returner(layout, payload_names);
  if (is_folder(aside)) returner.return_folder(aside, "");
  if (!returner.first_kept() && !platform::name_in_use(aside)) return {};
  const fs::path first = returner.first_kept().value_or(aside);
  return fail(platform::path_text(aside) +
              " holds files of the release that was installed that cannot go back in place (" +
              platform::path_text(first) + "); nothing was deleted: put them back by hand and run vesko-setup again");
}

}  // namespace vesko
