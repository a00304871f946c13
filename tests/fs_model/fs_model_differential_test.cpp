// The model (fs_model.h) against the real file system: rapidcheck draws
// sequences of calls by three actors, each with a descriptor table of its
// own (one process plays all three: leases and flock claims belong to open
// file descriptions, not to processes, so two descriptions here conflict as
// two processes' would), runs each sequence in the model and in a fresh
// folder, and after every call compares the call's answer (its errno, the
// bytes read, the count, the offset), then every name in the folder tree,
// each file's bytes, length and link count, which names lead to one file,
// each symbolic link's target, each open descriptor's file (unlinked ones
// too) and, where the file system reports holes block by block, the data
// and holes of each file in 4 KiB blocks.
//
// What it cannot compare, and leaves out:
// - the layout of extents, and holes on btrfs, which reports as data
//   blocks no write reached (a file cut to 1 byte, then written at 4096,
//   has its first block as data there, a hole on ext4, XFS and tmpfs);
// - the exact point of ENOSPC (the real disk spends blocks on metadata and
//   journals): the folder never fills here; fs_model_test.cpp fills the
//   model's;
// - stamps beyond their order: a stamp that the model leaves alone stays
//   alone on the disk, and none goes back;
// - folders' link counts and lengths (btrfs counts no subfolders) and
//   SEEK_DATA in a folder (each file system answers its own way);
// - a lease's break timing out (lease-break-time, 45 s) and truncate(2) by
//   name on a leased file, which waits for that: where the model answers
//   EWOULDBLOCK for it, the disk's lease is broken by a non-blocking open
//   for writing instead.
//
// The folder: $VELMORA_FS_MODEL_DIR, or the system's temporary folder;
// tests/fs_model/on_each_fs.sh runs this on tmpfs, ext4, XFS and btrfs.
// RC_PARAMS sets the number of sequences and their length
// (max_success=…, max_size=…) and replays a failing case by its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <rapidcheck.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fs_model/fs_model.h"

