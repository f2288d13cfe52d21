#include "folder/shell_integration.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base/build_info.h"
#include "platform/path_text.h"
#include "powershell/powershell.h"
#include "scripts.h"

namespace vesko {

Status add_to_user_path(const std::filesystem::path& root) {
  return run_powershell_for_effect(PATH_ADD_SCRIPT, {{"VESKO_DEST", platform::path_text(root)}});
}

Status create_shortcuts(const std::filesystem::path& root) {
  return run_powershell_for_effect(SHORTCUTS_SCRIPT, {{"VESKO_DEST", platform::path_text(root)}});
}

Result<std::string> register_apps_entry(const std::filesystem::path& root) {
  return run_powershell(APPS_ENTRY_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)},
                                            {"VESKO_VERSION", std::string(SETUP_VERSION)},
                                            {"VESKO_DEST", platform::path_text(root)}});
}

bool registrations_moved(std::string_view previous_location, const std::filesystem::path& root) {
  if (previous_location.empty()) return false;
  // Windows compares folder names without regard to case, as PowerShell's -eq does.
  const std::string here = platform::path_text(root);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return !std::equal(previous_location.begin(), previous_location.end(), here.begin(), here.end(),
                     [&](char a, char b) { return lower(a) == lower(b); });
}

Status remove_shell_integration(const std::filesystem::path& root) {
  const std::string dest = platform::path_text(root);
  const struct {
    std::string_view script;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string_view what;
  } steps[] = {
      {SHORTCUTS_REMOVE_SCRIPT, {{"VESKO_DEST", dest}}, "the shortcuts"},
      {PATH_REMOVE_SCRIPT, {{"VESKO_DEST", dest}}, "the PATH entry"},
      {APPS_ENTRY_REMOVE_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)}, {"VESKO_DEST", dest}}, "the Apps entry"},
  };
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    Status removed = run_powershell_for_effect(steps[step].script, steps[step].environment);
    if (removed) continue;
    // What is gone and what is not, so that the user knows where things
    // stand and that running the uninstall again finishes it.
    const auto listed = [&](std::size_t from, std::size_t to) {
      std::string text;
      for (std::size_t i = from; i < to; ++i) {
        if (!text.empty()) text += ", ";
        text += steps[i].what;
      }
      return text;
    };
    SetupError error = std::move(removed.error());
    if (step > 0) error = std::move(error).note("already removed: " + listed(0, step));
    return std::unexpected(std::move(error).note("still there: " + listed(step, std::size(steps)) +
                                                 " and vesko's files; run `vesko-setup uninstall` again to finish"));
  }
  return {};
}

}  // namespace vesko
