#pragma once
// The install folder and the fixed paths under it, and which folder a command
// acts on. A layout keeps its root exactly as given: the install command makes
// a --dest folder absolute before it builds one.

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

// The names a release consists of, relative to the install folder with '/'
// between pieces: the one list that the release swap, the return of the
// user's files, the uninstall and the payload packer's rules go by.
//
// The programs and files at the top that every release carries.
inline constexpr std::array<std::string_view, 4> RELEASE_FILES = {"vesko-desk.exe", "vesko.exe", "vesko.ico", "uv.exe"};
// The release's wheels; vesko's own two are found by their names' beginnings.
inline constexpr std::string_view WHEELS_NAME = "wheels";
inline constexpr std::string_view SEARCH_WHEEL_PREFIX = "vesko_search-";
inline constexpr std::string_view PLUGIN_WHEEL_PREFIX = "tarnwick-";
// What uv fills when it sets up the search tool: the tool's commands, the
// folder that holds its environments, and the Python it downloads (kept
// from one release to the next).
inline constexpr std::string_view BIN_NAME = "bin";
inline constexpr std::string_view PYTHON_NAME = "python";
inline constexpr std::string_view TOOLS_NAME = "python/tools";
inline constexpr std::string_view RUNTIME_NAME = "python/runtime";
// Written by the install itself: the installed version, its own copy, and
// the record of the names it placed (what the next release, update or
// uninstall removes of it).
inline constexpr std::string_view VERSION_NAME = "VERSION";
inline constexpr std::string_view SETUP_COPY_NAME = "vesko-setup.exe";
inline constexpr std::string_view RELEASE_RECORD_NAME = "vesko-release.txt";
// The folders a new release replaces as wholes (uv's Python stays).
inline constexpr std::array<std::string_view, 3> RELEASE_FOLDERS = {WHEELS_NAME, BIN_NAME, TOOLS_NAME};

// Whether `name` ('/' between pieces) is one a release consists of: one of
// the names above (exactly: a name inside `bin` or `wheels` is not), one of
// `payload_names` (a payload's), or a folder on the way to one of those.
bool is_release_name(std::string_view name, std::span<const std::string> payload_names);

// A name under the install folder ('/' between its pieces) as a relative
// path with the system's separators.
std::filesystem::path relative_path(std::string_view name);

// Whether `name` is a plain name under the folder: pieces joined by '/',
// none empty, "." or "..", and nothing a path could turn into another
// folder or a drive (no control character, '\\' or ':').
bool is_plain_relative_name(std::string_view name);

// Whether two names are one as Windows matches ASCII names: letters in any
// case, every other byte as it is.
bool same_ascii_name(std::string_view a, std::string_view b);

