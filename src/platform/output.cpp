#include "platform/output.h"

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "platform/run_log.h"

namespace vesko {

namespace {

void write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  platform::write_stdout(text);
}

}  // namespace

void say(Verbosity verbosity, std::string_view line) {
  // The log keeps what --quiet leaves out.
  platform::log_run_line(line);
  if (verbosity == Verbosity::Normal) write_line(line);
}

void print_line(std::string_view line) {
  platform::log_run_line(line);
  write_line(line);
}

bool wait_for_line(std::function<void()> read_line, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> line_read = done->get_future();
  try {
    std::thread([done, read_line = std::move(read_line)] {
      read_line();
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the system is out of them): nothing to wait for.
    return false;
  }
  return line_read.wait_for(limit) == std::future_status::ready;
}

void wait_for_enter() {
  platform::write_stdout(PROMPT_TEXT);
  platform::flush_stdout();
  wait_for_line(platform::read_line_stdin, PROMPT_LIMIT);
}

}  // namespace vesko
