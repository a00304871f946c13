// Read leases on Linux: F_SETLEASE, told of a break by a signal of our own
// and watched by a thread that answers it within milliseconds.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/lease.h"
#include "files/posix_calls.h"

namespace files {

#if defined(__linux__) && defined(F_SETLEASE)

namespace {

// File systems where every open of a file goes through this kernel, so
// that a lease hears of it. A network or FUSE file system may grant a
// lease all the same and never hear of another machine's writer.
bool leasesSeeEveryOpen(int fd) {
  struct statfs st;
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

int wakeUp[2] = {-1, -1};

void onBreakSignal(int, siginfo_t*, void*) {
  const int saved = errno;
  const char byte = 0;
  (void)!::write(wakeUp[1], &byte, 1);
  errno = saved;
}

// The signal a break is told by. SIGIO, the kernel's own choice, ends a
// process that has no handler for it, and ignoring it would be
// process-wide and passed on to every program started from here. So a
// realtime signal of our own, whose handler only wakes the watchers; it
// is installed once and never taken away. 0 where it cannot be had.
int breakSignal() {
  static const int chosen = [] {
    const int signal = SIGRTMIN + 7;
    if (signal > SIGRTMAX) return 0;
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
    struct sigaction action = {};
    action.sa_sigaction = onBreakSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0) return 0;
    return signal;
  }();
  return chosen;
}

// How long a watcher sleeps when no signal wakes it: a thread that blocks
// the signal, or a watcher of another lease that read the wake-up first.
constexpr int kWatchMilliseconds = 5;

}  // namespace

struct ReadLease::Impl {
  int fd = -1;
  std::mutex lock;
  // Under `lock`.
  bool holding = false;
  std::atomic<bool> broken{false};
  std::atomic<bool> stop{false};
  std::function<void()> onBreak;
  std::thread watcher;

  // With `lock` held: whether the kernel still grants the lease whole; a
  // break pending shows as any other answer.
  bool stillWhole() const { return ::fcntl(fd, F_GETLEASE) == F_RDLCK; }

  // With `lock` held: what was asked is done, and only then is the lease
  // given up, which lets the other program's open return.
  void answerBreak() {
    broken = true;
    if (onBreak) onBreak();
    giveUp();
  }

  void giveUp() {
    if (!holding) return;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::fcntl(fd, F_SETSIG, 0);
    holding = false;
  }

  void watch() {
    while (!stop) {
      struct pollfd ready = {wakeUp[0], POLLIN, 0};
      if (::poll(&ready, 1, kWatchMilliseconds) > 0) {
        char drain[64];
        while (::read(wakeUp[0], drain, sizeof drain) > 0) {
        }
      }
      std::lock_guard<std::mutex> held(lock);
      if (!holding) return;
      if (!stillWhole()) {
        answerBreak();
        return;
      }
    }
  }
};

ReadLease::ReadLease() : impl_(std::make_unique<Impl>()) {}

ReadLease::~ReadLease() {
  release();
}

LeaseTaken ReadLease::take(const InputFile& file, std::function<void()> onBreak) {
  release();
  const int fd = file.impl_->fd;
  if (fd < 0 || !leasesSeeEveryOpen(fd)) return LeaseTaken::NotHere;
  const int signal = breakSignal();
  if (signal == 0 || ::fcntl(fd, F_SETSIG, signal) != 0) return LeaseTaken::NotHere;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    // EAGAIN: open for writing somewhere; EACCES: another user's file
    // without CAP_LEASE; EINVAL: leases switched off (fs.leases-enable).
    const int error = errno;
    ::fcntl(fd, F_SETSIG, 0);
    return error == EAGAIN ? LeaseTaken::OpenForWriting : LeaseTaken::NotHere;
  }
  {
    std::lock_guard<std::mutex> held(impl_->lock);
    impl_->fd = fd;
    impl_->holding = true;
    impl_->broken = false;
    impl_->stop = false;
    impl_->onBreak = std::move(onBreak);
  }
  try {
    impl_->watcher = std::thread([impl = impl_.get()] { impl->watch(); });
  } catch (const std::system_error&) {
    // Unwatched, a break would hold the other program up for as long as
    // the system lets a lease stand (45 s by default): none is kept.
    std::lock_guard<std::mutex> held(impl_->lock);
    impl_->giveUp();
    return LeaseTaken::NotHere;
  }
  return LeaseTaken::Held;
}

bool ReadLease::whileWhole(const std::function<void()>& step) {
  std::lock_guard<std::mutex> held(impl_->lock);
  if (impl_->holding && !impl_->stillWhole()) impl_->answerBreak();
  if (impl_->broken) return false;
  step();
  return true;
}

bool ReadLease::whole() {
  std::lock_guard<std::mutex> held(impl_->lock);
  if (impl_->holding && !impl_->stillWhole()) impl_->answerBreak();
  return impl_->holding && !impl_->broken;
}

bool ReadLease::broken() const {
  return impl_->broken;
}

void ReadLease::release() {
  impl_->stop = true;
  {
    std::lock_guard<std::mutex> held(impl_->lock);
    impl_->giveUp();
    impl_->onBreak = nullptr;
  }
  if (impl_->watcher.joinable()) impl_->watcher.join();
}

#else

struct ReadLease::Impl {};

ReadLease::ReadLease() : impl_(std::make_unique<Impl>()) {}
ReadLease::~ReadLease() = default;

LeaseTaken ReadLease::take(const InputFile&, std::function<void()>) {
  return LeaseTaken::NotHere;
}
bool ReadLease::whileWhole(const std::function<void()>& step) {
  step();
  return true;
}
bool ReadLease::whole() {
  return false;
}
bool ReadLease::broken() const {
  return false;
}
void ReadLease::release() {}

#endif

}  // namespace files
