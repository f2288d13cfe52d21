// The unit tests run as the program's entry point sets the process up: a
// write into a pipe whose reader has ended (a child that exited) fails with
// EPIPE instead of ending the process by SIGPIPE.
#include <csignal>

namespace {

[[maybe_unused]] const bool broken_pipes_fail = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
