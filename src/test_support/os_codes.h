#pragma once
// For the platform layer's contract tests: the code each system reports for
// the same failure, so that one table of cases runs on both.

namespace vesko::test_support {

struct OsCodes {
  int file_not_found;         // a missing file opened, removed or resolved
  int path_not_found;         // a file in a missing folder
  int file_in_the_way;        // a folder made where a file is
  int folder_opened_as_file;  // a folder opened for writing as a file
};

const OsCodes& os_codes();

}  // namespace vesko::test_support
