#include "platform/entry.h"

#include <new>
#include <string>

#include "cli/closing_prompt.h"
#include "cli/command.h"
#include "cli/out_of_memory.h"
#include "cli/run_record.h"
#include "platform/console.h"
#include "platform/output.h"
#include "platform/run_log.h"

namespace vesko {
namespace {

Status parse_and_run(const std::vector<RawArgument>& raw, const std::vector<std::string>& texts) {
  std::vector<std::string> args;
  for (const RawArgument& arg : raw) {
    if (!arg.valid_unicode) {
      start_this_runs_log(texts, nullptr);
      return fail("an argument is not valid Unicode: " + arg.text);
    }
    args.push_back(arg.text);
  }
  const Result<Command> command = parse_command_line(args);
  start_this_runs_log(texts, command ? &*command : nullptr);
  return run_command(VESKO_TRY(command));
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
      return parse_and_run(args, texts);
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    }
  }();
  if (!outcome) {
    const std::string line = "vesko-setup: " + outcome.error().render();
    platform::write_stderr(line + "\n");
    platform::log_run_line(line);
  }
  const int status = outcome ? 0 : 1;
  platform::log_run_line("exit status " + std::to_string(status));
  if (prompt) wait_for_enter();
  return status;
}

}  // namespace vesko
