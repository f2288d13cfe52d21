#include "test_support/os_codes.h"

#include "platform/windows_support.h"

namespace vesko::test_support {

const OsCodes& os_codes() {
  static const OsCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS,
                             ERROR_ACCESS_DENIED,  ERROR_NO_DATA,        ERROR_FILE_EXISTS};
  return codes;
}

}  // namespace vesko::test_support
