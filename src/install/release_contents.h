#pragma once
// What a release must carry for an install to go ahead, judged from the
// payload's names before anything in the folder moves: the programs at the
// top and one wheel of each of vesko's two packages, the one uv is given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/setup_error.h"

namespace vesko {

// Whether a file name follows the wheel naming convention,
// {dist}-{version}(-{build})?-{python}-{abi}-{platform}.whl, with a build
// tag that starts with a digit.
bool is_wheel_file_name(std::string_view file_name);

// Whether a file in `wheels` is one of the package's: its name begins with
// `prefix` and ends with ".whl", byte for byte.
bool is_wheel_of(std::string_view file_name, std::string_view prefix);

// The payload name ("wheels/...") of the wheel the install gives uv for
// `prefix`: of the package's wheels directly in `wheels`, the greatest name
// in byte order (not by version), as find_wheel picks it from the folder.
std::optional<std::string_view> chosen_wheel(const std::vector<std::string>& names, std::string_view prefix);

// Refuses a release that lacks what an install needs, before anything
// moves: the four programs and files at the top ("the installer carries no
// vesko.exe"), and a wheel of each of the two packages under wheels/ ("the
// installer carries no vesko_search- wheel") whose chosen one has a valid
// wheel file name ("the installer carries a wheel with an invalid name:
// ..."). Several wheels of one package are no fault here: the greatest wins.
Status check_release_entries(const std::vector<std::string>& names);

}  // namespace vesko
