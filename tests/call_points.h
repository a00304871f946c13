// Every call on files a Patch makes, each one a point at which another
// program may act: a wrapper of ReplaceFiles, and of the copy engine's
// CopyFiles it hands out, that passes each call on to `inner` and first
// tells `before` which call it is and how many of that call came before it
// ("readImage", 2: the third read of the image). Calls are told by name and
// number within their name, so that a point is the same from run to run
// although the copy's reading and writing threads interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "image/copy_files.h"
#include "image/replace_files.h"

// The label in `call` is the method's name, with a word or two added where overloads would share
// it: closing an InputFile is "close", closing an OutputFile "close written". A test that waits
// for a point has to use the label exactly as the wrapper passes it to point().
struct CallPoint {
  std::string call;
  int nth = 0;

  // Compares the label's text and the number, so a hook can pick its moment with `here ==
  // CallPoint{"sync", 1}`, which holds at the second sync and at no other call.
  bool operator==(const CallPoint&) const = default;
};

// Each override announces its point first and then forwards the arguments and the result
// unchanged, so the hook sees the files as they are just before the call. Calls that `inner` makes
// on itself do not come through here and are not points. A new override must keep this order and
// take a label that no other overload uses, or their numbers would run together.
class CallPoints : public ReplaceFiles {
 public:
  // Only a reference is kept, so `inner` must outlive this wrapper and the copy wrappers it hands
  // out.
  explicit CallPoints(ReplaceFiles& inner = ReplaceFiles::system()) : inner_(inner) {}

  // Run before each call, on the thread that makes it, with no lock held.
  std::function<void(const CallPoint&)> before;

  // Every point met so far, in the order met.
  std::vector<CallPoint> met() const {
    // The copy is made under the lock, so the caller may walk the result while other threads go on
    // adding points.
    std::lock_guard<std::mutex> lock(mutex_);
    return met_;
  }

