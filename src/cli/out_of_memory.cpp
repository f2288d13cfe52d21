#include "cli/out_of_memory.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/console.h"
#include "platform/output.h"

namespace vesko {
namespace {

// Freed first, so the line (a UTF-16 copy of it on a Windows console) and the
// prompt can still be allocated.
char* reserve = nullptr;
std::atomic<bool> prompt_on_exit{false};
std::atomic_flag ending = ATOMIC_FLAG_INIT;

void out_of_memory() {
  // One thread reports; any other that runs out meanwhile waits for the end.
  if (ending.test_and_set()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  delete[] reserve;
  reserve = nullptr;
  platform::flush_stdout();
  platform::write_stderr("vesko-setup: out of memory\n");
  if (prompt_on_exit) wait_for_enter();
  // Nothing else runs: no destructors, no handlers that might allocate again.
  std::_Exit(1);
}

}  // namespace

void end_on_out_of_memory(bool prompt) {
  prompt_on_exit = prompt;
  if (reserve == nullptr) reserve = new char[64 * 1024];
  std::set_new_handler(out_of_memory);
}

}  // namespace vesko
