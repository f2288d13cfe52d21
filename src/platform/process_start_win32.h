#pragma once
// Process start as the platform's own Windows code uses it beside the
// children it waits for.

#include <filesystem>
#include <string>

#include "base/setup_error.h"

namespace vesko::platform {

// Starts `program` with the command line exactly as given, in `folder`,
// with our standard input and no output, and forgets it: nothing about the
// child is waited for or learnt.
Status start_detached(const std::filesystem::path& program, std::wstring command_line,
                      const std::filesystem::path& folder);

}  // namespace vesko::platform
