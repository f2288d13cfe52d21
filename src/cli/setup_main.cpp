#include "platform/entry.h"

#include "cli/command.h"
#include "platform/output.h"
#include "platform/console.h"

namespace vesko {
namespace {

Status parse_and_run(const std::vector<RawArgument>& raw) {
  std::vector<std::string> args;
  for (const RawArgument& arg : raw) {
    if (!arg.valid_unicode) return fail("an argument is not valid Unicode: " + arg.text);
    args.push_back(arg.text);
  }
  auto command = parse_command_line(args);
  if (!command) return std::unexpected(std::move(command.error()));
  return run_command(*command);
}

}  // namespace

int setup_main(const std::vector<RawArgument>& args) {
  const Status outcome = parse_and_run(args);
  if (!outcome) platform::write_stderr("vesko-setup: " + outcome.error().render() + "\n");
  if (args.empty()) wait_for_enter();
  return outcome ? 0 : 1;
}

}  // namespace vesko
