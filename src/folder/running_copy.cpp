#include "folder/running_copy.h"

#include "folder/layout.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vesko {

void stop_running_copy(const std::filesystem::path& root) {
  const std::filesystem::path cli = InstallLayout(root).cli_exe();
  if (platform::file_kind(cli) != platform::FileKind::File) return;
  auto child = platform::start_child({.program = cli,
                                      .args = {"stop"},
                                      .env = {},
                                      .in = platform::Stream::Inherit,
                                      .out = platform::Stream::Null,
                                      .err = platform::Stream::Null});
  // Whether it stopped in time or not, the install goes on: each file write
  // still waits out a file in use.
  if (child) (void)child->wait_for(STOP_WAIT_LIMIT);
  platform::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace vesko
