#pragma once
// The install folder and the fixed paths under it. The root is kept exactly as
// given (never made absolute), so a relative root stays relative everywhere.

#include <filesystem>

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
  // Where an install writes the new release before any of it replaces the
  // old: inside the folder, so on its volume and gone with it at uninstall.
  std::filesystem::path staging_dir() const { return root_ / ".staging"; }

 private:
  std::filesystem::path root_;
};

// %LOCALAPPDATA%\Programs\vesko; "LOCALAPPDATA is not set" when the variable
// is absent. An empty value gives the relative Programs\vesko.
Result<std::filesystem::path> default_install_dir();

}  // namespace vesko
