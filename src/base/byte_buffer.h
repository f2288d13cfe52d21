#pragma once
// A byte buffer that grows without zeroing its new bytes: the large buffers of
// this program (payload entries, the installer's own file) are filled at once
// by a decompressor or a file read, and zeroing ~125 MB first only costs time.

#include <memory>
#include <utility>
#include <vector>

namespace vesko {

template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<char, UninitializedAllocator<char>>;

}  // namespace vesko
