#include "test_support/scoped_env.h"

#include <cstdlib>

namespace vesko::test_support {

NativeValue native_value(const std::string& utf8) { return NativeValue{utf8}; }

void set_env(const std::string& name, const std::optional<NativeValue>& value) {
  if (value) {
    ::setenv(name.c_str(), value->text.c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<NativeValue> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return NativeValue{value};
}

}  // namespace vesko::test_support
