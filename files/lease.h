// A read lease on an open file (lease_posix.cpp, lease_win32.cpp): while it
// is held, a program that opens the file for writing, or truncates it by
// name, is held up in its open until the lease is given up, and the holder
// learns of it within milliseconds. That is what tells a Patch of every
// write into the image it copies, through a descriptor opened at any time,
// which a look at the image's stamp cannot.
#pragma once

#include <functional>
#include <memory>

namespace files {

class InputFile;

enum class LeaseTaken {
  Held,            // held and watched
  OpenForWriting,  // a descriptor somewhere has the file open for writing now
  // Not to be had here (another user's file without the right to lease
  // it, leases switched off, Windows), or not to be trusted: a network or
  // FUSE file system may grant a lease that sees only this machine's opens.
  NotHere,
};

class ReadLease {
 public:
  ReadLease();
  // Gives the lease up.
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  // Takes the lease on `file`, which must be open for reading only, and
  // watches it on a thread of its own. When another program opens the file
  // for writing, `onBreak` runs on that thread under the lease's lock, and
  // only then is the lease given up and the other program let go on: so
  // what `onBreak` undoes is undone before that program writes a byte.
  LeaseTaken take(const InputFile& file, std::function<void()> onBreak = {});
  // Runs `step` under the lease's lock, so that no break is answered while
  // it runs, if the lease is still whole (the system is asked, not only
  // the watcher); false, without running it, once a break has come. Always
  // runs it where no lease was taken.
  bool whileWhole(const std::function<void()>& step);
  // Whether a lease was taken and no break has come: false for one never
  // taken.
  bool whole();
  // Whether a break came while the lease was held.
  bool broken() const;
  // Gives the lease up and stops watching; the file stays open.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace files
