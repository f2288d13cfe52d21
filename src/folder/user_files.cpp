#include "folder/user_files.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "folder/release_record.h"
#include "folder/tool_receipt.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// The names of the commands the receipt set aside with the old search tool
// lists in `bin` (its paths name the live folder, where the commands were).
std::set<fs::path> receipt_commands(const InstallLayout& layout) {
  const fs::path receipt = layout.set_aside_dir() / InstallLayout::search_tool_receipt_name();
  if (platform::file_kind(receipt) != platform::FileKind::File) return {};
  const std::vector<fs::path> names = receipt_commands_in(receipt, layout.bin_dir());
  return {names.begin(), names.end()};
}

template <class IsVeskos>
Status return_entries(const fs::path& from, const fs::path& into, IsVeskos is_veskos) {
  if (!platform::is_plain_directory(from)) return {};
  for (const fs::path& entry : VESKO_TRY(platform::list_directory(from))) {
    const fs::path target = into / entry.filename();
    if (is_veskos(entry.filename()) || platform::name_in_use(target)) continue;
    VESKO_TRY(platform::create_directories(into));
    VESKO_TRY(with_context(platform::rename_file(entry, target), "keeping " + platform::path_text(target)));
  }
  return {};
}

}  // namespace

bool is_vesko_wheel(const fs::path& name) {
  const std::string text = platform::path_text(name);
  return text.ends_with(".whl") && (text.starts_with(SEARCH_WHEEL_PREFIX) || text.starts_with(PLUGIN_WHEEL_PREFIX));
}

Status return_user_files(const InstallLayout& layout) {
  const fs::path aside = layout.set_aside_dir();
  const fs::path aside_wheels = aside / relative_path(WHEELS_NAME), aside_bin = aside / relative_path(BIN_NAME);
  // The replaced release's record names exactly what it placed; only a
  // release from before the record is judged by prefix and receipt.
  if (const std::optional<ReleaseRecord> record = read_release_record(aside / relative_path(RELEASE_RECORD_NAME))) {
    const auto listed = [](const std::vector<std::string>& names) {
      return [&names](const fs::path& name) {
        const std::optional<std::string> text = platform::path_text_exact(name);
        return text && std::ranges::find(names, *text) != names.end();
      };
    };
    VESKO_TRY(return_entries(aside_wheels, layout.wheels_dir(), listed(record->wheels)));
    // uv writes its commands as files: a folder at a command's name is not one.
    const auto is_command = listed(record->commands);
    return return_entries(aside_bin, layout.bin_dir(), [&](const fs::path& name) {
      return is_command(name) && !platform::is_plain_directory(aside_bin / name);
    });
  }
  VESKO_TRY(return_entries(aside_wheels, layout.wheels_dir(), is_vesko_wheel));
  const std::set<fs::path> commands = receipt_commands(layout);
  return return_entries(aside_bin, layout.bin_dir(), [&](const fs::path& name) { return commands.contains(name); });
}

}  // namespace vesko
