#include "cli/command.h"

#include <string_view>

#include "platform/path_text.h"

namespace vesko {

Result<Command> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return InstallCommand{};

  InstallOptions install;
  UpdateOptions update;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quiet") {
      install.verbosity = Verbosity::Quiet;
    } else if (arg == "--no-shortcuts") {
      install.no_shortcuts = true;
    } else if (arg == "--portable") {
      install.portable = true;
    } else if (arg == "--check") {
      update.check = true;
    } else if (arg == "--dest" || arg == "--url") {
      const bool dest = arg == "--dest";
      if (i + 1 == args.size()) return fail(dest ? "--dest needs a folder" : "--url needs a value");
      const std::string& value = args[++i];
      if (dest) {
        install.dest = platform::path_from_text(value);
      } else {
        update.url = value;
      }
    } else {
      return fail("unknown option " + arg);
    }
  }

  const std::string_view word = args[0];
  if (word == "install") return InstallCommand{install};
  if (word == "update") return UpdateCommand{update};
  if (word == "uninstall") return UninstallCommand{install.verbosity, install.dest};
  if (word == "version" || word == "--version") return VersionCommand{};
  if (word == "help" || word == "--help" || word == "-h") return HelpCommand{};
  return fail("unknown command " + args[0] + "; try vesko-setup help");
}

}  // namespace vesko
