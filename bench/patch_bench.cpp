// Patch at the speed of the disk: times the copy engine and the whole Patch
// against cp, and the checksum against zlib's crc32, in alternating rounds.
//
//   patch_bench IMAGE [ROUNDS]          timings for one image
//   patch_bench --memory SMALL LARGE    peak memory of one copy of each
//   patch_bench --peak-memory IMAGE     (internal) one copy, for --memory
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/checksum.h"
#include "image/patch.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a command and returns its peak resident memory in KiB; dies on failure.
long run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", argv.back().c_str());
    std::exit(1);
  }
  return usage.ru_maxrss;
}

PatchJob jobFor(const fs::path& image) {
  PatchJob job;
  job.imagePath = image.string();
  job.offset = 0x1000;
  job.code = 0x0800;
  job.makeChecksum = true;
  job.tempName = (image.parent_path() / "$$temp$$.$$$").string();
  return job;
}

// Our copy + patch + checksum into a new file: the engine of Patch without
// the flush and the rename.
void ourCopy(const fs::path& image, const fs::path& to) {
  fileio::InputFile in;
  fileio::OutputFile out;
  if (!in.open(image) || !out.createFresh(to) ||
      !makePatchedCopy(in, out, copySpec(jobFor(image))).ok() || !out.close()) {
    std::fprintf(stderr, "copy failed\n");
    std::exit(1);
  }
}

struct Line {
  const char* name;
  std::vector<double> ours = {};
  std::vector<double> theirs = {};
};

void report(const Line& line, double target, bool higherIsBetter, const char* unit, double scale) {
  const double a = median(line.ours) * scale, b = median(line.theirs) * scale;
  const double ratio = a / b;
  const bool met = higherIsBetter ? ratio >= target : ratio <= target;
  std::printf("%-44s ours %9.3f %s  theirs %9.3f %s  ratio %.2f (target %s %.2f) %s\n", line.name,
              a, unit, b, unit, ratio, higherIsBetter ? ">=" : "<=", target,
              met ? "met" : "NOT MET");
  std::printf("  rounds, ours:  ");
  for (double v : line.ours) std::printf(" %.3f", v * scale);
  std::printf("\n  rounds, theirs:");
  for (double v : line.theirs) std::printf(" %.3f", v * scale);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) {
    ourCopy(argv[2], fs::path(argv[2]).string() + ".memory-copy");
    fs::remove(fs::path(argv[2]).string() + ".memory-copy");
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
    const std::string self = fs::canonical("/proc/self/exe").string();
    const long small = run({self, "--peak-memory", argv[2]});
    const long large = run({self, "--peak-memory", argv[3]});
    std::printf(
        "peak memory of one copy: %s %ld KiB, %s %ld KiB, difference %ld KiB (target: "
        "under 4096) %s\n",
        fs::path(argv[2]).filename().c_str(), small, fs::path(argv[3]).filename().c_str(), large,
        large - small, std::labs(large - small) < 4096 ? "met" : "NOT MET");
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: patch_bench IMAGE [ROUNDS]\n");
    return 2;
  }
  const fs::path image = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  const fs::path folder = image.parent_path();
  const fs::path copy = folder / "bench-copy";
  const auto size = fs::file_size(image);
  std::printf("image %s, %.1f MiB, %d rounds, CRC with carry-less multiply: %s\n", image.c_str(),
              size / 1048576.0, rounds, checksumUsesCarrylessMultiply() ? "yes" : "no");

  {  // the image into the page cache
    fileio::InputFile in;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t got = 0;
    if (!in.open(image)) return 1;
    while (in.read(buffer.data(), buffer.size(), got) && got > 0) {
    }
  }

  Line copyLine{"(a) copy+patch+CRC vs cp, s"};
  Line patchLine{"(b) whole Patch vs cp+sync+mv, s"};
  for (int r = 0; r < rounds; ++r) {
    copyLine.ours.push_back(seconds([&] { ourCopy(image, copy); }));
    fs::remove(copy);
    copyLine.theirs.push_back(seconds([&] { run({"cp", image.string(), copy.string()}); }));
    fs::remove(copy);
  }
  for (int r = 0; r < rounds; ++r) {
    patchLine.ours.push_back(seconds([&] {
      PatchResult result = patchImage(jobFor(image));
      if (!result.replaced || !result.error().empty()) {
        std::fprintf(stderr, "patch failed: %s\n", result.error().c_str());
        std::exit(1);
      }
    }));
    const std::string tmp = (folder / "bench-tmp").string();
    patchLine.theirs.push_back(seconds([&] {
      run({"sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\" && mv \"$2\" \"$1\"", "sh", image.string(),
           tmp});
    }));
  }

  // The checksum over one buffer in memory, as throughput.
  std::vector<std::uint8_t> buffer(64 << 20);
  std::mt19937 random(1);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
  Line crcLine{"(c) CRC vs zlib crc32, GiB/s"};
  volatile std::uint32_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    const double ours = seconds([&] { sink = updateChecksum(0, buffer.data(), buffer.size()); });
    const double zlib = seconds([&] {
      sink = static_cast<std::uint32_t>(crc32(0, buffer.data(), static_cast<uInt>(buffer.size())));
    });
    crcLine.ours.push_back(buffer.size() / ours / 1073741824.0);
    crcLine.theirs.push_back(buffer.size() / zlib / 1073741824.0);
  }

  std::printf("\n");
  report(copyLine, 0.85, false, "s", 1);
  report(patchLine, 0.85, false, "s", 1);
  report(crcLine, 4.0, true, "GiB/s", 1);
  return 0;
}
