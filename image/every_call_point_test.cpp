// Another program's act at every call a Patch makes on files, not only at
// the moments someone thought of: a first run lists the calls of a Patch
// undisturbed; then, for each call and each act, a Patch runs with that act
// made just before that call by a child process, as another program would
// make it (whose open for writing the lease makes wait for Patch), on each
// road a Patch takes on Linux. After each run the promises are checked on
// what lies in the folder, and a next Patch must go through from there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "image/patch.h"
#include "tests/call_points.h"
#include "tests/image_bytes.h"
#include "tests/patch_fixture.h"
#include "tests/planted_files.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

constexpr std::uint32_t kOffset = 280000;  // in the copy's second piece
constexpr std::uint32_t kCode = 0x0A0B;

// What the other program does to the image, by its name. Run in a child
// forked from a process with threads: only system calls, on what was made
// before the fork. `kept` tells whether what it did is under the image's
// name (Patch's two bytes aside).
struct Act {
  const char* words;
  int (*run)(const char* image, const char* theirs, const Bytes& bytes);
  bool (*kept)(const Bytes& now, const Bytes& theirs);
};

int writeAll(int fd, const Bytes& bytes, off_t at) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n <= 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Theirs, or theirs with Patch's code in it.
bool theirsUnderTheName(const Bytes& now, const Bytes& theirs) {
  return now == theirs || now == expectedImage(theirs, kOffset, kCode);
}

constexpr std::size_t kAppended = 4096;
constexpr off_t kCutTo = 100000;  // before the code
constexpr off_t kHoleAt = 4096;
constexpr off_t kHoleLength = 8192;

const Act kActs[] = {
    {"moves a file of its own over the image",
     [](const char* image, const char* theirs, const Bytes& bytes) {
       const int fd = ::open(theirs, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
       if (fd < 0) return errno;
       const int failed = writeAll(fd, bytes, 0);
       ::close(fd);
       return failed ? failed : (::rename(theirs, image) == 0 ? 0 : errno);
     },
     theirsUnderTheName},
    {"rewrites the image in place",
     [](const char* image, const char*, const Bytes& bytes) {
       const int fd = ::open(image, O_WRONLY | O_CLOEXEC);
       if (fd < 0) return errno;
       const int failed = writeAll(fd, bytes, 0);
       ::close(fd);
       return failed;
     },
     theirsUnderTheName},
    {"appends to the image",
     [](const char* image, const char*, const Bytes& bytes) {
       const int fd = ::open(image, O_WRONLY | O_APPEND | O_CLOEXEC);
       if (fd < 0) return errno;
       const ssize_t n = ::write(fd, bytes.data(), kAppended);
       ::close(fd);
       return n == static_cast<ssize_t>(kAppended) ? 0 : EIO;
     },
     [](const Bytes& now, const Bytes& theirs) {
       return now.size() >= kAppended &&
              std::equal(now.end() - kAppended, now.end(), theirs.begin());
     }},
    {"cuts the image short",
     [](const char* image, const char*, const Bytes&) {
       return ::truncate(image, kCutTo) == 0 ? 0 : errno;
     },
     [](const Bytes& now, const Bytes&) { return now.size() == kCutTo; }},
    {"removes the image and makes it anew",
     [](const char* image, const char*, const Bytes& bytes) {
       if (::unlink(image) != 0) return errno;
       const int fd = ::open(image, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
       if (fd < 0) return errno;
       const int failed = writeAll(fd, bytes, 0);
       ::close(fd);
       return failed;
     },
     theirsUnderTheName},
    {"punches a hole in the image",
     [](const char* image, const char*, const Bytes&) {
       const int fd = ::open(image, O_WRONLY | O_CLOEXEC);
       if (fd < 0) return errno;
       const int failed =
           ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, kHoleAt, kHoleLength) == 0
               ? 0
               : errno;
       ::close(fd);
       return failed;
     },
     [](const Bytes& now, const Bytes&) {
       return now.size() >= static_cast<std::size_t>(kHoleAt + kHoleLength) &&
              std::all_of(now.begin() + kHoleAt, now.begin() + kHoleAt + kHoleLength,
                          [](std::uint8_t b) { return b == 0; });
     }},
};

// The other program, a child process. Its act may wait on Patch: an open
// for writing waits until Patch gives up its lease on the image, so it is
// not waited for inside the call it comes before.
class AnotherProgram {
 public:
  AnotherProgram(const Act& act, const std::string& image, const std::string& theirs,
                 const Bytes& bytes) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(act.run(image.c_str(), theirs.c_str(), bytes));
    for (int i = 0; i < 100 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AnotherProgram() { wait(); }
  AnotherProgram(const AnotherProgram&) = delete;
  AnotherProgram& operator=(const AnotherProgram&) = delete;

  // Whether it has ended.
  bool done() {
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) end(status);
    }
    return pid_ <= 0;
  }
  // Waits for it to end: its errno, 0 when it did what it does.
  int wait() {
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_)
        end(status);
      else if (errno != EINTR)
        pid_ = -1;
    }
    return failed_;
  }

 private:
  void end(int status) {
    failed_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int failed_ = 0;
};

// How the Patch runs: its copy made in the current folder or made again
// beside the image (as from a current folder on another disk), ticked or
// not. Windows' roads are not run here: a child process on Linux meets none
// of Windows' sharing rules, so what it could do to the image would not be
// what a Windows program can.
struct Road {
  const char* words;
  bool stage;
  bool checksum;
};
const Road kRoads[] = {
    {"the exchange, ticked", false, true},
    {"the exchange, not ticked", false, false},
    {"the exchange of a copy made again beside the image, ticked", true, true},
};

