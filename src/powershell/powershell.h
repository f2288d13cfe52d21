#pragma once
// Runs one carried PowerShell script in a fresh powershell.exe child. The
// script is constant text; every variable part reaches it as an environment
// variable (VESKO_*), never pasted into the script. Standard input is the
// script followed by two line feeds, so that PowerShell enters every statement.

#include <string>
#include <string_view>

#include "base/setup_error.h"
#include "platform/process.h"

namespace vesko {

// The child's standard output, UTF-8 with invalid sequences as U+FFFD and
// white space trimmed; or "PowerShell: {trimmed standard error}" when it ends
// with a non-zero exit code; or "starting PowerShell" over why it could not start.
Result<std::string> run_powershell(std::string_view script, const platform::EnvironmentList& environment);

// How a script run ended: its exit code and both outputs, each UTF-8 with
// invalid sequences as U+FFFD and white space trimmed.
struct PowerShellOutcome {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// Runs the script as run_powershell does and tells how it ended, whatever the
// exit code; fails only where PowerShell cannot be started or its pipes fail.
Result<PowerShellOutcome> run_powershell_outcome(std::string_view script, const platform::EnvironmentList& environment);

// The same for a script whose output is not needed.
Status run_powershell_for_effect(std::string_view script, const platform::EnvironmentList& environment);

}  // namespace vesko
