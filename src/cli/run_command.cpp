#include "cli/command.h"

#include <string>

#include "base/build_info.h"
#include "folder/install_folder.h"
#include "folder/interrupted_install.h"
#include "install/install_command.h"
#include "payload/embedded.h"
#include "payload/reader.h"
#include "platform/output.h"
#include "uninstall/uninstall_command.h"
#include "update/installer_trust.h"
#include "update/update_command.h"

namespace vesko {

const std::string_view USAGE_TEXT =
    "vesko-setup install [--quiet] [--no-shortcuts]   install or repair vesko for this user\n"
    "vesko-setup install --portable --dest DIR        write a portable copy only (no PATH, shortcuts, Apps entry)\n"
    "vesko-setup update [--check] [--url URL]         install a newer release from the update channel\n"
    "vesko-setup uninstall [--quiet]                  remove the program (keeps ~/.vesko and your keys)\n"
    "vesko-setup version\n";

const std::string_view PROMPT_NOTE =
    "\n"
    "Started without arguments, vesko-setup installs and ends with \"Press Enter to close\"\n"
    "(closes by itself in 60 s). A command ends so only in a window of its own (a shortcut,\n"
    "the Apps list): never in a terminal or a script, with --quiet, or with its input redirected.\n";

void print_usage() {
  std::string text(USAGE_TEXT);
  text += PROMPT_NOTE;
  print_line(std::string_view(text).substr(0, text.size() - 1));
}

Status print_version() {
  const uint64_t count = VESKO_TRY(count_payload_entries());
  print_line("vesko-setup " + std::string(SETUP_VERSION) + " (" + std::to_string(count) + " files carried)");
  print_line(publisher_rule_line(VESKO_TRY(this_running_copy())));
  // The folder this copy acts on; none to be found is nothing to say.
  if (auto folder = InstallFolder::of_running_copy(FolderInputs::of_this_process());
      folder && interrupted_install_waiting(folder->layout()))
    print_line(INTERRUPTED_INSTALL_LINE);
  return {};
}

Status run_command(const Command& command) {
  struct Dispatch {
    Status operator()(const InstallCommand& c) const { return run_install(c.options); }
    Status operator()(const UpdateCommand& c) const { return run_update(c.options); }
    Status operator()(const UninstallCommand& c) const { return run_uninstall(c.verbosity, c.dest); }
    Status operator()(const VersionCommand&) const { return print_version(); }
    Status operator()(const HelpCommand&) const {
      print_usage();
      return {};
    }
  };
  return std::visit(Dispatch{}, command);
}

}  // namespace vesko