  // Numbering and recording happen under one lock, so for any one label the numbers in met_ rise
  // in order whichever threads make the calls. The hook gets a local copy after the lock is
  // released: it may call met(), or make calls through this wrapper, without a deadlock on the
  // non-recursive mutex. Such calls are points too and run the hook again, so a hook that makes
  // them must stop itself.
  void point(const char* call) {
    CallPoint here;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A label met for the first time starts at zero in the map, and the post-increment hands out
      // the old count: the first "sync" gets 0, the next gets 1.
      here = {call, counts_[call]++};
      met_.push_back(here);
    }
    // An empty std::function would throw when called, hence the test. `before` is read without the
    // lock, so it has to be set before other threads start making calls. If the hook throws, the
    // point stays recorded but the call does not reach inner_.
    if (before) before(here);
  }

  bool openFilesMayBeReplaced() override {
    point("openFilesMayBeReplaced");
    return inner_.openFilesMayBeReplaced();
  }
  bool mayRenameBetween(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
    point("mayRenameBetween");
    return inner_.mayRenameBetween(from, to);
  }
  bool claim(files::FolderClaims& claims, const std::filesystem::path& folder) override {
    point("claim");
    return inner_.claim(claims, folder);
  }
  bool holds(const files::FolderClaims& claims, const std::filesystem::path& folder) override {
    point("holds");
    return inner_.holds(claims, folder);
  }
  files::LeaseTaken lease(files::ReadLease& lease, const files::InputFile& image,
                          std::function<void()> onBreak) override {
    // Only the taking of the lease is a point. The callback is handed on as it is, so its later
    // run is not announced.
    point("lease");
    return inner_.lease(lease, image, std::move(onBreak));
  }
  files::Status createFresh(files::OutputFile& out, const std::filesystem::path& path,
                            std::uint32_t posixMode) override {
    point("createFresh");
    return inner_.createFresh(out, path, posixMode);
  }
  files::Status createNew(files::OutputFile& out, const std::filesystem::path& path,
                          std::uint32_t posixMode) override {
    point("createNew");
    return inner_.createNew(out, path, posixMode);
  }
  files::Status sync(files::OutputFile& out) override {
    point("sync");
    return inner_.sync(out);
  }
  files::Status copyAttributes(files::OutputFile& out,
                               const files::FileAttributes& replaced) override {
    point("copyAttributes");
    return inner_.copyAttributes(out, replaced);
  }
  std::unique_ptr<CopyFiles> copyFiles(files::InputFile& image, files::OutputFile& copy) override;
  files::Status lookUp(const std::filesystem::path& path,
                       std::optional<files::FileId>& out) override {
    point("lookUp");
    return inner_.lookUp(path, out);
  }
  // The three stampOf overloads count apart: by path, by a file held for reading, and by a file
  // being written. An added stamp of a held file therefore leaves the numbers of the stamps by
  // path as they were.
  files::Status stampOf(const std::filesystem::path& path, files::FileStamp& out) override {
    point("stampOf name");
    return inner_.stampOf(path, out);
  }
  files::Status stampOf(const files::InputFile& file, files::FileStamp& out) override {
    point("stampOf held");
    return inner_.stampOf(file, out);
  }
  files::Status stampOf(const files::OutputFile& file, files::FileStamp& out) override {
    point("stampOf written");
    return inner_.stampOf(file, out);
  }
  files::Status open(files::InputFile& file, const std::filesystem::path& path) override {
    point("open");
    return inner_.open(file, path);
  }
  files::Status readAt(files::InputFile& file, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t size, std::size_t& got) override {
    point("readAt");
    return inner_.readAt(file, offset, buffer, size, got);
  }
  files::Status size(const files::InputFile& file, std::uint64_t& out) override {
    point("size");
    return inner_.size(file, out);
  }
  files::Status attributes(const files::InputFile& file, files::FileAttributes& out) override {
    point("attributes");
    return inner_.attributes(file, out);
  }
  void close(files::InputFile& file) override {
    point("close");
    inner_.close(file);
  }
  // The point marks the request. Whatever inner_ does later to carry it out is not announced.
  void closeLater(files::InputFile& file) override {
    point("closeLater");
    inner_.closeLater(file);
  }
  void closeLater(files::OutputFile& out) override {
    point("closeLater written");
    inner_.closeLater(out);
  }
  files::Status openSameFile(files::InputFile& file, const files::OutputFile& written) override {
    point("openSameFile");
    return inner_.openSameFile(file, written);
  }
  files::Status watchSameFile(files::InputFile& file, const files::OutputFile& written) override {
    point("watchSameFile");
    return inner_.watchSameFile(file, written);
  }
  std::filesystem::path resolve(const std::filesystem::path& path, std::error_code& ec) override {
    point("resolve");
    return inner_.resolve(path, ec);
  }
  std::optional<files::FileId> entryId(const std::filesystem::path& path) override {
    point("entryId");
    return inner_.entryId(path);
  }
  bool isFolder(const std::filesystem::path& path) override {
    point("isFolder");
    return inner_.isFolder(path);
  }
  bool isLink(const std::filesystem::path& path) override {
    point("isLink");
    return inner_.isLink(path);
  }
  std::filesystem::path resolveAsFarAsThere(const std::filesystem::path& path,
                                            std::error_code& ec) override {
    point("resolveAsFarAsThere");
    return inner_.resolveAsFarAsThere(path, ec);
  }
  bool isRegularFile(const std::filesystem::path& path) override {
    point("isRegularFile");
    return inner_.isRegularFile(path);
  }
  bool isReadOnlyForUser(const std::filesystem::path& path) override {
    point("isReadOnlyForUser");
    return inner_.isReadOnlyForUser(path);
  }
  files::Status creatableIn(const std::filesystem::path& folder) override {
    point("creatableIn");
    return inner_.creatableIn(folder);
  }
  std::optional<std::filesystem::path> stickyFolderKeeping(
      const std::filesystem::path& path) override {
    point("stickyFolderKeeping");
    return inner_.stickyFolderKeeping(path);
  }
  // The hook is told the label and the number but not the two paths, so a test that wants one
  // particular exchange must find it by its number.
  files::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    point("exchange");
    return inner_.exchange(a, b);
  }
  files::Status replace(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool& mustStage) override {
    // mustStage goes to inner_ by reference, so the caller gets what inner_ put there; the hook
    // has run by then and cannot see it.
    point("replace");
    return inner_.replace(from, to, mustStage);
  }
  void pauseBeforeRetry() override {
    point("pauseBeforeRetry");
    // The hook runs before inner_'s pause, so a change it makes is in place for the whole of the
    // pause.
    inner_.pauseBeforeRetry();
  }
  files::Status renameHeld(const std::filesystem::path& from, const files::InputFile& copy,
                           const std::filesystem::path& to, files::InputFile& renamed) override {
    point("renameHeld");
    return inner_.renameHeld(from, copy, to, renamed);
  }
  files::Status openForDelete(const std::filesystem::path& path) override {
    point("openForDelete");
    return inner_.openForDelete(path);
  }
  files::Status openToReplace(const std::filesystem::path& path) override {
    point("openToReplace");
    return inner_.openToReplace(path);
  }
  bool rightsAllowRemoving(const std::filesystem::path& path) override {
    point("rightsAllowRemoving");
    return inner_.rightsAllowRemoving(path);
  }
  files::Status write(files::OutputFile& out, const std::uint8_t* data, std::size_t size) override {
    point("write");
    return inner_.write(out, data, size);
  }
  files::Status copyOwner(files::OutputFile& out, const files::FileAttributes& from) override {
    point("copyOwner");
    return inner_.copyOwner(out, from);
  }
  files::Status close(files::OutputFile& out) override {
    point("close written");
    return inner_.close(out);
  }
  // Takes its own label, so opening a folder does not shift the numbers of "open", which counts
  // InputFiles alone.
  files::Status open(files::OpenFolder& folder, const std::filesystem::path& path) override {
    point("open folder");
    return inner_.open(folder, path);
  }
  files::Status identity(const files::OpenFolder& folder, files::FileId& out) override {
    point("identity");
    return inner_.identity(folder, out);
  }
  // Counted apart from "lookUp", which is for whole paths; here the name is looked up within a
  // folder that is already open.
  files::Status lookUp(const files::OpenFolder& folder, const std::filesystem::path& name,
                       std::optional<files::FileId>& out) override {
    point("lookUp in folder");
    return inner_.lookUp(folder, name, out);
  }
  files::Status remove(const files::OpenFolder& folder,
                       const std::filesystem::path& name) override {
    point("remove in folder");
    return inner_.remove(folder, name);
  }
  files::Status remove(const std::filesystem::path& path) override {
    point("remove");
    return inner_.remove(path);
  }
  files::Status syncFolder(const std::filesystem::path& folder) override {
    point("syncFolder");
    return inner_.syncFolder(folder);
  }

 private:
  ReplaceFiles& inner_;
  // Guards counts_ and met_, but not `before`. It is mutable so that met() can lock it although it
  // is const.
  mutable std::mutex mutex_;
  // The number the next call with each label will get. The key is a std::string, not the pointer,
  // so equal labels share one count wherever their literals are stored.
  std::map<std::string, int> counts_;
  // Grows for as long as the object lives and is not cleared, nor are the counts, so each run that
  // is to be compared with another needs a CallPoints of its own.
  std::vector<CallPoint> met_;
};

