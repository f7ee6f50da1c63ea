// Cost of the stand-in's file and wait paths against the plain system calls
// they wrap: 32 KiB block reads and writes through a buffered mmio handle vs
// read(2)/write(2), open + WAV chunk walk + close of a small file, and the
// wake-up of a thread blocked in WaitForMultipleObjects. Prints the ratios
// of the medians of the block passes at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../BenchRatios.h"
#include "VEKWin32.h"

namespace {

// Times matched pairs of loops that move the same 2 MiB, once through plain descriptors and once
// through an mmio handle, plus two stand-alone costs. The file benchmarks create their own
// temporary file, keep that setup and the removal outside the timed loop, and reuse one open
// handle across passes except where opening is what is measured. They share path names, which
// works because they run one after another and clean up behind themselves. After the run, main
// looks up the medians by benchmark name to print the ratios.
constexpr int kBlock = 32768;
constexpr int kBlocks = 64;  // 2 MiB per pass: stays in the page cache

std::string TempPath(const char* name) {
  // An unset or empty TMPDIR falls back to /tmp; the process id keeps two simultaneous runs off
  // each other's files.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" +
         std::to_string(getpid());
}

// Widens byte by byte without decoding UTF-8, so the path has to be ASCII for the result to name
// the same file.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

void FillFile(const std::string& path, std::size_t size) {
  std::vector<char> data(size, 'x');
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

void BM_ReadPlain(benchmark::State& state) {
  const std::string path = TempPath("bench-read");
  FillFile(path, kBlock * kBlocks);
  std::vector<char> buffer(kBlock);
  int fd = open(path.c_str(), O_RDONLY);
  for (auto _ : state) {
    // Rewinds so each pass reads the same 64 blocks; otherwise the second pass would time reads at
    // end of file.
    lseek(fd, 0, SEEK_SET);
    for (int i = 0; i < kBlocks; ++i)
      benchmark::DoNotOptimize(read(fd, buffer.data(), kBlock));
  }
  close(fd);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}

void BM_ReadMmio(benchmark::State& state) {
  const std::string path = TempPath("bench-read");
  FillFile(path, kBlock * kBlocks);
  std::vector<char> buffer(kBlock);
  std::u16string wide = Wide(path);
  HMMIO h = mmioOpenW(wide.data(), nullptr,
                      MMIO_READ | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  for (auto _ : state) {
    mmioSeek(h, 0, SEEK_SET);
    for (int i = 0; i < kBlocks; ++i)
      benchmark::DoNotOptimize(mmioRead(h, buffer.data(), kBlock));
  }
  mmioClose(h, 0);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}

void BM_WritePlain(benchmark::State& state) {
  const std::string path = TempPath("bench-write");
  std::vector<char> buffer(kBlock, 'y');
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (auto _ : state) {
    // Later passes overwrite the same 2 MiB, so the file stops growing after the first.
    lseek(fd, 0, SEEK_SET);
    for (int i = 0; i < kBlocks; ++i)
      benchmark::DoNotOptimize(write(fd, buffer.data(), kBlock));
  }
  close(fd);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}

void BM_WriteMmio(benchmark::State& state) {
  const std::string path = TempPath("bench-write");
  std::vector<char> buffer(kBlock, 'y');
  std::u16string wide = Wide(path);
  HMMIO h =
      mmioOpenW(wide.data(), nullptr,
                MMIO_CREATE | MMIO_READWRITE | MMIO_DENYWRITE | MMIO_ALLOCBUF);
  for (auto _ : state) {
    mmioSeek(h, 0, SEEK_SET);
    for (int i = 0; i < kBlocks; ++i) {
      benchmark::DoNotOptimize(mmioWrite(h, buffer.data(), kBlock));
      // The WAV writer asks for the position after every block.
      benchmark::DoNotOptimize(mmioSeek(h, 0, SEEK_CUR));
    }
  }
  mmioClose(h, 0);
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}

// What opening a WAV file costs: open, find RIFF WAVE, "fmt ", read the
// record, ascend, find "data", close.
void BM_OpenWalkClose(benchmark::State& state) {
  const std::string path = TempPath("bench-walk.wav");
  // The RIFF size counts what follows its own 8 bytes: 36 more header bytes plus the 4 data bytes
  // written below make 40.
  const unsigned char header[44] = {
      'R', 'I', 'F',  'F',  40,  0,   0,    0,    'W', 'A', 'V',
      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
      1,   0,   0x40, 0x1F, 0,   0,   0x40, 0x1F, 0,   0,   1,
      0,   8,   0,    'd',  'a', 't', 'a',  4,    0,   0,   0};
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header, 1, sizeof header, f);
  std::fwrite("abcd", 1, 4, f);
  std::fclose(f);
  std::u16string wide = Wide(path);
  for (auto _ : state) {
    HMMIO h = mmioOpenW(wide.data(), nullptr,
                        MMIO_READWRITE | MMIO_DENYWRITE | MMIO_ALLOCBUF);
    MMCKINFO riff = {}, fmt = {}, data = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    // The RIFF chunk found here is the parent passed to both later searches, so it has to be
    // descended into first.
    mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF);
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK);
    char record[16];
    benchmark::DoNotOptimize(mmioRead(h, record, 16));
    // Leaves the format chunk so that the next search starts at the chunk after it.
    mmioAscend(h, &fmt, 0);
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // SkipWithError does not leave the loop body, so the handle is still closed below.
    if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != 0)
      state.SkipWithError("walk failed");
    mmioClose(h, 0);
  }
  unlink(path.c_str());
}

