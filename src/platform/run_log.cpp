#include "platform/run_log.h"

#include <optional>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko::platform {
namespace {

struct RunLog {
  std::filesystem::path file;
  LogFilter filter;
};

std::optional<RunLog>& current_log() {
  static std::optional<RunLog> log;
  return log;
}

void append_line(const RunLog& log, std::string_view line) {
  std::string text = log.filter(line);
  text += '\n';
  (void)append_to_file(log.file, text);  // best-effort: the run goes on without it
}

}  // namespace

void rotate_run_log(const std::filesystem::path& folder, std::uintmax_t limit) {
  const std::filesystem::path log = folder / path_from_text(RUN_LOG_NAME);
  // Only a plain file is measured: opening a pipe left at the name would wait.
  if (file_kind(log) != FileKind::File) return;
  {
    // std::filesystem::file_size would bring the library's file operations
    // and file streams into the program; the open file answers as well.
    const Result<InputFile> file = InputFile::open(log);
    if (!file) return;
    const Result<uint64_t> size = file->size();
    if (!size || *size < limit) return;
  }  // closed before the rename
  (void)replace_file(log, folder / path_from_text(OLDER_RUN_LOG_NAME));
}

void start_run_log(const std::filesystem::path& folder, LogFilter filter, std::string_view header) {
  rotate_run_log(folder, RUN_LOG_ROTATE_SIZE);
  current_log() = RunLog{folder / path_from_text(RUN_LOG_NAME), filter};
  append_line(*current_log(), header);
}

void end_run_log() { current_log().reset(); }

void log_run_line(std::string_view text) {
  const std::optional<RunLog>& log = current_log();
  if (!log) return;
  // One write for all the lines, so another run's lines never fall between.
  std::string indented;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) {
      if (!indented.empty()) indented += '\n';
      indented += "  ";
      indented += line;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (!indented.empty()) append_line(*log, indented);
}

}  // namespace vesko::platform
