#include "cli/run_record.h"

#include <cstdio>

#include "base/build_info.h"
#include "base/url.h"
#include "folder/install_folder.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/run_log.h"

namespace vesko {
namespace {

std::string utc_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(when - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<std::filesystem::path> folder_of(const Command& command) {
  const FolderInputs inputs = FolderInputs::of_this_process();
  if (const auto* install = std::get_if<InstallCommand>(&command)) {
    if (install->options.dest) return install->options.dest;
    if (inputs.default_root) return *inputs.default_root;
    return std::nullopt;
  }
  if (!std::holds_alternative<UpdateCommand>(command) && !std::holds_alternative<UninstallCommand>(command))
    return std::nullopt;
  if (auto folder = InstallFolder::of_running_copy(inputs)) return folder->root();
  return std::nullopt;
}

}  // namespace

std::string run_header(std::chrono::system_clock::time_point when, const std::vector<std::string>& words,
                       std::string_view version, const std::optional<std::filesystem::path>& folder) {
  std::string header = utc_time(when) + " vesko-setup " + std::string(version) + ":";
  for (const std::string& word : words) header += " " + without_credentials(word);
  if (folder) header += " (folder " + platform::path_text(*folder) + ")";
  return header;
}

void start_this_runs_log(const std::vector<std::string>& words, const Command* command) {
  const Result<std::filesystem::path> temp = platform::temp_directory();
  if (!temp) return;
  const std::optional<std::filesystem::path> folder = command ? folder_of(*command) : std::nullopt;
  platform::start_run_log(*temp, without_credentials_in_words,
                          run_header(std::chrono::system_clock::now(), words, SETUP_VERSION, folder));
}

}  // namespace vesko
