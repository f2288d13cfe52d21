#pragma once
// For tests: sets or removes an environment variable of this process and puts
// the old value back, exactly as it was, when the scope ends.

#include <filesystem>
#include <optional>
#include <string>

namespace vesko::test_support {

// A value in the platform's own form (UTF-16 on Windows), for values that
// have no text form.
struct NativeValue {
  std::filesystem::path::string_type text;
};

NativeValue native_value(const std::string& utf8);
std::optional<NativeValue> get_env(const std::string& name);
void set_env(const std::string& name, const std::optional<NativeValue>& value);

class ScopedEnv {
 public:
  // A value as UTF-8 text; nothing removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(std::string name, NativeValue value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<NativeValue> saved_;
};

}  // namespace vesko::test_support
