// Patch at the speed of the file system, as a user meets it: each round
// patches a fresh image (its first Patch), then the same image again (its
// second), and once more a fresh image with the caches dropped, each in a
// process of its own whose bytes read the kernel counts (/proc/PID/io:
// rchar, and read_bytes from the device). Beside them, in the same rounds:
// one warm and one cold read of the image, and the device's floor, cp +
// sync of the image. Tells which way of copying Patch took and the load of
// the machine beside each line.
//
//   patch_bench [--ways=W[,W]] FOLDER SOURCE [ROUNDS]
//                                          fresh images in FOLDER, each a
//                                          copy of SOURCE; W, the ways tried
//                                          first, alternating round by round
//                                          (clone, the default, as in the
//                                          tool; kernel; pipeline)
//   patch_bench --sparse FOLDER [ROUNDS]   a 4 GiB image with 10 MiB of data
//                                          in three places, made in FOLDER,
//                                          against cp --sparse=always
//   patch_bench --memory SMALL LARGE       peak memory of one copy of each
//   patch_bench --peak-memory IMAGE        (internal) one copy, for --memory
//   patch_bench --patch W TICK IMAGE       (internal) one Patch, its seconds
//                                          and way on standard output
//   patch_bench --read IMAGE               (internal) one read, its seconds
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
      !(made = makePatchedCopy(in, out, jobFor(image).copy)).ok() || !out.close()) {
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

// What one Patch or read, in a process of its own, did: its seconds as
// it measured them (not its start or its exit), the bytes it asked the
// kernel for (rchar) and those the kernel read from the device
// (read_bytes), and for a Patch the way it took.
struct Sample {
  double seconds = 0;
  double rchar = 0;
  double readBytes = 0;
  std::string way;
};

// Runs this benchmark again with `args` and counts what it read.
Sample counted(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {fs::canonical("/proc/self/exe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  // Its counters are read while it is a zombie: ended, not yet reaped.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  Sample sample;
  if (std::FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r")) {
    char key[64];
    unsigned long long value;
    while (std::fscanf(io, "%63s %llu", key, &value) == 2) {
      if (std::strcmp(key, "rchar:") == 0) sample.rchar = static_cast<double>(value);
      if (std::strcmp(key, "read_bytes:") == 0) sample.readBytes = static_cast<double>(value);
    }
    std::fclose(io);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  char way[32] = "";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(said.c_str(), "%lf %31s", &sample.seconds, way) < 1) {
    std::fprintf(stderr, "failed: %s\n", args.front().c_str());
    std::exit(1);
  }
  sample.way = way;
  return sample;
}

double loadNow() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Empties the page cache (root only); false where it cannot.
bool dropCaches() {
  ::sync();
  std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool done = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && done;
}

// A fresh image as a user has one: a new file of blocks of its own, just
// written (its pages in memory), on the disk.
void freshImage(const fs::path& source, const fs::path& image) {
  fs::remove(image);
  fs::remove(image.parent_path() / "$$temp$$.$$$");
  run({"cp", "--reflink=never", source.string(), image.string()});
  files::waitForLateCloses();
  ::sync();
}

struct Line {
  std::string name;
  std::vector<Sample> samples = {};
  std::vector<double> loads = {};
  void add(const Sample& s) {
    samples.push_back(s);
    loads.push_back(loadNow());
  }
  double seconds() const {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.seconds);
    return median(v);
  }
};

void report(const Line& line, double size, const Line* against = nullptr) {
  if (line.samples.empty()) return;
  std::vector<double> secs, rchar, device;
  for (const Sample& s : line.samples) {
    secs.push_back(s.seconds);
    rchar.push_back(s.rchar / size);
    device.push_back(s.readBytes / size);
  }
  std::printf("%-34s %7.3f s (%.3f-%.3f)  read %.2f x image, from the device %.2f  load %.1f",
              line.name.c_str(), median(secs), *std::min_element(secs.begin(), secs.end()),
              *std::max_element(secs.begin(), secs.end()), median(rchar), median(device),
              median(line.loads));
  if (!line.samples.front().way.empty()) std::printf("  way %s", line.samples.front().way.c_str());
  if (against && !against->samples.empty())
    std::printf("  = %.2f x %s", line.seconds() / against->seconds(), against->name.c_str());
  std::printf("\n  rounds:");
  for (double v : secs) std::printf(" %.3f", v);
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
  Line bare{"sparse Patch, unticked"}, ticked{"sparse Patch, ticked"},
      theirs{"cp --sparse=always + sync + mv"};
  const std::string cpSyncMv =
      "cp --sparse=always \"$1\" \"$2\" && sync \"$2\" && mv \"$2\" \"$1\"";
  const std::string tmp = (folder / "bench-tmp").string();
  for (int r = 0; r < rounds; ++r) {
    bare.add({seconds([&] { ourPatch(image, false); }), 0, 0, ""});
    theirs.add({seconds([&] {
                  run({"sh", "-c", cpSyncMv, "sh", image.string(), tmp});
                }),
                0, 0, ""});
    ticked.add({seconds([&] { ourPatch(image, true); }), 0, 0, ""});
  }
  std::printf("\n");
  report(theirs, 1);
  report(bare, 1, &theirs);
  report(ticked, 1, &theirs);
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
  if (argc == 5 && std::strcmp(argv[1], "--patch") == 0) {
    firstWay = copyWayNamed(argv[2]).value_or(CopyWay::Clone);
    CopyWay way = CopyWay::Pipeline;
    const double took = seconds([&] { way = ourPatch(argv[4], std::strcmp(argv[3], "1") == 0); });
    std::printf("%.6f %s\n", took, copyWayName(way));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) {
    std::printf("%.6f\n", seconds([&] { readOnce(argv[2]); }));
    return 0;
  }
  std::vector<CopyWay> ways = {CopyWay::Clone};
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--ways=", 7) == 0) {
    ways.clear();
    std::string names = argv[1] + 7;
    for (std::size_t at = 0; at <= names.size();) {
      const std::size_t comma = std::min(names.find(',', at), names.size());
      const std::optional<CopyWay> way = copyWayNamed(names.substr(at, comma - at));
      if (!way) {
        std::fprintf(stderr, "unknown way in %s\n", names.c_str());
        return 2;
      }
      ways.push_back(*way);
      at = comma + 1;
    }
    first = 2;
  }
  if (argc <= first + 1) {
    std::fprintf(stderr, "usage: patch_bench [--ways=W[,W]] FOLDER SOURCE [ROUNDS]\n");
    return 2;
  }
  const fs::path folder = fs::absolute(argv[first]);
  const fs::path source = fs::absolute(argv[first + 1]);
  const int rounds = argc > first + 2 ? std::max(1, std::atoi(argv[first + 2])) : 5;
  const fs::path image = folder / "fw.nb0";
  const fs::path copy = folder / "bench-copy";
  const fs::path tmp = folder / "bench-tmp";
  const auto size = static_cast<double>(fs::file_size(source));
  std::printf("%s, %.0f MiB, %d rounds, CRC path: %s\n", folder.c_str(), size / 1048576.0, rounds,
              checksumPathName(bestChecksumPath()));

  // Did a clone share the image's blocks? A real copy takes the image's
  // size in new space, a clone next to nothing.
  {
    freshImage(source, image);
    const std::uint64_t before = freeBytes(folder);
    const CopyWay way = ourCopy(image, copy);
    const double taken =
        (static_cast<double>(before) - static_cast<double>(freeBytes(folder))) / 1048576.0;
    std::printf("a copy took the way %s and %.1f MiB of new space%s\n", copyWayName(way), taken,
                way == CopyWay::Clone
                    ? (taken < size / 1048576.0 / 10 ? ": blocks shared" : ": NOT SHARED")
                    : "");
    fs::remove(copy);
  }

  struct WayLines {
    Line first, second, bare, cold;
  };
  std::vector<WayLines> lines;
  for (CopyWay way : ways) {
    const std::string name = copyWayName(way);
    lines.push_back({{"first Patch, ticked, " + name},
                     {"second Patch, ticked, " + name},
                     {"first Patch, unticked, " + name},
                     {"cold first Patch, ticked, " + name}});
  }
  Line warm{"one warm read"}, cold{"one cold read"}, floor{"cp + sync"};
  const bool canDrop = dropCaches();
  const auto patchOnce = [&](CopyWay way, bool ticked) {
    return counted({"--patch", copyWayName(way), ticked ? "1" : "0", image.string()});
  };
  const auto baselines = [&] {
    freshImage(source, image);
    readOnce(image);
    warm.add(counted({"--read", image.string()}));
    floor.add(
        {seconds([&] {
           run({"sh", "-c", "cp \"$1\" \"$2\" && sync \"$2\"", "sh", image.string(), tmp.string()});
         }),
         0, 0, ""});
    fs::remove(tmp);
    if (canDrop && dropCaches()) cold.add(counted({"--read", image.string()}));
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 1) baselines();
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % ways.size();
      freshImage(source, image);
      lines[i].first.add(patchOnce(ways[i], true));
      lines[i].second.add(patchOnce(ways[i], true));
      freshImage(source, image);
      lines[i].bare.add(patchOnce(ways[i], false));
      freshImage(source, image);
      if (canDrop && dropCaches()) lines[i].cold.add(patchOnce(ways[i], true));
    }
    if (r % 2 == 0) baselines();
  }
  fs::remove(image);
  std::printf("\n");
  report(warm, size);
  report(cold, size);
  report(floor, size);
  for (const WayLines& l : lines) {
    report(l.first, size, &warm);
    report(l.first, size, &floor);
    report(l.second, size, &warm);
    report(l.bare, size, &floor);
    report(l.cold, size, &cold);
  }
  return 0;
}
