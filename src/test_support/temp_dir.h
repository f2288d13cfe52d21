#pragma once
// For tests: a fresh folder under the system's temporary folder, removed with
// everything in it when the scope ends.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vesko::test_support {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::string name = "vesko-test-" + std::to_string(random()) + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesko::test_support