namespace {

using fsmodel::Model;
using fsmodel::Result;

constexpr int kActors = 3;
constexpr int kSlots = 3;
constexpr std::int64_t kBlock = 4096;
// The actor whose descriptors only look (after each step).
constexpr int kObserver = 99;

// The names the calls use: files in the root and in two folders, folders,
// and places for symbolic links.
const std::vector<std::string> kPaths = {"a",  "b",    "d0/a", "d0/b", "d1/a",  "d0",
                                         "d1", "d0/e", "s",    "d0/s", "d0/e/a"};
// What symbolic links lead to (relative, never out of the folder).
const std::vector<std::string> kTargets = {"a", "b", "d0", "d0/a", "s", "missing"};

enum class Op {
  Open,
  Close,
  Read,
  Write,
  SplitStart,
  SplitContinue,
  Ftruncate,
  Truncate,
  Fsync,
  Fdatasync,
  Rename,
  Unlink,
  Mkdir,
  Rmdir,
  Link,
  Symlink,
  Stat,
  Lstat,
  Fstat,
  SeekData,
  SeekHole,
  Punch,
  SetLease,
  ReleaseLease,
  GetLease,
  Flock,
};

struct Step {
  Op op = Op::Open;
  int actor = 0;
  int slot = 0;
  int path = 0;
  int path2 = 0;
  unsigned flags = 0;  // open's OpenFlag bits, rename's RenameFlag bits
  std::int64_t offset = 0;
  std::int64_t length = 0;
  int fill = 1;    // what a write's bytes are made from
  int pieces = 2;  // a split write's
  fsmodel::Claim claim = fsmodel::Claim::Shared;
};

std::string openFlagsInWords(unsigned flags) {
  static const char* const kAccess[] = {"O_RDONLY", "O_WRONLY", "O_RDWR"};
  std::string words = kAccess[flags & fsmodel::kAccessMode];
  if (flags & fsmodel::kCreate) words += "|O_CREAT";
  if (flags & fsmodel::kExclusive) words += "|O_EXCL";
  if (flags & fsmodel::kTruncate) words += "|O_TRUNC";
  if (flags & fsmodel::kNoFollow) words += "|O_NOFOLLOW";
  return words;
}

// A step in words, as a failure prints it.
void showValue(const Step& s, std::ostream& os) {
  const std::string who = "actor " + std::to_string(s.actor) + " ";
  const std::string slot = "slot " + std::to_string(s.slot);
  const std::string& path = kPaths[static_cast<std::size_t>(s.path)];
  const std::string& path2 = kPaths[static_cast<std::size_t>(s.path2)];
  switch (s.op) {
    case Op::Open:
      os << who << "opens " << path << " " << openFlagsInWords(s.flags) << " into " << slot;
      break;
    case Op::Close:
      os << who << "closes " << slot;
      break;
    case Op::Read:
      os << who << "reads " << s.length << " bytes at " << s.offset << " through " << slot;
      break;
    case Op::Write:
      os << who << "writes " << s.length << " bytes (from " << s.fill << ") at " << s.offset
         << " through " << slot;
      break;
    case Op::SplitStart:
      os << who << "begins a write of " << s.length << " bytes (from " << s.fill << ") at "
         << s.offset << " in " << s.pieces << " pieces through " << slot;
      break;
    case Op::SplitContinue:
      os << who << "writes the next piece through " << slot;
      break;
    case Op::Ftruncate:
      os << who << "cuts " << slot << " to " << s.length << " bytes";
      break;
    case Op::Truncate:
      os << "someone truncates " << path << " to " << s.length;
      break;
    case Op::Fsync:
      os << who << "fsyncs " << slot;
      break;
    case Op::Fdatasync:
      os << who << "fdatasyncs " << slot;
      break;
    case Op::Rename:
      os << "rename " << path << " to " << path2
         << ((s.flags & fsmodel::kExchange)    ? " (RENAME_EXCHANGE)"
             : (s.flags & fsmodel::kNoReplace) ? " (RENAME_NOREPLACE)"
                                               : "");
      break;
    case Op::Unlink:
      os << "unlink " << path;
      break;
    case Op::Mkdir:
      os << "mkdir " << path;
      break;
    case Op::Rmdir:
      os << "rmdir " << path;
      break;
    case Op::Link:
      os << "link " << path << " as " << path2;
      break;
    case Op::Symlink:
      os << "symlink " << path << " leading to " << kTargets[static_cast<std::size_t>(s.path2)];
      break;
    case Op::Stat:
      os << "stat " << path;
      break;
    case Op::Lstat:
      os << "lstat " << path;
      break;
    case Op::Fstat:
      os << who << "fstats " << slot;
      break;
    case Op::SeekData:
      os << who << "seeks data from " << s.offset << " in " << slot;
      break;
    case Op::SeekHole:
      os << who << "seeks a hole from " << s.offset << " in " << slot;
      break;
    case Op::Punch:
      os << who << "punches a hole of " << s.length << " bytes at " << s.offset << " in " << slot;
      break;
    case Op::SetLease:
      os << who << "takes a read lease on " << slot;
      break;
    case Op::ReleaseLease:
      os << who << "gives up the lease on " << slot;
      break;
    case Op::GetLease:
      os << who << "asks for the lease on " << slot;
      break;
    case Op::Flock:
      os << who
         << (s.claim == fsmodel::Claim::Unlock      ? "unclaims "
             : s.claim == fsmodel::Claim::Exclusive ? "claims alone "
                                                    : "claims shared ")
         << slot;
      break;
  }
}

std::string inWords(const Step& s) {
  std::ostringstream os;
  showValue(s, os);
  return os.str();
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::string bytesFrom(int fill, std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(1 + (static_cast<std::size_t>(fill) + i * 7) % 251);
  return bytes;
}

rc::Gen<std::int64_t> genOffset() {
  return rc::gen::weightedOneOf<std::int64_t>(
      {{2, rc::gen::element<std::int64_t>(0, kBlock, 2 * kBlock, 3 * kBlock)},
       {1, rc::gen::inRange<std::int64_t>(0, 5 * kBlock)}});
}

rc::Gen<Step> genStep() {
  return rc::gen::exec([] {
    Step s;
    s.op = *rc::gen::weightedElement<Op>({
        {10, Op::Open},      {4, Op::Close},         {4, Op::Read},      {8, Op::Write},
        {3, Op::SplitStart}, {2, Op::SplitContinue}, {2, Op::Ftruncate}, {1, Op::Truncate},
        {1, Op::Fsync},      {1, Op::Fdatasync},     {5, Op::Rename},    {3, Op::Unlink},
        {1, Op::Mkdir},      {1, Op::Rmdir},         {2, Op::Link},      {1, Op::Symlink},
        {1, Op::Stat},       {1, Op::Lstat},         {1, Op::Fstat},     {1, Op::SeekData},
        {1, Op::SeekHole},   {2, Op::Punch},         {3, Op::SetLease},  {2, Op::ReleaseLease},
        {1, Op::GetLease},   {2, Op::Flock},
    });
    // Mostly the first actors, slots and names, so that calls meet one
    // another's descriptors and files.
    s.actor = *rc::gen::weightedElement<int>({{3, 0}, {2, 1}, {1, 2}});
    s.slot = *rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {1, 2}});
    const auto genPath = rc::gen::weightedElement<int>(
        {{4, 0}, {2, 1}, {3, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}});
    s.path = *genPath;
    if (s.op == Op::Symlink)
      s.path2 = *rc::gen::inRange(0, static_cast<int>(kTargets.size()));
    else
      s.path2 = *genPath;
    if (s.op == Op::Open)
      s.flags = *rc::gen::inRange(0u, 3u) |
                *rc::gen::element(0u, unsigned{fsmodel::kCreate}, unsigned{fsmodel::kCreate},
                                  fsmodel::kCreate | fsmodel::kExclusive) |
                *rc::gen::element(0u, 0u, 0u, unsigned{fsmodel::kTruncate}) |
                *rc::gen::element(0u, 0u, 0u, unsigned{fsmodel::kNoFollow});
    if (s.op == Op::Rename)
      s.flags =
          *rc::gen::element(0u, 0u, unsigned{fsmodel::kNoReplace}, unsigned{fsmodel::kExchange});
    s.offset = *genOffset();
    s.length = *rc::gen::weightedOneOf<std::int64_t>(
        {{2, rc::gen::element<std::int64_t>(1, kBlock, 2 * kBlock)},
         {2, rc::gen::inRange<std::int64_t>(1, 3 * kBlock)}});
    if (s.op == Op::Ftruncate || s.op == Op::Truncate) s.length = *genOffset();
    s.fill = *rc::gen::inRange(0, 251);
    s.pieces = *rc::gen::inRange(2, 5);
    s.claim = *rc::gen::element(fsmodel::Claim::Shared, fsmodel::Claim::Exclusive,
                                fsmodel::Claim::Unlock);
    return s;
  });
}

