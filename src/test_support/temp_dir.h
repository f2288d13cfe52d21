#pragma once
// For tests: a fresh folder under the user's temporary folder, removed with
// everything in it when the scope ends.

#include <filesystem>

namespace vesko::test_support {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vesko::test_support
