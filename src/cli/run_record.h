#pragma once
// What the run's log opens with: when, what was asked, which release asked
// it and the folder it acts on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace vesko {

// "2026-12-18T05:41:53Z vesko-setup 0.1.0: update --url https://***@host/x
// (folder C:\...)": each word with its credentials hidden, the folder part
// only where one is given.
std::string run_header(std::chrono::system_clock::time_point when, const std::vector<std::string>& words,
                       std::string_view version, const std::optional<std::filesystem::path>& folder);

// Starts this run's log in the user's temporary folder (nothing where the
// system names none) with the header for these words and the folder that
// the parsed command acts on (none when it did not parse), as far as it can
// be told before it runs.
void start_this_runs_log(const std::vector<std::string>& words, const Command* command);

}  // namespace vesko