// The copy engine's calls, each a point of `points`.
class CopyCallPoints : public CopyFiles {
 public:
  // The base class gets the same image and copy that `inner` was made for. `inner` becomes this
  // object's own, while `points` is only referred to and must live longer.
  CopyCallPoints(CallPoints& points, std::unique_ptr<CopyFiles> inner, files::InputFile& image,
                 files::OutputFile& copy)
      : CopyFiles(image, copy), points_(points), inner_(std::move(inner)) {}

  files::Status imageSize(std::uint64_t& out) override {
    points_.point("imageSize");
    return inner_->imageSize(out);
  }
  files::Status readImage(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) override {
    // May be reached from a copy thread; point() does its own locking, and the hook then runs on
    // that same thread, holding up this read but not the other threads.
    points_.point("readImage");
    return inner_->readImage(offset, buffer, size, got);
  }
  void expectSequentialRead() override {
    points_.point("expectSequentialRead");
    inner_->expectSequentialRead();
  }
  files::Status imageData(std::uint64_t length, std::vector<files::ByteRange>& out) override {
    points_.point("imageData");
    return inner_->imageData(length, out);
  }
  files::Status copyData(std::uint64_t length, std::vector<files::ByteRange>& out) override {
    points_.point("copyData");
    return inner_->copyData(length, out);
  }
  files::Status setCopyLength(std::uint64_t length) override {
    points_.point("setCopyLength");
    return inner_->setCopyLength(length);
  }
  files::Status copySize(std::uint64_t& out) override {
    points_.point("copySize");
    return inner_->copySize(out);
  }
  files::Status readCopy(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got) override {
    points_.point("readCopy");
    return inner_->readCopy(offset, buffer, size, got);
  }
  files::Status writeCopy(std::uint64_t offset, const std::uint8_t* buffer,
                          std::size_t size) override {
    points_.point("writeCopy");
    return inner_->writeCopy(offset, buffer, size);
  }
  files::Status emptyCopy() override {
    points_.point("emptyCopy");
    return inner_->emptyCopy();
  }
  files::Status clone() override {
    points_.point("clone");
    return inner_->clone();
  }
  files::Status imageExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    points_.point("imageExtents");
    return inner_->imageExtents(length, out);
  }
  files::Status copyExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    points_.point("copyExtents");
    return inner_->copyExtents(length, out);
  }
  // The one call passed on without a point, so starting a thread neither appears in met() nor runs
  // the hook. Calls that `body` makes through this wrapper are still points, met on the new
  // thread.
  std::thread startThread(std::function<void()> body) override {
    return inner_->startThread(std::move(body));
  }

 private:
  // Labels and counts belong to the CallPoints, so numbering runs on from one copy to the next:
  // after a copy with three reads, the first read of the next copy is "readImage" number 3, not 0.
  CallPoints& points_;
  std::unique_ptr<CopyFiles> inner_;
};

// Defined down here because it needs the whole of CopyCallPoints, and inline because several
// sources may include the header. The point comes before inner_ makes its own object, so the hook
// can act before the copy engine's files are set up. The result refers back to this CallPoints and
// must not outlive it.
inline std::unique_ptr<CopyFiles> CallPoints::copyFiles(files::InputFile& image,
                                                        files::OutputFile& copy) {
  point("copyFiles");
  return std::make_unique<CopyCallPoints>(*this, inner_.copyFiles(image, copy), image, copy);
}
