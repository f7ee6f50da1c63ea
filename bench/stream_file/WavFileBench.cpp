// Throughput of the WAV file object against plain read(2)/write(2) in the
// same block size, and the cost of Open+Close against libsndfile's
// sf_open+sf_close, all in one run on the same files (page cache warm).
// Prints the ratios at the end. `--size_mb=N` changes the large file's size.
//
// Each side times only its own reads or writes: a write pass starts on a
// path where no file is (removing the previous pass's file, which costs as
// much as the pass itself for a large one, is done with the clock stopped),
// and the file the read passes share is in the page cache as reading leaves
// it. Pages filled by the writer's unaligned blocks (44-byte header first)
// read at well under half the speed of pages read in from the disk, which
// would measure how the file was made rather than how it is read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../BenchRatios.h"
#include "VEKMMediaWavFile.h"

namespace {

constexpr std::uint32_t kBlock = 32768;
std::uint64_t largeBytes = 256ull << 20;
std::string dir, largeWav, writeWav, smallWav;
std::vector<char> block(kBlock, 0x55);

void WriteLargeFile() {
  VEKMMediaWavFile wav;
  if (wav.Create(largeWav.c_str(), 44100, 16, 2) != 0) std::abort();
  for (std::uint64_t done = 0; done < largeBytes; done += kBlock)
    if (wav.Write(block.data(), kBlock) != static_cast<std::int32_t>(kBlock))
      std::abort();
  wav.Close();
  VEKMMediaWavFile small;
  if (small.Create(smallWav.c_str(), 8000, 16, 1) != 0) std::abort();
  small.Write(block.data(), 4000);
  small.Close();
}

// Writes the file back, drops it from the page cache and reads it in once.
void SettleInPageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) std::abort();
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buf(kBlock);
  while (read(fd, buf.data(), kBlock) > 0) {
  }
  close(fd);
}

// Called first in every write pass: the pass creates its file anew.
void RemoveWithClockStopped(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  unlink(path.c_str());
  state.ResumeTiming();
}

void BM_ReadWavFile(benchmark::State& state) {
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    VEKMMediaWavFile wav;
    if (wav.Open(largeWav.c_str()) != 0) state.SkipWithError("open failed");
    std::uint64_t total = 0;
    for (std::int32_t n; (n = wav.Read(buf.data(), kBlock)) > 0;) total += n;
    wav.Close();
    benchmark::DoNotOptimize(total);
    if (total != largeBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * largeBytes));
}

void BM_ReadPlain(benchmark::State& state) {
  std::vector<char> buf(kBlock);
  for (auto _ : state) {
    const int fd = open(largeWav.c_str(), O_RDONLY);
    if (fd < 0) state.SkipWithError("open failed");
    std::uint64_t total = 0;
    if (lseek(fd, 44, SEEK_SET) != 44) state.SkipWithError("seek failed");
    for (ssize_t n; (n = read(fd, buf.data(), kBlock)) > 0;)
      total += static_cast<std::uint64_t>(n);
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * largeBytes));
}

// The writes of a recording in the format given by the benchmark's
// arguments (rate, bits, channels). While writing, the file brings its
// header's sizes up to date every half second of sound: every 88200 bytes
// at 44100 Hz 16-bit stereo, after every block at 8000 Hz 8-bit mono, and
// never within the pass at a rate of 2^32 - 1, the peer without it.
void BM_WriteWavFile(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto bits = static_cast<std::uint16_t>(state.range(1));
  const auto channels = static_cast<std::uint16_t>(state.range(2));
  for (auto _ : state) {
    RemoveWithClockStopped(state, writeWav);
    VEKMMediaWavFile wav;
    if (wav.Create(writeWav.c_str(), rate, bits, channels) != 0)
      state.SkipWithError("create failed");
    for (std::uint64_t done = 0; done < largeBytes; done += kBlock)
      if (wav.Write(block.data(), kBlock) != static_cast<std::int32_t>(kBlock))
        state.SkipWithError("write failed");
    wav.Close();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * largeBytes));
}

void BM_WritePlain(benchmark::State& state) {
  for (auto _ : state) {
    RemoveWithClockStopped(state, writeWav);
    const int fd = open(writeWav.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) state.SkipWithError("open failed");
    if (write(fd, block.data(), 44) != 44) state.SkipWithError("write failed");
    for (std::uint64_t done = 0; done < largeBytes; done += kBlock)
      if (write(fd, block.data(), kBlock) != static_cast<ssize_t>(kBlock))
        state.SkipWithError("write failed");
    close(fd);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * largeBytes));
}

void BM_OpenCloseWavFile(benchmark::State& state) {
  for (auto _ : state) {
    VEKMMediaWavFile wav;
    if (wav.Open(smallWav.c_str()) != 0) state.SkipWithError("open failed");
    wav.Close();
  }
}

void BM_OpenCloseSndfile(benchmark::State& state) {
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(smallWav.c_str(), SFM_READ, &info);
    if (!sf) state.SkipWithError("sf_open failed");
    sf_close(sf);
  }
}

}  // namespace

BENCHMARK(BM_ReadWavFile)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_ReadPlain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_WriteWavFile)
    ->Args({4294967295, 16, 2})
    ->Args({44100, 16, 2})
    ->Args({8000, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_WritePlain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_OpenCloseWavFile)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10000)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_OpenCloseSndfile)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10000)
    ->Repetitions(5)
    ->UseRealTime();

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mb=", 10) == 0)
      largeBytes = std::strtoull(argv[i] + 10, nullptr, 10) << 20;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vekwavbench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  dir = tmpl;
  largeWav = dir + "/large.wav";
  writeWav = dir + "/write.wav";
  smallWav = dir + "/small.wav";
  WriteLargeFile();
  SettleInPageCache(largeWav);

  vekbench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const char* num, const char* den,
                   const char* target) {
    reporter.PrintRatio(label, num, den, target);
  };
  std::printf("\nRatios of medians:\n");
  ratio("read throughput ours/plain", "BM_ReadPlain", "BM_ReadWavFile",
        "target >= 0.9");
  ratio("write throughput ours/plain", "BM_WritePlain",
        "BM_WriteWavFile/44100/16/2", "target >= 0.9");
  ratio("write time, header every 0.5 s / never (44100 Hz stereo)",
        "BM_WriteWavFile/44100/16/2", "BM_WriteWavFile/4294967295/16/2",
        "within noise");
  ratio("write time, header every block / never (8000 Hz mono)",
        "BM_WriteWavFile/8000/8/1", "BM_WriteWavFile/4294967295/16/2",
        "within noise");
  ratio("open+close time ours/sndfile", "BM_OpenCloseWavFile",
        "BM_OpenCloseSndfile", "target <= 1");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return 0;
}
