#include "folder/user_files.h"

#include <set>
#include <string>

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
  VESKO_TRY(return_entries(aside / relative_path(WHEELS_NAME), layout.wheels_dir(), is_vesko_wheel));
  const std::set<fs::path> commands = receipt_commands(layout);
  return return_entries(aside / relative_path(BIN_NAME), layout.bin_dir(),
                        [&](const fs::path& name) { return commands.contains(name); });
}

}  // namespace vesko
