// Another program that writes into a file, played by a child process (POSIX
// only): a lease hears of other processes' opens, and an open of the test's
// own process would only meet its own lease. The child makes only calls
// that are safe after a fork from a process with threads.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class OtherWriter {
 public:
  enum class Start {
    // Opens the file for writing and says so, then writes `bytes` once it
    // is told to.
    OpenThenWaitForWord,
    // Opens the file for writing, however long that takes, and writes at
    // once; says nothing before.
    OpenAndWrite,
  };

  OtherWriter(const std::filesystem::path& path, std::uint64_t offset, std::string bytes,
              Start start)
      : path_(path.string()), offset_(offset), bytes_(std::move(bytes)), start_(start) {
    if (::pipe(told_) != 0 || ::pipe(tells_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) run(start);
    ::close(told_[0]);
    ::close(tells_[1]);
  }
  ~OtherWriter() {
    if (pid_ > 0) finish();
    ::close(told_[1]);
    ::close(tells_[0]);
  }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

  // OpenThenWaitForWord: what the child said, 'o' opened, 'e' its open
  // failed.
  char said() {
    char word = 'e';
    if (::read(tells_[0], &word, 1) != 1) return 'e';
    opened_ = word == 'o';
    return word;
  }
  // OpenThenWaitForWord: lets it write.
  void write() {
    if (start_ != Start::OpenThenWaitForWord || toldToWrite_) return;
    toldToWrite_ = true;
    const char go = 'w';
    (void)!::write(told_[1], &go, 1);
  }
  // Waits for it to end: true when it wrote everything.
  bool finish() {
    if (pid_ <= 0) return false;
    // A child whose open failed has gone: nothing is told to it.
    if (start_ == Start::OpenThenWaitForWord && !opened_) toldToWrite_ = true;
    write();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  [[noreturn]] void run(Start start) {
    ::close(told_[1]);
    ::close(tells_[0]);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (start == Start::OpenThenWaitForWord) tell(fd >= 0 ? 'o' : 'e');
    if (fd < 0) ::_exit(2);
    char go = 0;
    if (start == Start::OpenThenWaitForWord && ::read(told_[0], &go, 1) != 1) ::_exit(3);
    const ssize_t wrote = ::pwrite(fd, bytes_.data(), bytes_.size(), static_cast<off_t>(offset_));
    ::_exit(wrote == static_cast<ssize_t>(bytes_.size()) && ::close(fd) == 0 ? 0 : 4);
  }
  void tell(char word) { (void)!::write(tells_[1], &word, 1); }

  std::string path_;
  std::uint64_t offset_;
  std::string bytes_;
  int told_[2] = {-1, -1};
  int tells_[2] = {-1, -1};
  Start start_;
  bool opened_ = false;
  bool toldToWrite_ = false;
  pid_t pid_ = -1;
};

// Waits until a lease on the file `inode` is being broken, as /proc/locks
// shows it: an open of another process waits in the kernel for its holder.
// False if that has not come after a long while.
inline bool leaseBreakPending(std::uint64_t inode) {
  const std::string needle = ":" + std::to_string(inode) + " ";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
      if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
          line.find(needle) != std::string::npos)
        return true;
    ::usleep(1000);
  }
  return false;
}
