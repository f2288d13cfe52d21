#pragma once
// Which folders the delayed removal can take. A shell stands in the folder's
// parent after the uninstaller has ended and removes the folder by its name:
// on Windows cmd.exe, which reads the name inside double quotes, where it
// still expands %...% (and !...! where delayed expansion is on) and where a
// double quote ends the quoting; elsewhere sh, which gets the name as an
// argument. The same rule keeps an install out of a folder its own uninstall
// could not remove.

#include <filesystem>
#include <string>

#include "base/setup_error.h"

namespace vesko {

struct RemovableFolder {
  std::filesystem::path parent;  // where the shell starts
  std::string name;              // the folder's name inside it, as its text
};

// Splits an absolute folder into its parent and name, or refuses it: a
// double quote anywhere in its text; a name that holds '%', '!' or a control
// character; a name that is empty, "." or "..", or ends in a dot or blank
// (Windows drops those, so the shell would name another folder); a parent
// that is neither a drive-letter path ("C:\...") nor rooted at a single '/'.
// Pure: the text alone decides, on every system alike.
Result<RemovableFolder> judge_removable_folder(const std::filesystem::path& absolute_folder);

}  // namespace vesko
