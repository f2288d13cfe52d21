#include "platform/files.h"

namespace vesko::platform {

bool name_in_use(const std::filesystem::path& path) {
  std::error_code unused;
  return std::filesystem::exists(std::filesystem::symlink_status(path, unused));
}

bool is_plain_directory(const std::filesystem::path& path) {
  return !is_link_or_mount_point(path) && file_kind(path) == FileKind::Directory;
}

std::filesystem::path final_path_of_existing_part(const std::filesystem::path& absolute) {
  std::filesystem::path rest;
  for (std::filesystem::path existing = absolute;;) {
    if (auto resolved = final_path(existing)) return rest.empty() ? *resolved : *resolved / rest;
    if (!existing.has_relative_path()) return absolute;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

Status write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  FileReplacement replacement = VESKO_TRY(FileReplacement::write(path, bytes));
  return replacement.place();
}

Status FileReplacement::place() {
  VESKO_TRY(replace_file(fresh_, target_));
  fresh_.clear();
  return {};
}

FileReplacement::~FileReplacement() {
  if (!fresh_.empty()) (void)remove_file(fresh_);
}

}  // namespace vesko::platform
