#pragma once
// The install folder and the fixed paths under it, and which folder a command
// acts on. A layout keeps its root exactly as given: the install command makes
// a --dest folder absolute before it builds one.

#include <filesystem>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

class InstallLayout {
 public:
  explicit InstallLayout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path cli_exe() const { return root_ / "vesko.exe"; }
  std::filesystem::path desk_exe() const { return root_ / "vesko-desk.exe"; }
  std::filesystem::path icon_file() const { return root_ / "vesko.ico"; }
  std::filesystem::path uv_exe() const { return root_ / "uv.exe"; }
  std::filesystem::path wheels_dir() const { return root_ / "wheels"; }
  std::filesystem::path version_file() const { return root_ / "VERSION"; }
  std::filesystem::path update_config() const { return root_ / "update.json"; }
  std::filesystem::path setup_exe() const { return root_ / "vesko-setup.exe"; }
  std::filesystem::path bin_dir() const { return root_ / "bin"; }
  std::filesystem::path python_tools_dir() const { return root_ / "python" / "tools"; }
  std::filesystem::path python_runtime_dir() const { return root_ / "python" / "runtime"; }
  // Written by uninstall just before it schedules the folder's removal; the
  // removal goes ahead only while it is there, and every install deletes it
  // first, so an install made in the meantime survives.
  std::filesystem::path removal_marker() const { return root_ / REMOVAL_MARKER_NAME; }

  // A plain name: it goes on the removal shell's command line as it is.
  static constexpr std::string_view REMOVAL_MARKER_NAME = "vesko-removal-pending";

  // Where an install writes the new release before any of it replaces the
  // old: inside the folder, so on its volume and gone with it at uninstall.
  std::filesystem::path staging_dir() const { return root_ / STAGING_NAME; }
  static constexpr std::string_view STAGING_NAME = ".staging";

 private:
  std::filesystem::path root_;
};

// Whether a payload name falls inside the staging folder, as Windows reads
// names: any case, trailing dots and blanks dropped. Such a file would be
// moved into the folder that is removed after the move.
bool is_in_staging_folder(std::string_view payload_name);

// %LOCALAPPDATA%\Programs\vesko; "LOCALAPPDATA is not set" when the variable
// is absent. An empty value gives the relative Programs\vesko.
Result<std::filesystem::path> default_install_dir();

// The folder that update and uninstall act on.
struct ManagedFolder {
  std::filesystem::path root;
  bool is_own_folder = false;  // the running program is that folder's own copy
};

// The running program's folder when the program is that folder's own
// vesko-setup.exe with a VERSION file beside it (as the "Update vesko"
// shortcut and the Apps entry start it, whatever --dest the install had);
// otherwise default_install_dir().
Result<ManagedFolder> managed_install_dir();

// A --dest folder made absolute, in the form that is shown and registered.
Result<std::filesystem::path> absolute_install_dir(const std::filesystem::path& dest);

}  // namespace vesko
