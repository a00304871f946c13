// The calls by which a Patch looks at names and moves files between them
// (files/file.h, files/replace.h): the system's own, or a test's that wraps
// them to change the files or fail a call on cue, as another program or a
// failing disk would, in both builds alike.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "files/file.h"
#include "files/replace.h"

class ReplaceFiles {
 public:
  virtual ~ReplaceFiles() = default;

  virtual fileio::Status lookUp(const std::filesystem::path& path,
                                std::optional<fileio::FileId>& out) {
    return fileio::lookUp(path, out);
  }
  virtual fileio::Status stampOf(const std::filesystem::path& path, fileio::FileStamp& out) {
    return fileio::stampOf(path, out);
  }
  virtual fileio::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return fileio::exchangeFiles(a, b);
  }
  virtual fileio::Status replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                 bool& mustStage, const std::function<fileio::Status()>& check) {
    return fileio::replaceFile(from, to, mustStage, check);
  }
  virtual fileio::Status renameHeld(const std::filesystem::path& from,
                                    const std::filesystem::path& to, fileio::InputFile& renamed) {
    return fileio::renameHeld(from, to, renamed);
  }
  virtual fileio::Status remove(const std::filesystem::path& path) {
    return fileio::removeFile(path);
  }
  virtual fileio::Status syncFolder(const std::filesystem::path& folder) {
    return fileio::syncFolder(folder);
  }

  // The system's own.
  static ReplaceFiles& system() {
    static ReplaceFiles files;
    return files;
  }
};
