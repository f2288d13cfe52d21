#include "folder/interrupted_install.h"

#include "platform/files.h"

namespace vesko {

bool interrupted_install_waiting(const InstallLayout& layout) {
  return platform::name_in_use(layout.set_aside_journal());
}

}  // namespace vesko
