#include "powershell/powershell.h"

#include "base/utf8.h"

namespace vesko {
namespace {

constexpr std::string_view SCRIPT_END = "\n\n";

std::string trimmed_text(const std::vector<char>& bytes) {
  return std::string(trim_unicode_whitespace(lossy_utf8(std::string_view(bytes.data(), bytes.size()))));
}

}  // namespace

Result<PowerShellOutcome> run_powershell_outcome(std::string_view script,
                                                 const platform::EnvironmentList& environment) {
  // Looked up on PATH only, never beside the installer or in the current
  // folder, where a planted powershell.exe could wait for a downloaded installer.
  std::filesystem::path program = VESKO_TRY(with_context(platform::find_program_on_path("powershell.exe"),
                                                         "starting PowerShell"));

  platform::ChildSpec spec{
      .program = std::move(program),
      .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "-"},
      .env = environment,
      .in = platform::Stream::Pipe,
      .out = platform::Stream::Pipe,
      .err = platform::Stream::Pipe,
  };
  platform::Child child = VESKO_TRY(with_context(platform::start_child(spec), "starting PowerShell"));

  // PowerShell reads "-Command -" as typed at its prompt: a statement that
  // spans lines runs only once an empty line follows it, and one still open at
  // the end of input is dropped without a word. Two line feeds after the
  // script end its last line and enter whatever is still open.
  // The scripts fit the pipe's buffer, so the whole script goes in before any
  // output is read. After a failed write the child is left to end by itself:
  // it meets the end of its input when our handles close.
  VESKO_TRY(child.write_input(script));
  VESKO_TRY(child.write_input(SCRIPT_END));
  child.close_input();

  const platform::CapturedOutput output = VESKO_TRY(child.read_outputs());
  const int exit_code = VESKO_TRY(child.wait());

  return PowerShellOutcome{exit_code, trimmed_text(output.out), trimmed_text(output.err)};
}

Result<std::string> run_powershell(std::string_view script, const platform::EnvironmentList& environment) {
  PowerShellOutcome outcome = VESKO_TRY(run_powershell_outcome(script, environment));
  if (outcome.exit_code != 0) return fail("PowerShell: " + outcome.err);
  return std::move(outcome.out);
}

Status run_powershell_for_effect(std::string_view script, const platform::EnvironmentList& environment) {
  VESKO_TRY(run_powershell(script, environment));
  return {};
}

}  // namespace vesko