// How a file system reports holes; what it cannot, is not compared.
struct FileSystem {
  std::string name;
  bool holesByBlock = false;
};

FileSystem fileSystemOf(const std::string& folder) {
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) return {"unknown", false};
  switch (static_cast<unsigned long>(info.f_type)) {
    case TMPFS_MAGIC:
      return {"tmpfs", true};
    case EXT4_SUPER_MAGIC:
      return {"ext4", true};
    case XFS_SUPER_MAGIC:
      return {"xfs", true};
    case BTRFS_SUPER_MAGIC:
      return {"btrfs", false};
    default:
      return {"other", false};
  }
}

std::string baseFolder() {
  const char* set = std::getenv("VELMORA_FS_MODEL_DIR");
  return set && *set ? set : std::filesystem::temp_directory_path().string();
}

// A split write as the disk gets it: the same pieces, one pwrite each.
struct RealSplitWrite {
  std::int64_t offset = 0;
  std::string data;
  std::size_t done = 0, piece = 0;
};

struct Slot {
  int modelFd = -1;
  int realFd = -1;
  bool folder = false;
  bool readable = false;
  std::optional<RealSplitWrite> split;
};

std::string answer(const Result& r) {
  return r.error ? std::string(strerrorname_np(r.error)) : "0 (" + std::to_string(r.value) + ")";
}

Result realAnswer(std::int64_t value) {
  return value < 0 ? Result{errno, 0} : Result{0, value};
}

// How each kind of call answered over all sequences, printed after the
// run: a kind that never succeeds, or never fails, is not being tested.
std::map<std::string, std::map<std::string, int>>& tally() {
  static std::map<std::string, std::map<std::string, int>> counts;
  return counts;
}

