#include "test_support/os_codes.h"

#include <cerrno>

namespace vesko::test_support {

const OsCodes& os_codes() {
  static const OsCodes codes{ENOENT, ENOENT, ENOTDIR, EISDIR, EPIPE, EEXIST};
  return codes;
}

}  // namespace vesko::test_support
