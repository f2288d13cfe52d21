#include "test_support/scoped_env.h"

namespace vesko::test_support {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(get_env(name_)) {
  if (value) {
    set_env(name_, native_value(*value));
  } else {
    set_env(name_, std::nullopt);
  }
}

ScopedEnv::ScopedEnv(std::string name, NativeValue value) : name_(std::move(name)), saved_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, saved_); }

}  // namespace vesko::test_support
