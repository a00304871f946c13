// A fresh, empty folder for one test, named after it and this process (so
// two runs of one test binary, from two builds, never share it), in the
// system's temporary folder or in `base`, which is the current folder while
// the object lives and is removed with it.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& suite,
                         const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : previous_(std::filesystem::current_path()),
        path_(base / (suite + "_" + testName() + "." + std::to_string(processId()))) {
    reset();
  }
  ~ScratchFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Empties the folder and makes it current again.
  void reset() {
    std::filesystem::current_path(path_.parent_path());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }

 private:
  // The test's name, a parameterised one's "/" made "_".
  static std::string testName() {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    return name;
  }

  static long processId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
  }

  std::filesystem::path previous_;
  std::filesystem::path path_;
};
