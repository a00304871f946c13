#include "app/launcher.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <system_error>
#include <vector>

#include "app/launcher_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "config/configuration.h"
#include "files/file.h"
#include "files/folder.h"
#include "files/folder_lock.h"
#include "files/replace.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// What the example holds: the two configuration files and the demo image.
constexpr std::array<const char*, 3> kExampleFiles = {kFirmwareTypesFile, kPoolSizesFile,
                                                      "demo.nb0"};

// Copies `from` to the new file `to` and flushes it.
files::Status copyFile(const fs::path& from, const fs::path& to, fs::path& where) {
  files::InputFile input;
  where = from;
  if (files::Status s = input.open(from); !s) return s;
  files::OutputFile output;
  where = to;
  if (files::Status s = output.createFresh(to, 0644); !s) return s;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    std::size_t got = 0;
    where = from;
    if (files::Status s = input.read(buffer.data(), buffer.size(), got); !s) return s;
    if (got == 0) break;
    where = to;
    if (files::Status s = output.write(buffer.data(), got); !s) return s;
  }
  where = to;
  if (files::Status s = output.sync(); !s) return s;
  return output.close();
}

// A name beside `copy` that no other launcher picks at the same time.
fs::path stagingNameFor(const fs::path& copy) {
  std::random_device random;
  const std::uint32_t tag = random();
  const std::string tail = ".new-" + hexDigits(tag, 8);
  fs::path name(".");
  name += copy.filename();
  name += tail;
  return copy.parent_path() / name;
}

// Removes what a failed copy left of the staging folder.
void removeStaging(const fs::path& staging) {
  for (const char* name : kExampleFiles) (void)files::removeFile(staging / name);
  (void)files::removeFolder(staging);
}

// Whether `name` is a staging name of `copy`'s: ".<copy>.new-" and eight
// hexadecimal digits.
bool isStagingName(const std::string& name, const fs::path& copy) {
  std::string prefix(1, '.');
  prefix += copy.filename().string();
  prefix += ".new-";
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The staging folders that starts killed while copying left beside `copy`.
// A start holds its staging folder from before its first file until the
// folder has its name, so one that can be claimed has no start left to
// finish it, however recently it changed. Where the file system cannot
// lock, a killed start cannot be told from a running one, and every
// staging folder is left.
void removeLeftovers(const fs::path& copy) {
  std::error_code ec;
  for (fs::directory_iterator it(copy.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path staging = it->path();
    if (!isStagingName(staging.filename().string(), copy)) continue;
    files::FolderClaims claim;
    if (claim.claim(staging) && claim.holds(staging)) removeStaging(staging);
  }
}

// Makes a staging folder beside `copy` and claims it before anything goes
// into it. Another start may find it between the two and take it for a
// leftover: then it holds the folder and removes it, and a new name is
// tried.
files::Status makeHeldStaging(const fs::path& copy, files::FolderClaims& holding,
                              fs::path& staging) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    staging = stagingNameFor(copy);
    bool existed = false;
    if (files::Status s = files::makeFolder(staging, existed); !s) return s;
    if (existed || !holding.claim(staging)) continue;
    if (holding.holds(staging)) return files::Status::success();
    // Not locked: either this file system has no locks, or the folder is
    // gone already, removed by the start that claimed it first.
    std::error_code ec;
    if (fs::is_directory(staging, ec)) return files::Status::success();
  }
  return files::Status::failure(FileError::AlreadyExists);
}

}  // namespace

std::string folderOfFile(const std::string& file) {
  std::size_t slash = file.size();
  while (slash > 0 && !isPathSeparator(file[slash - 1])) --slash;
  if (slash == 0) return ".";
  // The root, or on Windows a drive's root ("C:\"), keeps its separator.
  if (slash == 1 || isDriveRoot(file, slash - 1)) return file.substr(0, slash);
  return file.substr(0, slash - 1);
}

fs::path userDataFolder(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && *xdgDataHome && fs::path(xdgDataHome).is_absolute()) return xdgDataHome;
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share";
  return {};
}

std::optional<std::string> enterStartFolder(const std::optional<std::string>& image,
                                            const fs::path& example, const fs::path& ownCopy,
                                            const std::string& homeVariable) {
  if (image) {
    const std::string folder = folderOfFile(*image);
    if (files::Status s = files::changeFolder(pathFromText(folder)); !s)
      return text::launchFolderFailed(folder, s.failure());
    // The tool's own box would not say which folder it looked in.
    if (!holdsConfiguration(".")) return text::noConfigurationIn(folder);
    return std::nullopt;
  }
  if (holdsConfiguration(".")) return std::nullopt;
  if (ownCopy.empty()) return text::noHomeFor(homeVariable);
  fs::path where;
  files::Status s = makeOwnCopy(example, ownCopy, where);
  if (s) s = files::changeFolder(ownCopy);
  if (!s)
    return text::exampleCopyFailed(textFromPath(ownCopy),
                                   textFromPath(where.empty() ? ownCopy : where), s.failure());
  if (!holdsConfiguration(".")) return text::exampleWithoutConfiguration(textFromPath(ownCopy));
  return std::nullopt;
}

files::Status makeOwnCopy(const fs::path& example, const fs::path& copy, fs::path& where) {
  std::error_code ec;
  if (fs::is_directory(copy, ec)) return files::Status::success();
  // A file, or a link that leads nowhere: the user's, never replaced.
  if (fs::exists(fs::symlink_status(copy, ec))) {
    where = copy;
    return files::Status::failure(FileError::AlreadyExists);
  }

  // The folders above the copy, from the top: those that are there already
  // stay as they are.
  fs::path above;
  for (const fs::path& part : copy.parent_path()) {
    above /= part;
    if (above == above.root_path()) continue;
    bool existed = false;
    where = above;
    if (files::Status s = files::makeFolder(above, existed); !s) return s;
  }

  removeLeftovers(copy);
  // Held while it is filled: a start beside this one leaves it alone.
  files::FolderClaims holding;
  fs::path staging;
  where = copy.parent_path();
  if (files::Status s = makeHeldStaging(copy, holding, staging); !s) return s;
  for (const char* name : kExampleFiles) {
    if (files::Status s = copyFile(example / name, staging / name, where); !s) {
      removeStaging(staging);
      return s;
    }
  }
  where = staging;
  if (files::Status s = files::syncFolder(staging); !s) {
    removeStaging(staging);
    return s;
  }
  where = copy;
  files::Status renamed = files::renameFolder(staging, copy);
  if (!renamed) {
    removeStaging(staging);
    // Another start made it meanwhile: that one is the user's copy.
    if (renamed.failure().kind == FileError::AlreadyExists && fs::is_directory(copy, ec))
      return files::Status::success();
    return renamed;
  }
  where = copy.parent_path();
  return files::syncFolder(copy.parent_path());
}

}  // namespace launcher
