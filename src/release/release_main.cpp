// vesko-release: the release engineer's tool. One command per run; errors
// as one line "vesko-release: ..." on standard error and status 1.

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/output.h"
#include "release/release_options.h"

namespace vesko {
namespace {

// A command type added to ReleaseCommand needs its own branch here: the closing std::get throws
// for anything but CheckOptions.
Status run(const ReleaseCommand& command) {
  if (std::holds_alternative<HelpCommand>(command)) {
    platform::write_stdout(RELEASE_USAGE);
    return {};
  }
  if (const auto* inspect = std::get_if<InspectOptions>(&command)) return run_inspect(*inspect);
  if (const auto* manifest = std::get_if<ManifestOptions>(&command)) return run_manifest(*manifest);
  if (const auto* keygen = std::get_if<KeygenOptions>(&command)) return run_keygen(*keygen);
  return run_check(std::get<CheckOptions>(command));
}

}  // namespace
}  // namespace vesko

int main(int argc, char** argv) {
  // Leaves out argv[0], the program's name, so the command word comes first.
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command = vesko::parse_release_command(args);
  // Parse errors and command errors end up in one Status and are reported the same way.
  vesko::Status done = command ? vesko::run(*command) : vesko::Status(std::unexpected(std::move(command.error())));
  // Flushed ahead of the error line, so what a command printed before it failed comes out first.
  vesko::platform::flush_stdout();
  if (!done) {
    vesko::platform::write_stderr("vesko-release: " + done.error().render() + "\n");
    return 1;
  }
  return 0;
}