class InstallLayout {
 public:
  explicit InstallLayout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  // A name under the folder ('/' between pieces) as a path.
  std::filesystem::path at(std::string_view name) const { return root_ / relative_path(name); }
  std::filesystem::path cli_exe() const { return at("vesko.exe"); }
  std::filesystem::path desk_exe() const { return at("vesko-desk.exe"); }
  std::filesystem::path icon_file() const { return at("vesko.ico"); }
  std::filesystem::path uv_exe() const { return at("uv.exe"); }
  std::filesystem::path wheels_dir() const { return at(WHEELS_NAME); }
  std::filesystem::path version_file() const { return at(VERSION_NAME); }
  std::filesystem::path release_record() const { return at(RELEASE_RECORD_NAME); }
  std::filesystem::path update_config() const { return at("update.json"); }
  std::filesystem::path setup_exe() const { return at(SETUP_COPY_NAME); }
  std::filesystem::path bin_dir() const { return at(BIN_NAME); }
  std::filesystem::path python_dir() const { return at(PYTHON_NAME); }
  std::filesystem::path python_tools_dir() const { return at(TOOLS_NAME); }
  std::filesystem::path python_runtime_dir() const { return at(RUNTIME_NAME); }
  // uv's receipt of the search tool, relative to the folder: it lists the
  // commands uv wrote into `bin`.
  static std::filesystem::path search_tool_receipt_name();
  // Marks the folder as vesko's: written by every install before anything
  // else, so that only a marked folder is ever installed into (besides the
  // default one, vesko's by its name) or removed from by its own copy.
  std::filesystem::path ownership_mark() const { return at(OWNERSHIP_MARK_NAME); }
  static constexpr std::string_view OWNERSHIP_MARK_NAME = "vesko-folder.txt";
  // Where uninstall puts what it cannot delete itself (its own running file)
  // and the ownership mark; the delayed removal deletes this folder and then
  // the install folder only if that is empty. A plain name: it goes on the
  // removal shell's command line as it is.
  std::filesystem::path pending_removal_dir() const { return at(PENDING_REMOVAL_NAME); }
  static constexpr std::string_view PENDING_REMOVAL_NAME = "vesko-removal-pending";
  // Where an install writes the new release before any of it replaces the
  // old: inside the folder, so on its volume and gone with it at uninstall.
  std::filesystem::path staging_dir() const { return at(STAGING_NAME); }
  static constexpr std::string_view STAGING_NAME = ".staging";
  // Where an install moves the release it replaces until the new one is
  // whole (renames only), and the journal, written before each step, that
  // lets the next run finish or undo an install that was killed part-way.
  std::filesystem::path set_aside_dir() const { return at(SET_ASIDE_NAME); }
  static constexpr std::string_view SET_ASIDE_NAME = "vesko-set-aside";
  std::filesystem::path set_aside_journal() const { return at(SET_ASIDE_JOURNAL_NAME); }
  static constexpr std::string_view SET_ASIDE_JOURNAL_NAME = "vesko-set-aside.journal";
  // Where an uninstall moves vesko's files before it unregisters anything:
  // moved back if any step before the end fails, condemned once it succeeds.
  std::filesystem::path removal_aside_dir() const { return at(REMOVAL_ASIDE_NAME); }
  static constexpr std::string_view REMOVAL_ASIDE_NAME = "vesko-removal-aside";

 private:
  std::filesystem::path root_;
};

// Whether a payload name falls inside the staging folder, as Windows reads
// names: any case, trailing dots and blanks dropped. Such a file would be
// moved into the folder that is removed after the move.
bool is_in_staging_folder(std::string_view payload_name);

// The names an install gives the installer's copy that it moves aside while
// that copy runs: exactly "vesko-setup.exe.old" and "vesko-setup.exe.old-N"
// with N decimal digits. Any other name is not vesko's.
bool is_old_installer_copy_name(std::string_view name);

// %LOCALAPPDATA%\Programs\vesko; "LOCALAPPDATA is not set" when the variable
// is absent, and refused with a line of its own when it is empty or not a
// full path.
Result<std::filesystem::path> default_install_dir();

// Refuses, with "this copy is being removed", to let a copy that an uninstall
// parked in a pending removal folder (until the delayed step deletes it)
// act on any folder: that folder is no install folder.
Status refuse_copy_pending_removal();

// A --dest folder made absolute, in the form that is shown and registered;
// an empty one is the current folder.
Result<std::filesystem::path> absolute_install_dir(const std::filesystem::path& dest);

// Windows programs (uv and the Python it installs among them, and shortcuts)
// cannot use a file whose full path passes 259 characters.
inline constexpr size_t LONGEST_USABLE_PATH = 259;
// The longest name, relative to the install folder, that an install and uv
// write there. uv's Python runtime lies in
// python\runtime\cpython-3.13.11-windows-x86_64-none\ (51 characters), and
// the deepest files of its standard library and pip reach about 100 more
// (pip's resolvelib\__pycache__\found_candidates.cpython-313.pyc under
// Lib\site-packages\pip\_internal\resolution is 98); the tool's environment,
// python\tools\vesko-search\Lib\site-packages\ (44), holds third-party
// packages whose deepest files run to about 100 as well. 160 covers both with
// room for a longer patch number or package name.
inline constexpr size_t DEEPEST_NAME_LENGTH = 160;
// Refuses an absolute install folder whose deepest file would pass
// LONGEST_USABLE_PATH, in UTF-16 code units as Windows counts them, with a
// line that gives the length.
Status check_path_length(const std::filesystem::path& absolute_root);
// A path's length in UTF-16 code units, as Windows counts it.
size_t path_length(const std::filesystem::path& path);

}  // namespace vesko
