#pragma once
// For tests: sets or removes an environment variable of this process and puts
// the old value back when the scope ends.

#include <optional>
#include <string>

namespace vesko::platform {

void set_env_for_test(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> get_env_for_test(const std::string& name);

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), saved_(get_env_for_test(name_)) {
    set_env_for_test(name_, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ~ScopedEnv() { set_env_for_test(name_, saved_); }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vesko::platform
