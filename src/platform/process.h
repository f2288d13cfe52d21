#pragma once
// Child processes: started by full path, with inherited, piped or discarded
// standard streams and extra environment variables.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/setup_error.h"

namespace vesko::platform {

enum class Stream { Inherit, Pipe, Null };

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

struct ChildSpec {
  std::filesystem::path program;  // full path
  std::vector<std::string> args;  // without the program's own name
  EnvironmentList env;            // set on top of the inherited environment, in order
  Stream in = Stream::Inherit;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
};

struct CapturedOutput {
  std::vector<char> out;
  std::vector<char> err;
};

class Child {
 public:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // closes every handle still open; never waits or kills

  // Writes every byte to the child's standard input (a Pipe). A write that
  // accepts nothing fails with "failed to write whole buffer".
  Status write_input(std::span<const char> bytes);
  void close_input();
  // Reads standard output and error (both Pipes) together to their ends.
  Result<CapturedOutput> read_outputs();
  // Waits for the exit code; with a limit, nothing when it runs out first.
  Result<int> wait();
  Result<std::optional<int>> wait_for(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<Impl> impl_;
};

Result<Child> start_child(const ChildSpec& spec);

// Starts the child and waits for its exit code.
Result<int> run_child(const ChildSpec& spec);

// Looks a program up in the absolute folders of PATH only: empty and relative
// entries stand for the current folder and are skipped, and the program's own
// folder is never searched. None found: "program not found".
Result<std::filesystem::path> find_program_on_path(std::string_view file_name);

void sleep_for(std::chrono::milliseconds duration);

}  // namespace vesko::platform
