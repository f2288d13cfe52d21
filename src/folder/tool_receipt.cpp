#include "folder/tool_receipt.h"

#include <optional>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view KEY = "install-path";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The string that starts at `at` (its opening quote), or nothing.
std::optional<std::string> read_string(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  const char quote = text[at];
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string value;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == quote) return value;
    if (c == '\\' && quote == '"') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return std::nullopt;
      value += text[++i];
      continue;
    }
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> receipt_command_paths(std::string_view receipt) {
  std::vector<std::string> paths;
  for (size_t at = receipt.find(KEY); at != std::string_view::npos; at = receipt.find(KEY, at + KEY.size())) {
    // A key of an inline table: after its opening brace or a comma.
    size_t before = at;
    while (before > 0 && is_blank(receipt[before - 1])) --before;
    if (before == 0 || (receipt[before - 1] != '{' && receipt[before - 1] != ',')) continue;
    size_t i = at + KEY.size();
    while (i < receipt.size() && is_blank(receipt[i])) ++i;
    if (i >= receipt.size() || receipt[i] != '=') continue;
    ++i;
    while (i < receipt.size() && is_blank(receipt[i])) ++i;
    if (auto path = read_string(receipt, i)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<std::filesystem::path> receipt_commands_in(const std::filesystem::path& receipt,
                                                       const std::filesystem::path& bin) {
  std::vector<std::filesystem::path> names;
  auto bytes = platform::read_file(receipt);
  auto bin_final = platform::final_path(bin);
  if (!bytes || !bin_final) return names;
  for (const std::string& text : receipt_command_paths(std::string_view(bytes->data(), bytes->size()))) {
    const std::filesystem::path command = platform::path_from_text(text);
    const std::filesystem::path name = command.filename();
    if (name.empty() || name == platform::path_from_text(".") || name == platform::path_from_text("..")) continue;
    auto folder = platform::final_path(command.parent_path());
    if (folder && folder->native() == bin_final->native()) names.push_back(name);
  }
  return names;
}

}  // namespace vesko