// One sequence, run in the model and in a fresh folder side by side.
class Sequence {
 public:
  explicit Sequence(const std::string& base)
      : root_(folderIn(base)), fileSystem_(fileSystemOf(root_)), model_(optionsFor(fileSystem_)) {
    for (const char* folder : {"d0", "d1"}) {
      model_.mkdir(folder);
      ::mkdir(real(folder).c_str(), 0777);
    }
  }
  ~Sequence() {
    for (auto& actor : slots_)
      for (Slot& slot : actor)
        if (slot.realFd >= 0) ::close(slot.realFd);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // Empty when the model and the disk agree after every step; else the
  // steps so far in words and what differed.
  std::string play(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step s = withSlotInUse(steps[i]);
      log_ << "  " << i + 1 << ". " << inWords(s);
      std::string difference = step(s);
      if (difference.empty()) difference = compareTrees();
      if (difference.empty()) difference = compareSlots();
      if (!difference.empty())
        return "on " + fileSystem_.name + " (" + root_ + "):\n" + log_.str() + "\n  -> " +
               difference;
      log_ << "\n";
      model_.advanceClock(1);
    }
    return {};
  }

 private:
  static std::string folderIn(const std::string& base) {
    static int count = 0;
    std::string folder =
        base + "/fs_model." + std::to_string(getpid()) + "." + std::to_string(++count);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }
  static fsmodel::Options optionsFor(const FileSystem& fs) {
    fsmodel::Options options;
    options.punchFreesLastBlock = fs.name == "ext4";
    if (fs.name == "xfs") options.renameOverFullFolder = EEXIST;
    return options;
  }

  std::string real(const std::string& path) const { return root_ + "/" + path; }
  const std::string& path(int i) const { return kPaths[static_cast<std::size_t>(i)]; }

  static std::string differ(const char* what, const Result& model, const Result& disk) {
    if (model.error == disk.error && (model.error || model.value == disk.value)) return {};
    return std::string(what) + ": the model answers " + answer(model) + ", the disk " +
           answer(disk);
  }

  // A step on a slot takes the actor's next slot in use (an open, the next
  // free one; the next piece, the slot of a split write under way), so
  // that most calls meet a descriptor; the words printed name the slot
  // taken.
  Step withSlotInUse(Step s) const {
    const auto& slots = slots_[static_cast<std::size_t>(s.actor)];
    if (s.op == Op::SplitContinue)
      for (int i = 0; i < kSlots; ++i)
        if (slots[static_cast<std::size_t>(i)].split) {
          s.slot = i;
          return s;
        }
    for (int i = 0; i < kSlots; ++i) {
      const int slot = (s.slot + i) % kSlots;
      if ((slots[static_cast<std::size_t>(slot)].realFd >= 0) != (s.op == Op::Open)) {
        s.slot = slot;
        break;
      }
    }
    return s;
  }

  std::string step(const Step& s) {
    Result m;
    std::string difference = call(s, m);
    const bool seek = s.op == Op::SeekData || s.op == Op::SeekHole;
    const Slot& slot = slots_[static_cast<std::size_t>(s.actor)][static_cast<std::size_t>(s.slot)];
    if (seek && (slot.folder || !fileSystem_.holesByBlock))
      ++tally()[opName(s.op)]["not compared"];
    else
      ++tally()[opName(s.op)][m.error ? strerrorname_np(m.error) : "ok"];
    return difference;
  }

  static std::string opName(Op op) {
    static const char* const kNames[] = {
        "open",       "close",     "pread",     "pwrite",     "split write", "its next piece",
        "ftruncate",  "truncate",  "fsync",     "fdatasync",  "rename",      "unlink",
        "mkdir",      "rmdir",     "link",      "symlink",    "stat",        "lstat",
        "fstat",      "SEEK_DATA", "SEEK_HOLE", "punch hole", "lease",       "unlease",
        "F_GETLEASE", "flock"};
    return kNames[static_cast<int>(op)];
  }

