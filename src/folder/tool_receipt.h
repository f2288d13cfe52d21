#pragma once
// What uv records of a tool it installed: its receipt, uv-receipt.toml in the
// tool's environment, lists the commands it wrote (each entry point's name
// and `install-path`). The uninstall removes from `bin` those and nothing
// else, and an install that replaces `bin` keeps everything else.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

inline constexpr std::string_view TOOL_RECEIPT_NAME = "uv-receipt.toml";
// The name of the search tool, as uv names its environment and receipt.
inline constexpr std::string_view SEARCH_TOOL_NAME = "vesko-search";

// The `install-path` strings of the receipt's entry points, in order, as uv
// writes them: keys of inline tables (`{ name = "x", install-path = "..." }`),
// with a TOML basic or literal string on the same line. A string with an
// escape other than \\ and \" is passed over, as is anything else in the text.
std::vector<std::string> receipt_command_paths(std::string_view receipt);

// The file names of the commands the receipt file lists directly in `bin`
// (compared by final path, so any spelling of the folder counts); any other
// path in it is none of ours. Nothing where either cannot be read.
std::vector<std::filesystem::path> receipt_commands_in(const std::filesystem::path& receipt,
                                                       const std::filesystem::path& bin);

}  // namespace vesko
