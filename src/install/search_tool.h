#pragma once
// Has uv install the search tool vesko-search from the carried wheels into a
// private tool environment inside the install folder.

#include <filesystem>
#include <string_view>

#include "base/setup_error.h"
#include "folder/layout.h"
#include "platform/output.h"
#include "platform/process.h"

namespace vesko {

inline constexpr std::string_view SEARCH_TOOL_PYTHON = "3.13";

// The full path of the wheel in `root`'s wheels folder whose name begins with
// `prefix` and ends with ".whl" (bytewise); the greatest such name wins.
Result<std::filesystem::path> find_wheel(const std::filesystem::path& root, std::string_view prefix);

// The uv child for the two wheels, as it is started.
platform::ChildSpec uv_child(const std::filesystem::path& root, const std::filesystem::path& search_wheel,
                             const std::filesystem::path& plugin_wheel, Verbosity verbosity);

Status setup_search_tool(const std::filesystem::path& root, Verbosity verbosity);

}  // namespace vesko