  std::string call(const Step& s, Result& m) {
    Slot& slot = slots_[static_cast<std::size_t>(s.actor)][static_cast<std::size_t>(s.slot)];
    const int mfd = slot.modelFd;
    const int rfd = slot.realFd;
    Result d;
    switch (s.op) {
      case Op::Open: {
        if (rfd >= 0) return {};  // the slot is taken: nothing happens
        m = model_.open(s.actor, path(s.path), s.flags);
        static const int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
        int flags = kAccess[s.flags & fsmodel::kAccessMode] | O_CLOEXEC | O_NONBLOCK;
        if (s.flags & fsmodel::kCreate) flags |= O_CREAT;
        if (s.flags & fsmodel::kExclusive) flags |= O_EXCL;
        if (s.flags & fsmodel::kTruncate) flags |= O_TRUNC;
        if (s.flags & fsmodel::kNoFollow) flags |= O_NOFOLLOW;
        const int fd = ::open(real(path(s.path)).c_str(), flags, 0644);
        d = realAnswer(fd);
        if (m.ok()) slot.modelFd = static_cast<int>(m.value);
        if (fd >= 0) {
          slot.realFd = fd;
          struct stat info {};
          ::fstat(fd, &info);
          slot.folder = S_ISDIR(info.st_mode);
          slot.readable = (s.flags & fsmodel::kAccessMode) != fsmodel::kWriteOnly;
          d.value = m.value;  // descriptor numbers differ; each side keeps its own
        }
        return differ("open", m, d);
      }
      case Op::Close:
        m = model_.close(s.actor, mfd);
        d = realAnswer(::close(rfd));
        slot = Slot{};
        return differ("close", m, d);
      case Op::Read: {
        std::string got;
        m = model_.pread(s.actor, mfd, s.offset, static_cast<std::size_t>(s.length), got);
        std::string bytes(static_cast<std::size_t>(s.length), '\0');
        d = realAnswer(::pread(rfd, bytes.data(), bytes.size(), s.offset));
        if (std::string difference = differ("pread", m, d); !difference.empty()) return difference;
        bytes.resize(d.ok() ? static_cast<std::size_t>(d.value) : 0);
        return got == bytes ? std::string() : "pread: other bytes";
      }
      case Op::Write: {
        const std::string bytes = bytesFrom(s.fill, s.length);
        m = model_.pwrite(s.actor, mfd, s.offset, bytes);
        d = realAnswer(::pwrite(rfd, bytes.data(), bytes.size(), s.offset));
        return differ("pwrite", m, d);
      }
      case Op::SplitStart: {
        const std::string bytes = bytesFrom(s.fill, s.length);
        m = model_.startSplitWrite(s.actor, mfd, s.offset, bytes, s.pieces);
        // The disk's side checks what the model checks: the descriptor is
        // open for writing, no other split write is under way on it.
        if (rfd < 0 || (fcntl(rfd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
          d = {EBADF};
        } else if (slot.split) {
          d = {EINVAL};
        } else {
          const auto pieces = static_cast<std::size_t>(s.pieces);
          slot.split = RealSplitWrite{s.offset, bytes, 0, (bytes.size() + pieces - 1) / pieces};
        }
        return differ("a split write's start", m, d);
      }
      case Op::SplitContinue: {
        m = model_.continueSplitWrite(s.actor, mfd);
        if (!slot.split) {
          d = {EINVAL};
        } else {
          RealSplitWrite& w = *slot.split;
          const std::size_t size = std::min(w.piece, w.data.size() - w.done);
          d = realAnswer(::pwrite(rfd, w.data.data() + w.done, size,
                                  w.offset + static_cast<std::int64_t>(w.done)));
          if (d.ok()) w.done += static_cast<std::size_t>(d.value);
          if (!d.ok() || d.value == 0 || w.done >= w.data.size()) slot.split.reset();
        }
        return differ("a split write's piece", m, d);
      }
      case Op::Ftruncate:
        m = model_.ftruncate(s.actor, mfd, s.length);
        d = realAnswer(::ftruncate(rfd, s.length));
        return differ("ftruncate", m, d);
      case Op::Truncate:
        m = model_.truncate(path(s.path), s.length);
        if (m.error == EWOULDBLOCK) {
          // truncate(2) would wait for the lease's holder; an open for
          // writing that does not wait breaks the lease the same way.
          const int fd = ::open(real(path(s.path)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          d = realAnswer(fd);
          if (fd >= 0) ::close(fd);
        } else {
          d = realAnswer(::truncate(real(path(s.path)).c_str(), s.length));
        }
        return differ("truncate", m, d);
      case Op::Fsync:
        m = model_.fsync(s.actor, mfd);
        d = realAnswer(::fsync(rfd));
        return differ("fsync", m, d);
      case Op::Fdatasync:
        m = model_.fdatasync(s.actor, mfd);
        d = realAnswer(::fdatasync(rfd));
        return differ("fdatasync", m, d);
      case Op::Rename: {
        m = model_.rename(path(s.path), path(s.path2), s.flags);
        unsigned flags = 0;
        if (s.flags & fsmodel::kNoReplace) flags |= RENAME_NOREPLACE;
        if (s.flags & fsmodel::kExchange) flags |= RENAME_EXCHANGE;
        d = realAnswer(::renameat2(AT_FDCWD, real(path(s.path)).c_str(), AT_FDCWD,
                                   real(path(s.path2)).c_str(), flags));
        return differ("rename", m, d);
      }
      case Op::Unlink:
        m = model_.unlink(path(s.path));
        d = realAnswer(::unlink(real(path(s.path)).c_str()));
        return differ("unlink", m, d);
      case Op::Mkdir:
        m = model_.mkdir(path(s.path));
        d = realAnswer(::mkdir(real(path(s.path)).c_str(), 0777));
        return differ("mkdir", m, d);
      case Op::Rmdir:
        m = model_.rmdir(path(s.path));
        d = realAnswer(::rmdir(real(path(s.path)).c_str()));
        return differ("rmdir", m, d);
      case Op::Link:
        m = model_.link(path(s.path), path(s.path2));
        d = realAnswer(::link(real(path(s.path)).c_str(), real(path(s.path2)).c_str()));
        return differ("link", m, d);
      case Op::Symlink: {
        const std::string& target = kTargets[static_cast<std::size_t>(s.path2)];
        m = model_.symlink(target, path(s.path));
        d = realAnswer(::symlink(target.c_str(), real(path(s.path)).c_str()));
        return differ("symlink", m, d);
      }
      case Op::Stat:
      case Op::Lstat: {
        fsmodel::Stat ms;
        struct stat rs {};
        const bool follow = s.op == Op::Stat;
        m = follow ? model_.stat(path(s.path), ms) : model_.lstat(path(s.path), ms);
        d = realAnswer(follow ? ::stat(real(path(s.path)).c_str(), &rs)
                              : ::lstat(real(path(s.path)).c_str(), &rs));
        if (std::string difference = differ("stat", m, d); !difference.empty()) return difference;
        return m.ok() ? compareStat(ms, rs) : std::string();
      }
      case Op::Fstat: {
        fsmodel::Stat ms;
        struct stat rs {};
        m = model_.fstat(s.actor, mfd, ms);
        d = realAnswer(::fstat(rfd, &rs));
        if (std::string difference = differ("fstat", m, d); !difference.empty()) return difference;
        return m.ok() ? compareStat(ms, rs) : std::string();
      }
      case Op::SeekData:
      case Op::SeekHole: {
        if (slot.folder || !fileSystem_.holesByBlock) return {};
        const bool data = s.op == Op::SeekData;
        m = data ? model_.seekData(s.actor, mfd, s.offset)
                 : model_.seekHole(s.actor, mfd, s.offset);
        d = realAnswer(::lseek(rfd, s.offset, data ? SEEK_DATA : SEEK_HOLE));
        return differ(data ? "SEEK_DATA" : "SEEK_HOLE", m, d);
      }
      case Op::Punch:
        m = model_.punchHole(s.actor, mfd, s.offset, s.length);
        d = realAnswer(
            ::fallocate(rfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, s.offset, s.length));
        return differ("punching a hole", m, d);
      case Op::SetLease:
      case Op::ReleaseLease: {
        const bool read = s.op == Op::SetLease;
        m = model_.setLease(s.actor, mfd, read);
        d = realAnswer(::fcntl(rfd, F_SETLEASE, read ? F_RDLCK : F_UNLCK));
        return differ("F_SETLEASE", m, d);
      }
      case Op::GetLease: {
        m = model_.getLease(s.actor, mfd);
        const int lease = ::fcntl(rfd, F_GETLEASE);
        d = realAnswer(lease);
        if (lease >= 0) d.value = lease == F_RDLCK ? 1 : 0;
        return differ("F_GETLEASE", m, d);
      }
      case Op::Flock: {
        m = model_.flock(s.actor, mfd, s.claim);
        const int how = s.claim == fsmodel::Claim::Unlock      ? LOCK_UN
                        : s.claim == fsmodel::Claim::Exclusive ? LOCK_EX
                                                               : LOCK_SH;
        d = realAnswer(::flock(rfd, how | LOCK_NB));
        return differ("flock", m, d);
      }
    }
    return {};
  }

  static std::string compareStat(const fsmodel::Stat& m, const struct stat& d) {
    const fsmodel::Kind kind = S_ISDIR(d.st_mode)   ? fsmodel::Kind::Folder
                               : S_ISLNK(d.st_mode) ? fsmodel::Kind::Link
                                                    : fsmodel::Kind::File;
    if (kind != m.kind) return "stat: another kind of file";
    if (kind != fsmodel::Kind::File) return {};
    std::ostringstream os;
    if (m.size != static_cast<std::uint64_t>(d.st_size))
      os << "length " << m.size << " in the model, " << d.st_size << " on the disk; ";
    if (m.links != d.st_nlink)
      os << "links " << m.links << " in the model, " << d.st_nlink << " on the disk; ";
    return os.str().empty() ? std::string() : "stat: " + os.str();
  }

  // Data blocks (true) and holes of a file through a descriptor, in 4 KiB
  // blocks up to its length.
  static std::vector<bool> realBlocks(int fd, std::int64_t size) {
    std::vector<bool> blocks(static_cast<std::size_t>((size + kBlock - 1) / kBlock), false);
    for (std::int64_t at = 0; at < size;) {
      const off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) break;
      const off_t hole = ::lseek(fd, data, SEEK_HOLE);
      const std::int64_t end = hole < 0 ? size : hole;
      for (std::int64_t b = data / kBlock; b * kBlock < end; ++b)
        blocks[static_cast<std::size_t>(b)] = true;
      at = end;
    }
    return blocks;
  }
  std::vector<bool> modelBlocks(int fd, std::int64_t size) const {
    std::vector<bool> blocks(static_cast<std::size_t>((size + kBlock - 1) / kBlock), false);
    for (std::int64_t at = 0; at < size;) {
      const Result data = model_.seekData(kObserver, fd, at);
      if (!data.ok()) break;
      const Result hole = model_.seekHole(kObserver, fd, data.value);
      const std::int64_t end = hole.ok() ? hole.value : size;
      for (std::int64_t b = data.value / kBlock; b * kBlock < end; ++b)
        blocks[static_cast<std::size_t>(b)] = true;
      at = end;
    }
    return blocks;
  }

  // One file as each side has it, by a descriptor of the observer's.
  std::string compareFile(const std::string& name, int mfd, int rfd) {
    fsmodel::Stat ms;
    struct stat rs {};
    model_.fstat(kObserver, mfd, ms);
    ::fstat(rfd, &rs);
    if (std::string difference = compareStat(ms, rs); !difference.empty())
      return name + ": " + difference;
    std::string mine;
    model_.pread(kObserver, mfd, 0, ms.size, mine);
    std::string theirs(ms.size, '\0');
    const ssize_t got = ::pread(rfd, theirs.data(), theirs.size(), 0);
    if (got != static_cast<ssize_t>(ms.size) || mine != theirs) return name + ": other bytes";
    if (fileSystem_.holesByBlock) {
      const auto size = static_cast<std::int64_t>(ms.size);
      if (modelBlocks(mfd, size) != realBlocks(rfd, size)) {
        std::string blocks;
        for (bool b : modelBlocks(mfd, size)) blocks += b ? 'D' : '-';
        blocks += " in the model, ";
        for (bool b : realBlocks(rfd, size)) blocks += b ? 'D' : '-';
        return name + ": other holes: " + blocks + " on the disk";
      }
    }
    // Stamps: none goes back, and one the model leaves alone stays.
    const std::int64_t mtime = rs.st_mtim.tv_sec * 1000000000LL + rs.st_mtim.tv_nsec;
    auto [seen, fresh] = stamps_.try_emplace(ms.inode, Stamps{ms.mtime, mtime});
    if (!fresh) {
      if (mtime < seen->second.disk) return name + ": its mtime went back";
      if (ms.mtime == seen->second.model && mtime != seen->second.disk)
        return name + ": its mtime changed where the model's did not";
      seen->second = {ms.mtime, mtime};
    }
    return {};
  }

  std::string compareTrees() {
    std::map<std::uint64_t, ino_t> sameFile;  // the model's inode -> the disk's
    std::map<ino_t, std::uint64_t> sameInode;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      std::vector<std::string> mine;
      model_.list(folder.empty() ? "." : folder, mine);
      std::vector<std::string> theirs;
      for (const auto& entry : std::filesystem::directory_iterator(real(folder)))
        theirs.push_back(entry.path().filename().string());
      std::sort(theirs.begin(), theirs.end());
      if (mine != theirs) {
        std::string names;
        for (const auto& n : mine) names += " " + n;
        names += " in the model, on the disk";
        for (const auto& n : theirs) names += " " + n;
        return joined({"the names in '", folder, "' differ:", names});
      }
      for (const std::string& name : mine) {
        const std::string path = folder.empty() ? name : joined({folder, "/", name});
        fsmodel::Stat ms;
        model_.lstat(path, ms);
        struct stat rs {};
        ::lstat(real(path).c_str(), &rs);
        if (std::string difference = compareStat(ms, rs); !difference.empty())
          return joined({path, ": ", difference});
        if (ms.kind == fsmodel::Kind::Folder) {
          folders.push_back(path);
          continue;
        }
        const auto [m, mFresh] = sameFile.emplace(ms.inode, rs.st_ino);
        const auto [r, rFresh] = sameInode.emplace(rs.st_ino, ms.inode);
        if (m->second != rs.st_ino || r->second != ms.inode)
          return path + ": the names of one file differ between the model and the disk";
        if (ms.kind == fsmodel::Kind::Link) {
          std::string target;
          model_.readlink(path, target);
          std::array<char, 256> buffer{};
          const ssize_t n = ::readlink(real(path).c_str(), buffer.data(), buffer.size());
          if (n < 0 || target != std::string(buffer.data(), static_cast<std::size_t>(n)))
            return path + ": another target";
          continue;
        }
        const Result mfd = model_.open(kObserver, path, fsmodel::kNoFollow);
        const int rfd = ::open(real(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        std::string difference = !mfd.ok() || rfd < 0
                                     ? path + ": cannot be opened to look"
                                     : compareFile(path, static_cast<int>(mfd.value), rfd);
        model_.close(kObserver, static_cast<int>(mfd.value));
        if (rfd >= 0) ::close(rfd);
        if (!difference.empty()) return difference;
      }
    }
    return {};
  }

  // Every open descriptor's file, named or not any more.
  std::string compareSlots() {
    for (int a = 0; a < kActors; ++a)
      for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = slots_[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)];
        if ((slot.modelFd < 0) != (slot.realFd < 0))
          return "actor " + std::to_string(a) + " slot " + std::to_string(i) +
                 ": open on one side only";
        if (slot.realFd < 0 || slot.folder) continue;
        fsmodel::Stat ms;
        struct stat rs {};
        model_.fstat(a, slot.modelFd, ms);
        ::fstat(slot.realFd, &rs);
        const std::string name = "actor " + std::to_string(a) + " slot " + std::to_string(i);
        if (std::string difference = compareStat(ms, rs); !difference.empty())
          return joined({name, ": ", difference});
        if (!slot.readable) continue;
        std::string mine;
        model_.pread(a, slot.modelFd, 0, ms.size, mine);
        std::string theirs(ms.size, '\0');
        if (::pread(slot.realFd, theirs.data(), theirs.size(), 0) !=
                static_cast<ssize_t>(ms.size) ||
            mine != theirs)
          return name + ": other bytes";
      }
    return {};
  }

  struct Stamps {
    std::int64_t model = 0, disk = 0;
  };

  std::string root_;
  FileSystem fileSystem_;
  Model model_;
  std::array<std::array<Slot, kSlots>, kActors> slots_{};
  std::map<std::uint64_t, Stamps> stamps_;
  std::ostringstream log_;
};

TEST(FsModelDifferential, answersAsTheRealFileSystem) {
  // A broken lease signals its holder with SIGIO, which would end the test.
  std::signal(SIGIO, SIG_IGN);
  const auto start = std::chrono::steady_clock::now();
  std::size_t sequences = 0, steps = 0;
  EXPECT_TRUE(rc::check("the model answers as the real file system", [&] {
    const auto drawn = *rc::gen::container<std::vector<Step>>(genStep());
    ++sequences;
    steps += drawn.size();
    Sequence sequence(baseFolder());
    const std::string difference = sequence.play(drawn);
    if (!difference.empty()) RC_FAIL(difference);
  }));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << sequences << " sequences, " << steps << " steps in " << took.count() << " s on "
            << fileSystemOf(baseFolder()).name << "; answers:\n";
  for (const auto& [op, answers] : tally()) {
    std::cout << "  " << op << ":";
    for (const auto& [what, count] : answers) std::cout << " " << what << " " << count;
    std::cout << "\n";
  }
}

TEST(FsModelDifferential, saysWhichFileSystemItRunsOn) {
  const FileSystem fs = fileSystemOf(baseFolder());
  std::cout << "fs_model differential test on " << fs.name << " at " << baseFolder()
            << (fs.holesByBlock ? ", holes compared by block" : ", holes not compared") << "\n";
  EXPECT_NE(fs.name, "unknown");
}

}  // namespace
