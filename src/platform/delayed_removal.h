#pragma once
// The one step an uninstall leaves to run after it has ended: the removal of
// the folder that still holds its own running file.

#include <filesystem>
#include <string_view>

#include "base/setup_error.h"

namespace vesko::platform {

// How often, and how far apart, the shell tries the pending folder again
// while a program still runs from it: about two minutes, past the closing
// prompt's minute. On Windows a very long folder name allows fewer tries
// (one command line holds them all).
inline constexpr int PENDING_REMOVAL_ATTEMPTS = 40;
inline constexpr int PENDING_REMOVAL_RETRY_SECONDS = 3;

// Leaves a shell behind (System32's cmd.exe, or /bin/sh) that stands in
// `parent` and, about two seconds after it started, deletes the folder
// `folder_name`\`pending_name` with everything in it (again while
// something in it cannot go yet, a program that runs from it and ends
// later: see PENDING_REMOVAL_ATTEMPTS) and then `folder_name`
// itself only if that is empty; nothing about the child is waited for or
// learnt. Every program it runs is named by its absolute system path, so
// nothing in the current folder or on PATH runs. The names go to sh as
// arguments, and on cmd.exe's command line inside double quotes: the caller
// passes no name holding a quote, '%', '!' or a control character.
Status start_delayed_folder_removal(const std::filesystem::path& parent, std::string_view folder_name,
                                    std::string_view pending_name);

}  // namespace vesko::platform
