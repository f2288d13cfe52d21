#include "install/install_command.h"

#include <string>

#include "platform/output.h"
#include "install/folder_lock.h"
#include "install/layout.h"
#include "install/running_copy.h"
#include "install/search_tool.h"
#include "install/self_copy.h"
#include "install/shell_integration.h"
#include "base/build_info.h"
#include "install/program_files.h"
#include "install/removal_marker.h"
#include "payload/reader.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

// The payload is read and checked whole before anything on disk changes.
Status write_program_files(const InstallLayout& layout, Payload payload) {
  if (auto extracted = extract_payload(payload, layout.root()); !extracted) return extracted;
  // The entries are no longer needed: let their memory go before the
  // installer reads its own file to copy it.
  payload = Payload{};
  if (auto version = platform::write_file_shared(layout.version_file(), SETUP_VERSION); !version) return version;
  return copy_installer(layout);
}

}  // namespace

Status run_install(const InstallOptions& options) {
  auto payload = read_payload();
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->empty())
    return fail("this vesko-setup carries no program: it was built without a payload (see build-installer)");

  std::filesystem::path root;
  if (options.dest) {
    // Registered as typed, a relative folder would put "<current folder>\vesko"
    // on every shell's Path; the \\?\ form is one no Path entry or URL holds.
    auto absolute = absolute_install_dir(*options.dest);
    if (!absolute) return std::unexpected(std::move(absolute.error()));
    root = std::move(*absolute);
  } else {
    auto default_root = default_install_dir();
    if (!default_root) return std::unexpected(std::move(default_root.error()));
    root = std::move(*default_root);
  }
  const InstallLayout layout(root);
  const bool quiet = options.quiet;
  const std::string root_text = platform::path_text(root);
  auto run_lock = lock_install_folder(root, quiet);
  if (!run_lock) return std::unexpected(std::move(run_lock.error()));

  say(quiet, "installing vesko " + std::string(SETUP_VERSION) + " to " + root_text);
  stop_running_copy(root);
  // Before anything is written: a removal still pending from an uninstall
  // then leaves this install alone.
  if (auto cleared = clear_removal_marker(layout); !cleared) return cleared;
  if (auto written = write_program_files(layout, std::move(*payload)); !written) return written;

  say(quiet, "setting up vesko-search (Python; uv downloads Python 3.13 the first time)");
  if (auto tool = setup_search_tool(root, quiet); !tool) return tool;

  if (options.portable) {
    say(quiet, "\nportable copy written to " + root_text + " (no PATH entry, shortcuts or Apps entry)");
    return {};
  }

  say(quiet, "adding vesko to your PATH");
  if (auto path = add_to_user_path(root); !path) return path;
  if (!options.no_shortcuts) {
    if (auto shortcuts = create_shortcuts(root); !shortcuts) return shortcuts;
    say(quiet, "created the vesko shortcuts in the Start menu and on the desktop");
  }
  if (auto apps = register_apps_entry(root); !apps) return apps;

  say(quiet, "\nvesko is installed. Start it from its shortcut, or run `vesko open` in a new terminal.");
  say(quiet, "Add a model or search engine on the desk's Providers page, or: vesko-search providers add --help");
  return {};
}

}  // namespace vesko
