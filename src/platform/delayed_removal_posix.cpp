#include "platform/delayed_removal.h"

#include <fcntl.h>
#include <spawn.h>

#include <string>

#include "platform/os_error_posix.h"

extern char** environ;

namespace vesko::platform {

Status start_delayed_folder_removal(const std::filesystem::path& parent, std::string_view folder_name,
                                    std::string_view pending_name) {
  // The names travel as arguments, never inside the shell's text; every
  // program is named by its absolute path, so no PATH entry can stand in.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, parent.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A pending folder that stays (a file another user's program holds) is
  // tried again while it is there.
  std::string program = "/bin/sh", dash_c = "-c",
              script = "/bin/sleep 2; /bin/rm -rf -- \"$1/$2\"; i=0; while [ -e \"$1/$2\" ] && [ $i -lt " +
                       std::to_string(PENDING_REMOVAL_ATTEMPTS) + " ]; do /bin/sleep " +
                       std::to_string(PENDING_REMOVAL_RETRY_SECONDS) +
                       "; /bin/rm -rf -- \"$1/$2\"; i=$((i+1)); done; exec /bin/rmdir -- \"$1\"",
              name0 = "sh", name(folder_name), pending(pending_name);
  char* argv[] = {program.data(), dash_c.data(), script.data(), name0.data(), name.data(), pending.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail_errno(rc);
  return {};
}

}  // namespace vesko::platform
