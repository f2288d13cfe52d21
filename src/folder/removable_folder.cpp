#include "folder/removable_folder.h"

#include <algorithm>
#include <string_view>

#include "platform/path_text.h"

namespace vesko {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// cmd.exe cannot stand in a network folder (\\server\share) or a \\?\ path: it
// would fall back to the Windows folder and remove the name there. A POSIX
// shell stands anywhere under '/'; "//" is kept out, as Windows reads it as a
// network folder.
bool is_shell_folder(std::string_view parent) {
  const bool letter = !parent.empty() &&
                      ((parent[0] >= 'a' && parent[0] <= 'z') || (parent[0] >= 'A' && parent[0] <= 'Z'));
  const bool drive_path = letter && parent.size() >= 3 && parent[1] == ':' && is_separator(parent[2]);
  const bool rooted_path = !parent.empty() && parent[0] == '/' && (parent.size() == 1 || !is_separator(parent[1]));
  return drive_path || rooted_path;
}

// What cmd.exe reads inside double quotes: variables (%, and ! with delayed
// expansion on), and control characters, which no shell passes as they are.
bool shell_reads(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '%' || c == '!' || byte < 0x20 || byte == 0x7F;
}

}  // namespace

Result<RemovableFolder> judge_removable_folder(const std::filesystem::path& absolute_folder) {
  const std::string folder_text = platform::path_text(absolute_folder);
  if (folder_text.find('"') != std::string::npos)
    return fail("refusing to remove a folder whose path contains a quote: " + folder_text);
  const std::string name = platform::path_text(absolute_folder.filename());
  if (std::any_of(name.begin(), name.end(), shell_reads))
    return fail("refusing to remove a folder whose name holds %, ! or a control character: " + name);
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
    return fail("refusing to remove a folder with an unusual name: " + name);
  const std::filesystem::path parent = absolute_folder.parent_path();
  const std::string parent_text = platform::path_text(parent);
  if (!is_shell_folder(parent_text)) return fail("refusing to remove a folder outside a drive letter: " + parent_text);
  return RemovableFolder{parent, name};
}

}  // namespace vesko
