// Patch at the speed of the file system: times the copy engine and the whole
// Patch against cp, in alternating rounds, and tells which way of copying Patch took and whether a
// clone really shared the image's blocks.
//
//   patch_bench [--way=W] IMAGE [ROUNDS]   timings for one image; W, the way
//                                          tried first: clone (the default,
//                                          as in the tool), kernel, pipeline
//   patch_bench --sparse FOLDER [ROUNDS]   a 4 GiB image with 10 MiB of data
//                                          in three places, made in FOLDER,
//                                          against cp --sparse=always
//   patch_bench --memory SMALL LARGE       peak memory of one copy of each
//   patch_bench --peak-memory IMAGE        (internal) one copy, for --memory
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/file.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "image/patch.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every timing starts with the disks settled: what the last round left to
// write, or to free (an XFS frees a removed clone's shared blocks in the
// background, and Patch closes the old image, freeing its blocks, beside
// the user's wait), is done before, not during, the next.
double seconds(const std::function<void()>& work) {
  files::waitForLateCloses();
  ::sync();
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

// The way of copying tried first, as --way= names it.
CopyWay firstWay = CopyWay::Clone;

PatchJob jobFor(const fs::path& image, bool checksum = true) {
  PatchJob job;
  job.copy.firstWay = firstWay;
  job.imagePath = image.string();
  job.copy.offset = 0x1000;
  job.copy.code = 0x0800;
  job.copy.checksum = checksum;
  job.tempName = (image.parent_path() / "$$temp$$.$$$").string();
  return job;
}

// Our copy + patch + checksum into a new file: the engine of Patch without
// the flush and the rename. Returns the way it took.
CopyWay ourCopy(const fs::path& image, const fs::path& to) {
  files::InputFile in;
  files::OutputFile out;
  CopyOutcome made;
  if (!in.open(image) || !out.createFresh(to) ||
      !(made = makePatchedCopy(in, out, copyPlan(jobFor(image)))).ok() || !out.close()) {
    std::fprintf(stderr, "copy failed\n");
    std::exit(1);
  }
  return made.way;
}

CopyWay ourPatch(const fs::path& image, bool checksum) {
  PatchResult result = patchImage(jobFor(image, checksum));
  if (!result.replaced || !result.error().empty()) {
    std::fprintf(stderr, "patch failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return result.way;
}

// One read pass of the image, as the checksum's proof reads it.
void readOnce(const fs::path& image) {
  files::InputFile in;
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  std::size_t got = 0;
  if (!in.open(image)) std::exit(1);
  while (in.read(buffer.data(), buffer.size(), got) && got > 0) {
  }
}

std::uint64_t freeBytes(const fs::path& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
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
  // The fastest of each side too: a loop device's noise lands in single
  // rounds.
  const double fastest = *std::min_element(line.ours.begin(), line.ours.end()) /
                         *std::min_element(line.theirs.begin(), line.theirs.end());
  std::printf("  fastest rounds: ratio %.2f %s\n", fastest,
              (higherIsBetter ? fastest >= target : fastest <= target) ? "met" : "NOT MET");
  std::printf("  rounds, ours:  ");
  for (double v : line.ours) std::printf(" %.3f", v * scale);
  std::printf("\n  rounds, theirs:");
  for (double v : line.theirs) std::printf(" %.3f", v * scale);
  std::printf("\n");
}

std::uint64_t allocated(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A sparse image: 4 GiB long, 10 MiB of random data at its start, its
// middle and its end (the last piece ending the file), holes between.
int sparseBench(const fs::path& folder, int rounds) {
  const fs::path image = folder / "sparse.nb0";
  const std::uint64_t length = std::uint64_t{4} << 30;
  const std::uint64_t piece = (std::uint64_t{10} << 20) / 3 / 4096 * 4096;
  {
    files::OutputFile out;
    std::mt19937 random(4);
    std::vector<std::uint8_t> data(piece);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    if (!out.createFresh(image, 0644) || !out.writeAt(0, data.data(), piece) ||
        !out.writeAt(length / 2, data.data(), piece) ||
        !out.writeAt(length - piece, data.data(), piece) || !out.close()) {
      std::fprintf(stderr, "cannot make %s\n", image.c_str());
      return 1;
    }
  }
  readOnce(image);
  std::printf("image %s, 4 GiB with %.1f MiB of data in three places, %d rounds, CRC path: %s\n",
              image.c_str(), 3.0 * piece / 1048576.0, rounds, checksumPathName(bestChecksumPath()));
  const std::uint64_t before = allocated(image);
  const CopyWay way = ourPatch(image, false);
  const std::uint64_t after = allocated(image);
  const bool kept = after <= before + (1 << 20);
  std::printf(
      "Patch took the way %s; the image held %.1f MiB on the disk, the new one %.1f MiB "
      "(target: at most 1 MiB more) %s\n",
      copyWayName(way), before / 1048576.0, after / 1048576.0, kept ? "met" : "NOT MET");
  Line bare{"(s) sparse Patch without CRC vs cp --sparse+sync+mv, s"};
  Line ticked{"(s') sparse Patch with CRC vs cp --sparse+sync+mv, s"};
  const std::string cpSyncMv =
      "cp --sparse=always \"$1\" \"$2\" && sync \"$2\" && mv \"$2\" \"$1\"";
  const std::string tmp = (folder / "bench-tmp").string();
  for (int r = 0; r < rounds; ++r) {
    bare.ours.push_back(seconds([&] { ourPatch(image, false); }));
    bare.theirs.push_back(seconds([&] { run({"sh", "-c", cpSyncMv, "sh", image.string(), tmp}); }));
    ticked.ours.push_back(seconds([&] { ourPatch(image, true); }));
    ticked.theirs.push_back(bare.theirs.back());
  }
  std::printf("\n");
  report(bare, 1.0, false, "s", 1);
  report(ticked, 1.5, false, "s", 1);
  fs::remove(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--sparse") == 0)
    return sparseBench(fs::absolute(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 11);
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
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--way=", 6) == 0) {
    const std::optional<CopyWay> way = copyWayNamed(argv[1] + 6);
    if (!way) {
      std::fprintf(stderr, "unknown way: %s\n", argv[1] + 6);
      return 2;
    }
    firstWay = *way;
    first = 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: patch_bench [--way=clone|kernel|pipeline] IMAGE [ROUNDS]\n");
    return 2;
  }
  const fs::path image = fs::absolute(argv[first]);
  const int rounds = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 11;
  const fs::path folder = image.parent_path();
  const fs::path copy = folder / "bench-copy";
  const auto size = fs::file_size(image);
  std::printf("image %s, %.1f MiB, %d rounds, first way %s, CRC path: %s\n", image.c_str(),
              size / 1048576.0, rounds, copyWayName(firstWay),
              checksumPathName(bestChecksumPath()));

  readOnce(image);  // the image into the page cache

  // Did a clone share the image's blocks? A real copy takes the image's
  // size in new space, a clone next to nothing.
  {
    const std::uint64_t before = freeBytes(folder);
    const CopyWay way = ourCopy(image, copy);
    const double taken =
        (static_cast<double>(before) - static_cast<double>(freeBytes(folder))) / 1048576.0;
    std::printf("a copy took the way %s and %.1f MiB of new space (the image: %.1f MiB)%s\n",
                copyWayName(way), taken, size / 1048576.0,
                way == CopyWay::Clone
                    ? (taken < size / 1048576.0 / 10 ? ": blocks shared" : ": NOT SHARED")
                    : "");
    fs::remove(copy);
  }

  Line copyLine{"(a) copy+patch+CRC vs cp, s"};
  Line patchLine{"(b) whole Patch vs cp+sync+mv, s"};
  Line bareLine{"(b') whole Patch without CRC vs cp+sync+mv, s"};
  Line proofLine{"(b'') Patch with CRC vs one read of a clone, s"};
  Line warmLine{"(b''') Patch with CRC vs one warm read, s"};
  // The device's floor where nothing is shared: the copy written and on the
  // disk, nothing renamed or freed.
  Line floorLine{"(c) whole Patch vs cp+sync, s"};
  Line bareFloorLine{"(c') whole Patch without CRC vs cp+sync, s"};
  const std::string cpSyncMv = "cp --reflink=auto \"$1\" \"$2\" && sync \"$2\" && mv \"$2\" \"$1\"";
  const std::string tmp = (folder / "bench-tmp").string();
  CopyWay patchWay = CopyWay::Pipeline;
  for (int r = 0; r < rounds; ++r) {
    copyLine.ours.push_back(seconds([&] { ourCopy(image, copy); }));
    fs::remove(copy);
    copyLine.theirs.push_back(seconds([&] { run({"cp", image.string(), copy.string()}); }));
    fs::remove(copy);
  }
  for (int r = 0; r < rounds; ++r) {
    patchLine.ours.push_back(seconds([&] { patchWay = ourPatch(image, true); }));
    patchLine.theirs.push_back(seconds([&] {
      run({"sh", "-c", cpSyncMv, "sh", image.string(), tmp});
    }));
    bareLine.ours.push_back(seconds([&] { ourPatch(image, false); }));
    bareLine.theirs.push_back(seconds([&] {
      run({"sh", "-c", cpSyncMv, "sh", image.string(), tmp});
    }));
    floorLine.ours.push_back(patchLine.ours.back());
    bareFloorLine.ours.push_back(bareLine.ours.back());
    for (Line* line : {&floorLine, &bareFloorLine}) {
      line->theirs.push_back(seconds([&] {
        run({"sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\"", "sh", image.string(), tmp});
      }));
      fs::remove(tmp);
    }
    proofLine.ours.push_back(patchLine.ours.back());
    // One read pass of the image's bytes as the proof finds the copy's:
    // a fresh file, its blocks shared, none of its pages in memory.
    if (patchWay == CopyWay::Clone) {
      run({"cp", "--reflink=always", image.string(), copy.string()});
      proofLine.theirs.push_back(seconds([&] { readOnce(copy); }));
      fs::remove(copy);
      // The same with the image's pages in memory, as a second cat of the
      // image finds them: the proof's one read against that read.
      readOnce(image);
      warmLine.ours.push_back(seconds([&] { ourPatch(image, true); }));
      readOnce(image);
      warmLine.theirs.push_back(seconds([&] { readOnce(image); }));
    }
  }
  std::printf("Patch took the way %s\n", copyWayName(patchWay));

  // The targets: where the copy is a clone, against a clone by cp and one
  // read pass; elsewhere against cp's kernel copy.
  const bool cloned = patchWay == CopyWay::Clone;
  std::printf("\n");
  report(copyLine, 1.1, false, "s", 1);
  report(patchLine, cloned ? 1.0 : 0.75, false, "s", 1);
  report(bareLine, cloned ? 0.5 : 0.75, false, "s", 1);
  if (!cloned) report(floorLine, 1.0, false, "s", 1);
  if (!cloned) report(bareFloorLine, 1.0, false, "s", 1);
  if (cloned) report(proofLine, 1.3, false, "s", 1);
  if (cloned) report(warmLine, 1.3, false, "s", 1);
  return 0;
}
