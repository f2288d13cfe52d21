#pragma once
// The release tool's command line: one command word, its operand, then its
// options, each taking the next argument as its value where it has one.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/setup_error.h"
#include "release/release_commands.h"

namespace vesko {

struct HelpCommand {};
using ReleaseCommand = std::variant<HelpCommand, InspectOptions, ManifestOptions, CheckOptions, KeygenOptions>;

extern const std::string_view RELEASE_USAGE;

Result<ReleaseCommand> parse_release_command(std::span<const std::string> args);

}  // namespace vesko
