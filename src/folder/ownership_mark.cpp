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
constexpr std::string_view MODE_FIELD = "mode: ", FOLDER_FIELD = "folder: ", ID_FIELD = "id: ";
constexpr std::string_view PORTABLE = "portable", FULL = "full";

// The folder's final path as text, the form compared against the mark.
std::optional<std::string> final_text(const std::filesystem::path& folder) {
  auto resolved = platform::final_path(folder);
  if (!resolved) return std::nullopt;
  return platform::path_text(*resolved);
}

struct MarkRecord {
  InstallMode mode = InstallMode::Full;
  std::optional<std::string> folder;
};

MarkRecord parse_mark(std::string_view text) {
  MarkRecord record;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(MODE_FIELD) && line.substr(MODE_FIELD.size()) == PORTABLE) record.mode = InstallMode::Portable;
    if (line.starts_with(FOLDER_FIELD)) record.folder = std::string(line.substr(FOLDER_FIELD.size()));
  }
  return record;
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

bool is_honoured(const MarkRecord& record, const InstallLayout& layout,
                 const std::optional<std::filesystem::path>& default_root) {
  // The default folder is vesko's by its name, whatever mark it holds.
  const std::optional<std::string> here = final_text(layout.root());
  if (default_root && here && final_text(*default_root) == here) return true;
  if (!record.folder) return holds_unmarked_install(layout);
  // The folder's final path decides: a mark copied elsewhere names another
  // folder, and a folder restored from a backup to its own path (a new file
  // id) is still the one the mark was written for.
  return here && *record.folder == *here;
}

Status write_mark_once(const InstallLayout& layout, InstallMode mode) {
  VESKO_TRY(platform::create_directories(layout.root()));
  const std::filesystem::path folder = VESKO_TRY(platform::final_path(layout.root()));
  std::string text(MARK_TEXT);
  text += std::string(MODE_FIELD) + std::string(mode == InstallMode::Portable ? PORTABLE : FULL) + "\n";
  text += std::string(FOLDER_FIELD) + platform::path_text(folder) + "\n";
  // The file id is written for releases that compared it; a folder's path
  // alone decides here.
  if (auto id = platform::file_identity(folder)) text += std::string(ID_FIELD) + *id + "\n";
  return platform::write_file_whole(layout.ownership_mark(), text);
}

}  // namespace

std::optional<OwnershipMark> read_ownership_mark(const InstallLayout& layout,
                                                 const std::optional<std::filesystem::path>& default_root) {
  for (const std::filesystem::path& file :
       {layout.ownership_mark(), layout.pending_removal_dir() / relative_path(InstallLayout::OWNERSHIP_MARK_NAME)}) {
    if (platform::file_kind(file) != platform::FileKind::File) continue;
    auto bytes = platform::read_file(file);
    const MarkRecord record = bytes ? parse_mark(std::string_view(bytes->data(), bytes->size())) : MarkRecord{};
    return OwnershipMark{record.mode, bytes && is_honoured(record, layout, default_root)};
  }
  return std::nullopt;
}

bool has_ownership_mark(const InstallLayout& layout, const std::optional<std::filesystem::path>& default_root) {
  const std::optional<OwnershipMark> mark = read_ownership_mark(layout, default_root);
  return mark && mark->honoured;
}

Status check_may_install_into(const InstallLayout& layout) {
  if (platform::file_kind(layout.root()) != platform::FileKind::Directory || has_ownership_mark(layout)) return {};
  const std::vector<std::filesystem::path> entries = VESKO_TRY(
      with_context(platform::list_directory(layout.root()), "reading " + platform::path_text(layout.root())));
  if (entries.empty() || holds_unmarked_install(layout)) return {};
  return fail(platform::path_text(layout.root()) +
              " holds files that are not vesko's; choose an empty or new folder to install vesko into");
}

Status write_ownership_mark(const InstallLayout& layout, InstallMode mode) {
  Status written = write_mark_once(layout, mode);
  // The delayed removal of an earlier uninstall may remove the folder, empty
  // as it still was, between its making and the write; it does so once.
  if (!written && platform::is_not_found(written.error())) written = write_mark_once(layout, mode);
  if (!written)
    return std::unexpected(
        std::move(written.error()).context("writing " + platform::path_text(layout.ownership_mark())));
  // A run killed between a write and its rename left its new file; on
  // Windows the next write takes another name, so it goes here (the mark is
  // written under the folder's lock).
  (void)platform::remove_write_whole_leftovers(layout.ownership_mark());
  return {};
}

}  // namespace vesko
