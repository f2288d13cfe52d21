#pragma once
// A POSIX file descriptor, owned: closed once, by whoever holds it last.

#include <unistd.h>

#include "base/owned_handle.h"

namespace vesko::platform {

struct DescriptorTraits {
  using Value = int;
  static constexpr int EMPTY = -1;
  static bool is_none(int fd) { return fd < 0; }
  static bool close(int fd) { return ::close(fd) == 0; }
};
using Descriptor = OwnedHandle<DescriptorTraits>;

}  // namespace vesko::platform
