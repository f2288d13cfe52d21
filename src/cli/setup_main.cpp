#include "platform/entry.h"

#include <new>

#include "cli/closing_prompt.h"
#include "cli/command.h"
#include "cli/out_of_memory.h"
#include "platform/console.h"
#include "platform/output.h"

namespace vesko {
namespace {

Status parse_and_run(const std::vector<RawArgument>& raw) {
  std::vector<std::string> args;
  for (const RawArgument& arg : raw) {
    if (!arg.valid_unicode) return fail("an argument is not valid Unicode: " + arg.text);
    args.push_back(arg.text);
  }
  return run_command(VESKO_TRY(parse_command_line(args)));
}

}  // namespace

int setup_main(const std::vector<RawArgument>& args) {
  std::vector<std::string> texts;
  for (const RawArgument& arg : args) texts.push_back(arg.text);
  // Asked before any child shares the console.
  const bool prompt = ends_with_prompt(texts, current_console_facts());
  end_on_out_of_memory(prompt);
  // With the handler above, `new` ends the program itself; what is left is a
  // bad_alloc thrown as such (an impossible array length).
  const Status outcome = [&]() -> Status {
    try {
      return parse_and_run(args);
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    }
  }();
  if (!outcome) platform::write_stderr("vesko-setup: " + outcome.error().render() + "\n");
  if (prompt) wait_for_enter();
  return outcome ? 0 : 1;
}

}  // namespace vesko
