#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/descriptor_posix.h"
#include "platform/os_error_posix.h"

extern char** environ;

namespace vesko::platform {

struct Child::Impl {
  pid_t pid = -1;
  Descriptor input;   // our end of the child's standard input
  Descriptor output;  // our end of its standard output
  Descriptor error;   // our end of its standard error
  bool reaped = false;
};

namespace {

struct Pipe {
  Descriptor read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno();
  return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

std::vector<std::string> child_environment(const EnvironmentList& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : overrides) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> start_child(const ChildSpec& spec) {
  auto impl = std::make_unique<Child::Impl>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's ends close here once it has started (or failed to).
  std::vector<Descriptor> child_ends;
  auto cleanup = [&] { posix_spawn_file_actions_destroy(&actions); };

  const std::pair<Stream, int> streams[] = {{spec.in, 0}, {spec.out, 1}, {spec.err, 2}};
  Descriptor* our_ends[] = {&impl->input, &impl->output, &impl->error};
  for (int i = 0; i < 3; ++i) {
    const auto [mode, fd] = streams[i];
    if (mode == Stream::Null) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (mode == Stream::Pipe) {
      auto pipe = make_pipe();
      if (!pipe) {
        cleanup();
        return std::unexpected(std::move(pipe.error()));
      }
      Descriptor& child_end = fd == 0 ? pipe->read : pipe->write;
      posix_spawn_file_actions_adddup2(&actions, child_end.get(), fd);
      *our_ends[i] = std::move(fd == 0 ? pipe->write : pipe->read);
      child_ends.push_back(std::move(child_end));
    }
  }

  std::vector<std::string> argv_text{spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(spec.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&impl->pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  cleanup();
  if (rc != 0) return fail_errno(rc);
  return Child(std::move(impl));
}

Status Child::write_input(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(impl_->input.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

void Child::close_input() { impl_->input.reset(); }

Result<CapturedOutput> Child::read_outputs() {
  CapturedOutput captured;
  struct Source {
    Descriptor* fd;
    std::vector<char>* sink;
  } sources[] = {{&impl_->output, &captured.out}, {&impl_->error, &captured.err}};
  char buffer[16384];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Source* open_sources[2];
    for (Source& s : sources) {
      if (!s.fd->valid()) continue;
      fds[count] = {s.fd->get(), POLLIN, 0};
      open_sources[count++] = &s;
    }
    if (count == 0) return captured;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      if (n == 0) {
        open_sources[i]->fd->reset();
      } else {
        open_sources[i]->sink->insert(open_sources[i]->sink->end(), buffer, buffer + n);
      }
    }
  }
}

Result<int> Child::wait() {
  int status = 0;
  while (::waitpid(impl_->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno();
  }
  impl_->reaped = true;
  return exit_code_of(status);
}

Result<std::optional<int>> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t rc = ::waitpid(impl_->pid, &status, WNOHANG);
    if (rc < 0 && errno != EINTR) return fail_errno();
    if (rc == impl_->pid) {
      impl_->reaped = true;
      return exit_code_of(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<int>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<int> run_child(const ChildSpec& spec) {
  Child child = VESKO_TRY(start_child(spec));
  return child.wait();
}

Result<std::filesystem::path> find_program_on_path(std::string_view file_name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / file_name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(SetupError::from_cause("program not found"));
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace vesko::platform
