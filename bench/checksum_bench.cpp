// The checksum at the machine's ceiling: our CRC by each path this processor
// has, against zlib's crc32 and Intel's ISA-L (crc32_gzip_refl) where the
// build found them, over 64 MiB from memory and over a 256 KiB buffer that
// stays in the cache, in alternating rounds. Throughputs in GB/s (10^9).
// Built for Linux and for Windows (run under Wine there), without zlib and
// ISA-L where they are missing.
//
//   checksum_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"

#ifdef VELMORA_BENCH_ZLIB
#include <zlib.h>
#endif
#ifdef VELMORA_BENCH_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Crc = std::function<std::uint32_t(const std::uint8_t*, std::size_t)>;

struct Contender {
  std::string name;
  Crc crc;
  std::vector<double> memory = {}, hot = {};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// GB/s of `crc` over `bytes`, `repeat` times.
double speed(const Crc& crc, const std::vector<std::uint8_t>& bytes, int repeat) {
  volatile std::uint32_t sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < repeat; ++i) sink = crc(bytes.data(), bytes.size());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)sink;
  return static_cast<double>(bytes.size()) * repeat / seconds / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::vector<std::uint8_t> memory(64 << 20), hot(256 << 10);
  std::mt19937 random(1);
  for (auto& b : memory) b = static_cast<std::uint8_t>(random());
  for (auto& b : hot) b = static_cast<std::uint8_t>(random());

  std::vector<Contender> contenders;
  for (ChecksumPath path : {ChecksumPath::Clmul512, ChecksumPath::Clmul256, ChecksumPath::Clmul128,
                            ChecksumPath::Sliced}) {
    if (!checksumPathAvailable(path)) continue;
    contenders.push_back(
        {std::string("ours, ") + checksumPathName(path),
         [path](const std::uint8_t* p, std::size_t n) { return updateChecksumBy(path, 0, p, n); }});
  }
#ifdef VELMORA_BENCH_ZLIB
  contenders.push_back({"zlib crc32", [](const std::uint8_t* p, std::size_t n) {
                          return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
                        }});
#endif
#ifdef VELMORA_BENCH_ISAL
  contenders.push_back({"ISA-L crc32_gzip_refl", [](const std::uint8_t* p, std::size_t n) {
                          return crc32_gzip_refl(0, p, n);
                        }});
#endif
  for (int r = 0; r < rounds; ++r) {
    for (Contender& c : contenders) {
      c.memory.push_back(speed(c.crc, memory, 1));
      c.hot.push_back(speed(c.crc, hot, 256));
    }
  }
  std::printf("checksum: updateChecksum takes %s; %d rounds, medians in GB/s\n",
              checksumPathName(bestChecksumPath()), rounds);
  std::printf("%-26s %12s %12s\n", "", "64 MiB", "256 KiB hot");
  for (const Contender& c : contenders)
    std::printf("%-26s %12.1f %12.1f\n", c.name.c_str(), median(c.memory), median(c.hot));
#ifdef VELMORA_BENCH_ISAL
  const double ours = median(contenders.front().memory);
  const double isal = median(contenders.back().memory);
  std::printf("ours / ISA-L from memory: %.2f (target >= 0.90) %s\n", ours / isal,
              ours / isal >= 0.9 ? "met" : "NOT MET");
#endif
  return 0;
}
