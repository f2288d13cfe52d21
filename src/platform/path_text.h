#pragma once
// Paths as text. Text is UTF-8 everywhere above the platform layer; paths are
// std::filesystem::path (UTF-16 on Windows).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::platform {

// The path as UTF-8; a code unit with no text form (a lone UTF-16 surrogate,
// or invalid UTF-8 in a POSIX name) becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path as UTF-8, or nothing when it has no exact text form.
std::optional<std::string> path_text_exact(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace vesko::platform
