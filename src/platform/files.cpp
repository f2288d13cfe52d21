/*
 * Builds path and whole-file operations on top of the per-system ones. A whole write goes through
 * FileReplacement: write() makes the new file, place() renames it, and the destructor removes one
 * that was not placed. The leftover functions clear what a run that ended in between left behind.
 */
#include "platform/files.h"

#include <charconv>

#include "platform/path_text.h"

namespace vesko::platform {

// file_kind follows links, so a link to a folder has to be ruled out separately.
bool is_plain_directory(const std::filesystem::path& path) {
  return !is_link_or_mount_point(path) && file_kind(path) == FileKind::Directory;
}

std::filesystem::path final_path_of_existing_part(const std::filesystem::path& absolute) {
  std::filesystem::path rest;
  for (std::filesystem::path existing = absolute;;) {
    if (auto resolved = final_path(existing)) return rest.empty() ? *resolved : *resolved / rest;
    // The root is its own parent, so without this stop the loop would not end.
    if (!existing.has_relative_path()) return absolute;
    // With /a/l a link to /b and no n in it, /a/l/n/x makes rest x, then n/x, and the result
    // /b/n/x.
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

Status write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  FileReplacement replacement = VESKO_TRY(FileReplacement::write(path, bytes));
  return replacement.place();
}

bool is_write_whole_leftover(std::string_view entry, std::string_view name) {
  constexpr std::string_view NEW = ".new";
  if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(NEW)) return false;
  std::string_view number = entry.substr(name.size() + NEW.size());
  if (number.empty()) return true;
  if (!number.starts_with('-')) return false;
  number.remove_prefix(1);
  int n = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
  // With no digits from_chars reports an error, so front() is not reached on an empty view.
  // Endings -2 and -100 pass; -1, -02, -101 and -3x do not.
  return error == std::errc{} && end == number.data() + number.size() && number.front() != '0' && n >= 2 &&
         n <= WRITE_WHOLE_ATTEMPTS;
}

Status remove_write_whole_leftovers(const std::filesystem::path& path) {
  const auto name = path_text_exact(path.filename());
  if (!name || !is_plain_directory(path.parent_path())) return {};
  for (const std::filesystem::path& entry : VESKO_TRY(list_directory(path.parent_path()))) {
    const auto entry_name = path_text_exact(entry.filename());
    if (!entry_name || !is_write_whole_leftover(*entry_name, *name)) continue;
    VESKO_TRY(is_link_or_mount_point(entry) ? remove_link(entry) : remove_file(entry));
  }
  return {};
}

Status FileReplacement::place() {
  VESKO_TRY(replace_file(fresh_, target_));
  // Reached only after the rename; on failure fresh_ stays set and the destructor removes the new
  // file.
  fresh_.clear();
  return {};
}

FileReplacement::~FileReplacement() {
  if (!fresh_.empty()) (void)remove_file(fresh_);
}

}  // namespace vesko::platform