class EveryCallPoint : public PatchTest {
 protected:
  void SetUp() override {
    old_ = randomBytes(kCopyBufferSize + 40000, 71);
    theirs_ = randomBytes(old_.size(), 72);
    // Neither holds the code already, so a patched file is told from one
    // that is not.
    old_[kOffset] = theirs_[kOffset] = 0x11;
  }

  // Starts the folder afresh: the image and a checksum file of it.
  void lay() {
    scratch_.reset();
    writeFile("fw.nb0", old_);
    writeFile("fw_nb0.crc", checksumFileOf(old_));
  }

  PatchResult patch(CallPoints& points, bool checksum) {
    PatchJob j = job(dir_ / "fw.nb0", kOffset, kCode, checksum);
    j.files = &points;
    return patchImage(j);
  }

  Bytes old_, theirs_;
};

TEST_F(EveryCallPoint, NoActOfAnotherProgramAtAnyCallIsLostOrVouchedFor) {
  int runs = 0;
  for (const Road& road : kRoads) {
    PlantedFiles planted;
    planted.stage = road.stage;

    // The calls of an undisturbed Patch on this road.
    lay();
    CallPoints listing(planted);
    const PatchResult plain = patch(listing, road.checksum);
    ASSERT_TRUE(plain.replaced && !plain.failure) << box(plain);
    const std::vector<CallPoint> calls = listing.met();
    // An act after Patch's last rename (the checksum file's, or the image's
    // own where none is written) is one after the Patch: it only must not
    // be lost. One before it must be seen.
    std::size_t lastRename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string& call = calls[i].call;
      if (call == "exchange" || call == "replace" || call == "renameHeld") lastRename = i;
    }

    for (const Act& act : kActs) {
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const CallPoint& at = calls[i];
        lay();
        CallPoints points(planted);
        std::optional<AnotherProgram> other;
        // The call before which the act was seen done: `calls.size()` when
        // only after the Patch.
        std::size_t landed = calls.size();
        std::size_t call = 0;
        std::mutex lock;
        points.before = [&](const CallPoint& here) {
          std::lock_guard<std::mutex> held(lock);
          if (other && landed == calls.size() && other->done()) landed = call;
          if (!other && here == at) {
            other.emplace(act, textFromPath(dir_ / "fw.nb0"), textFromPath(dir_ / "theirs.new"),
                          theirs_);
            if (other->done()) landed = call;
          }
          ++call;
        };
        const PatchResult result = patch(points, road.checksum);
        const std::string said = box(result);
        std::ostringstream words;
        words << "road: " << road.words << "; another program " << act.words << " before "
              << at.call << " #" << at.nth << ", seen done before call " << landed << " of " << call
              << "; Patch " << (result.replaced ? "replaced" : "did not replace") << " the image"
              << (said.empty() ? ", no message" : ", said: " + said);
        ++runs;
        // A point of the copy's threads that does not come in a run is no
        // run of this act.
        if (!other) continue;
        ASSERT_EQ(other->wait(), 0) << words.str();

        const Bytes now = readFile(dir_ / "fw.nb0");
        const bool seen = landed <= lastRename;
        // What the other program did is under the image's name.
        EXPECT_TRUE(act.kept(now, theirs_)) << words.str();
        // Success only with Patch's code in what the image's name holds.
        if (!result.failure && seen) {
          EXPECT_EQ(now, expectedImage(now, kOffset, kCode)) << words.str();
        }
        // A checksum file beside it vouches for what is there, or the
        // message says it does not.
        if (road.checksum && result.replaced && seen && fs::exists("fw_nb0.crc") &&
            readFile("fw_nb0.crc") != checksumFileOf(now)) {
          EXPECT_NE(said.find("CRC"), std::string::npos) << words.str();
        }
        // Nothing of the Patch's own is left unsaid.
        for (const std::string& name : namesHere()) {
          if (name != "fw.nb0" && name != "fw_nb0.crc") {
            EXPECT_NE(said.find(name), std::string::npos) << name << " left; " << words.str();
          }
        }

        // From there, a next Patch goes through, or says what to do: a file
        // under the temporary name that is no copy of the image now under
        // the image's name is left to the user, and once moved aside the
        // Patch after goes through.
        CallPoints next(planted);
        PatchResult again = patch(next, road.checksum);
        if (again.failure && again.failure->cause &&
            again.failure->cause->kind == FileError::LeftoverNotACopy &&
            said.find(kTempFileName) != std::string::npos) {
          fs::rename(kTempFileName, "kept.nb0");
          CallPoints third(planted);
          again = patch(third, road.checksum);
        }
        // An image the other program cut short of the code is refused as
        // such.
        if (now.size() < kOffset + 2) {
          EXPECT_TRUE(again.failure && again.failure->step == PatchStep::OffsetPastEnd)
              << "the next Patch: " << box(again) << "; after " << words.str();
          continue;
        }
        EXPECT_TRUE(again.replaced && !again.failure)
            << "the next Patch: " << box(again) << "; after " << words.str();
        if (road.checksum && again.replaced && !again.failure) {
          EXPECT_EQ(readFile("fw_nb0.crc"), checksumFileOf(readFile("fw.nb0"))) << words.str();
        }
        if (HasFailure()) return;
      }
    }
  }
  RecordProperty("runs", runs);
}

#endif

}  // namespace