struct PingPong {
  HANDLE ping, pong, stop;
};

DWORD Ponger(LPVOID p) {
  auto* pp = static_cast<PingPong*>(p);
  // The order matters: ping at index 0 yields WAIT_OBJECT_0, while stop yields the next value and
  // ends the loop, as a failed wait does.
  const HANDLE objects[] = {pp->ping, pp->stop};
  while (WaitForMultipleObjects(2, objects, FALSE, INFINITE) == WAIT_OBJECT_0) {
    ReleaseSemaphore(pp->pong, 1, nullptr);
  }
  return 0;
}

// One round = two wake-ups of a blocked thread.
void BM_SemaphoreRoundTrip(benchmark::State& state) {
  // Both semaphores start empty, so each side blocks until the other releases; at most one count
  // is outstanding, well under the limit of 8.
  PingPong pp{CreateSemaphoreW(nullptr, 0, 8, nullptr),
              CreateSemaphoreW(nullptr, 0, 8, nullptr),
              CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, Ponger, &pp, 0, nullptr);
  for (auto _ : state) {
    ReleaseSemaphore(pp.ping, 1, nullptr);
    WaitForSingleObject(pp.pong, INFINITE);
  }
  // The thread reads pp from this stack frame, so it must have ended before the handles are closed
  // and the frame goes away.
  SetEvent(pp.stop);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, pp.ping, pp.pong, pp.stop}) CloseHandle(h);
}

}  // namespace

BENCHMARK(BM_ReadPlain)->Repetitions(5);
BENCHMARK(BM_ReadMmio)->Repetitions(5);
BENCHMARK(BM_WritePlain)->Repetitions(5);
BENCHMARK(BM_WriteMmio)->Repetitions(5);
BENCHMARK(BM_OpenWalkClose);
// The measuring thread sleeps for part of each round, which CPU time would leave out.
BENCHMARK(BM_SemaphoreRoundTrip)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekbench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios of medians:\n");
  // With equal bytes per pass, throughput is the inverse of time: 1 ms plain against 2 ms mmio
  // gives 0.5. The names must match the registered functions.
  reporter.PrintRatio("read throughput mmio/plain", "BM_ReadPlain",
                      "BM_ReadMmio", "time plain / time mmio");
  reporter.PrintRatio("write throughput mmio/plain", "BM_WritePlain",
                      "BM_WriteMmio", "time plain / time mmio");
  benchmark::Shutdown();
  return 0;
}
