#include "install/search_tool.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "folder/layout.h"
#include "install/release_contents.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {

Result<std::filesystem::path> find_wheel(const std::filesystem::path& root, std::string_view prefix) {
  const auto entries = VESKO_TRY(platform::list_directory(InstallLayout(root).wheels_dir()));

  std::optional<std::pair<std::string, std::filesystem::path>> best;
  for (const std::filesystem::path& entry : entries) {
    auto name = platform::path_text_exact(entry.filename());
    if (!name || !is_wheel_of(*name, prefix)) continue;
    if (!best || *name > best->first) best.emplace(*name, entry);
  }
  if (!best) return fail("the installer carries no " + std::string(prefix) + " wheel");
  return best->second;
}

platform::ChildSpec uv_child(const std::filesystem::path& root, const std::filesystem::path& search_wheel,
                             const std::filesystem::path& plugin_wheel, Verbosity verbosity) {
  const InstallLayout layout(root);
  std::string wheel_url = platform::path_text(search_wheel);
  std::replace(wheel_url.begin(), wheel_url.end(), '\\', '/');
  const platform::Stream output = verbosity == Verbosity::Quiet ? platform::Stream::Null : platform::Stream::Inherit;
  return platform::ChildSpec{
      .program = layout.uv_exe(),
      .args = {"tool", "install", "--force", "--reinstall", "--python", std::string(SEARCH_TOOL_PYTHON), "--with",
               platform::path_text(plugin_wheel), "vesko-search[anthropic] @ file:///" + wheel_url},
      .env = {{"UV_TOOL_DIR", platform::path_text(layout.python_tools_dir())},
              {"UV_TOOL_BIN_DIR", platform::path_text(layout.bin_dir())},
              {"UV_PYTHON_INSTALL_DIR", platform::path_text(layout.python_runtime_dir())},
              {"UV_PYTHON_PREFERENCE", "only-managed"},
              {"UV_NO_MODIFY_PATH", "1"}},
      .in = platform::Stream::Inherit,
      .out = output,
      .err = output,
  };
}

Status setup_search_tool(const std::filesystem::path& root, Verbosity verbosity) {
  const std::filesystem::path search_wheel = VESKO_TRY(find_wheel(root, SEARCH_WHEEL_PREFIX));
  const std::filesystem::path plugin_wheel = VESKO_TRY(find_wheel(root, PLUGIN_WHEEL_PREFIX));

  const int exit_code = VESKO_TRY(
      with_context(platform::run_child(uv_child(root, search_wheel, plugin_wheel, verbosity)), "running uv"));
  if (exit_code != 0)
    return fail("uv could not install vesko-search (is the network reachable? uv needs it the first time)");
  return {};
}

}  // namespace vesko
