#include "folder/layout.h"

#include <algorithm>
#include <string>

#include "folder/tool_receipt.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {

std::filesystem::path relative_path(std::string_view name) {
  std::filesystem::path relative = platform::path_from_text(name);
  relative.make_preferred();
  return relative;
}

bool is_plain_relative_name(std::string_view name) {
  if (name.empty()) return false;
  if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':'; }))
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string_view piece = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_release_name(std::string_view name, std::span<const std::string> payload_names) {
  const auto names_it = [&](std::string_view whole) {
    return whole == name || (whole.size() > name.size() && whole.starts_with(name) && whole[name.size()] == '/');
  };
  for (const std::string_view fixed : RELEASE_FILES)
    if (fixed == name) return true;
  for (const std::string_view fixed :
       {WHEELS_NAME, BIN_NAME, TOOLS_NAME, RUNTIME_NAME, VERSION_NAME, SETUP_COPY_NAME, RELEASE_RECORD_NAME})
    if (names_it(fixed)) return true;
  return std::ranges::any_of(payload_names, names_it);
}

bool same_ascii_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::filesystem::path InstallLayout::search_tool_receipt_name() {
  return relative_path(TOOLS_NAME) / platform::path_from_text(SEARCH_TOOL_NAME) /
         platform::path_from_text(TOOL_RECEIPT_NAME);
}

bool is_in_staging_folder(std::string_view payload_name) {
  std::string_view first = payload_name.substr(0, payload_name.find('/'));
  while (!first.empty() && (first.back() == '.' || first.back() == ' ')) first.remove_suffix(1);
  return same_ascii_name(first, InstallLayout::STAGING_NAME);
}

bool is_old_installer_copy_name(std::string_view name) {
  constexpr std::string_view OLD_COPY = "vesko-setup.exe.old";
  if (!name.starts_with(OLD_COPY)) return false;
  name.remove_prefix(OLD_COPY.size());
  if (name.empty()) return true;
  if (!name.starts_with('-')) return false;
  name.remove_prefix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::filesystem::path> default_install_dir() {
  auto local_app_data = platform::env_path("LOCALAPPDATA");
  if (!local_app_data) return fail("LOCALAPPDATA is not set");
  // The system sets it to a full path. Taken from the current folder, an
  // empty or relative one would register a folder that depends on where
  // each run starts.
  if (local_app_data->empty())
    return fail("LOCALAPPDATA is empty; set it to your local application data folder, or choose one with --dest");
  // Rooted, not taken from the current folder (a network or drive-less
  // root is judged later, as a --dest folder's is).
  if (!local_app_data->has_root_directory())
    return fail("LOCALAPPDATA is not a full path (" + platform::path_text(*local_app_data) +
                "); set it to your local application data folder, or choose one with --dest");
  // operator/ adds a separator only where the text lacks one.
  return *local_app_data / relative_path("Programs/vesko");
}

Status refuse_copy_pending_removal() {
  auto self = platform::own_executable();
  if (!self) return {};
  for (std::filesystem::path folder = self->parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (same_ascii_name(platform::path_text(folder.filename()), InstallLayout::PENDING_REMOVAL_NAME))
      return fail("this copy is being removed");
  }
  return {};
}

Result<std::filesystem::path> absolute_install_dir(const std::filesystem::path& dest) {
  // Windows has no absolute form of the empty path; "." is the current folder
  // on both systems.
  std::filesystem::path root = VESKO_TRY(platform::shown_absolute_path(dest.empty() ? relative_path(".") : dest));
  // "X\", "X\." and "X" are one folder; the uninstall of an install in place
  // knows it without the separator, and the Path entries must match.
  while ((!root.has_filename() || root.filename() == relative_path(".")) && root.has_relative_path())
    root = root.parent_path();
  return root;
}

size_t path_length(const std::filesystem::path& path) {
  // Every byte of UTF-8 but a continuation byte starts a code point; those
  // past U+FFFF (four-byte sequences) take two UTF-16 units.
  size_t units = 0;
  for (const char c : platform::path_text(path)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

Status check_path_length(const std::filesystem::path& absolute_root) {
  const size_t longest = path_length(absolute_root) + 1 + DEEPEST_NAME_LENGTH;
  if (longest <= LONGEST_USABLE_PATH) return {};
  return fail("the install folder's path is too long: files in it would have paths of up to " +
              std::to_string(longest) + " characters, and Windows programs take at most " +
              std::to_string(LONGEST_USABLE_PATH) + "; choose a folder with a path of at most " +
              std::to_string(LONGEST_USABLE_PATH - 1 - DEEPEST_NAME_LENGTH) + " characters");
}

}  // namespace vesko
