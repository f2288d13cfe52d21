#pragma once
// The owner of one operating-system handle, whatever the system: a Win32
// handle, a search, a WinHTTP or CNG handle, a POSIX descriptor. The traits
// say what a handle is and how it closes; the owner closes it exactly once.

namespace vesko {

// Owns one handle of the kind `Traits` describes: its type (`Value`), the
// value an owner of none holds (`EMPTY`; the null one when the traits name
// none, as 0 is a real POSIX descriptor), which other values stand for none
// (`is_none`), and how one is closed (`close`, true when the system accepted
// it).
template <class Traits>
class OwnedHandle {
 public:
  using Value = typename Traits::Value;

  OwnedHandle() = default;
  explicit OwnedHandle(Value handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~OwnedHandle() { reset(); }

  Value get() const { return handle_; }
  bool valid() const { return handle_ != EMPTY && !Traits::is_none(handle_); }
  Value release() {
    const Value handle = handle_;
    handle_ = EMPTY;
    return handle;
  }
  void reset(Value handle = EMPTY) {
    if (valid()) Traits::close(handle_);
    handle_ = handle;
  }
  // Closes now and reports whether the system accepted the close.
  bool close() {
    const bool ok = !valid() || Traits::close(handle_);
    handle_ = EMPTY;
    return ok;
  }
  // Where a call that opens one writes it (closing any held before).
  Value* out() {
    reset();
    return &handle_;
  }

 private:
  static constexpr Value empty_value() {
    if constexpr (requires { Traits::EMPTY; }) {
      return Traits::EMPTY;
    } else {
      return Value{};
    }
  }
  static constexpr Value EMPTY = empty_value();

  Value handle_ = EMPTY;
};

}  // namespace vesko
