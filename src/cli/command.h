#pragma once
// The parsed command line.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/setup_error.h"
#include "install/install_options.h"
#include "update/update_options.h"

namespace vesko {

struct InstallCommand {
  InstallOptions options;
  bool operator==(const InstallCommand&) const = default;
};
struct UpdateCommand {
  UpdateOptions options;
  bool operator==(const UpdateCommand&) const = default;
};
struct UninstallCommand {
  Verbosity verbosity = Verbosity::Normal;
  std::optional<std::filesystem::path> dest;  // must name the folder the uninstall acts on
  bool operator==(const UninstallCommand&) const = default;
};
struct VersionCommand {
  bool operator==(const VersionCommand&) const = default;
};
struct HelpCommand {
  bool operator==(const HelpCommand&) const = default;
};

using Command = std::variant<InstallCommand, UpdateCommand, UninstallCommand, VersionCommand, HelpCommand>;

Result<Command> parse_command_line(const std::vector<std::string>& args);

// Runs exactly one command.
Status run_command(const Command& command);

extern const std::string_view USAGE_TEXT;
// Which runs end with the closing prompt, printed after the usage text.
extern const std::string_view PROMPT_NOTE;
void print_usage();
Status print_version();

}  // namespace vesko
