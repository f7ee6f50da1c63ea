// Fuzz target for the WAV reader: the input is opened as a memory file,
// read to its end, sought in and - for inputs that open - shortened by a
// write and closed, after which the block must open again with the new size
// and hold what was written. (Cutting a real file after the data is the
// file tests' business: a memory block is never cut.)
//
// Built two ways: with clang++ -fsanitize=fuzzer (VEK_FUZZ=ON) as a libFuzzer
// target, and with any compiler as a replay program that runs the files (or
// directories of files) given on its command line - the regression test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VEKMMediaWavFile.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Writable: the write and Close's header rewrite below land in it.
  std::vector<char> block(data, data + size);
  // The memory file's size is a LONG; longer inputs are not worth a case.
  if (size > 0x7FFFFFFFu) return 0;
  VEKMMediaWavFile wav;
  const VEKAudioResult opened =
      wav.OpenWritableMemory(block.data(), static_cast<std::uint32_t>(size));
  Check(opened == 0 || (opened >= 2 && opened <= 7), "Open gives 0 or 2..7");
  if (opened != 0) {
    Check(wav.mmioHandle == nullptr && wav.dataSize == 0,
          "a failed Open leaves the object closed");
    return 0;
  }
  Check(wav.dataSize == wav.dataSizeAtOpen && wav.bytesLeft == wav.dataSize,
        "sizes at open");
  Check(std::uint64_t{wav.dataOffset} + wav.dataSize <
            VEKMMediaWavFile::kMaxDataEnd,
        "data end reachable");

  std::vector<char> buffer(4096);
  std::uint64_t total = 0;
  for (std::int32_t n; (n = wav.Read(buffer.data(), 4096)) > 0;) {
    Check(n <= 4096, "Read stays within the count");
    total += static_cast<std::uint64_t>(n);
  }
  Check(total <= wav.dataSize && total <= size,
        "Read stays within the data and the file");
  Check(wav.Seek(wav.dataSize) == 0 && wav.bytesLeft == 0, "Seek to the end");
  if (wav.dataSize < 0xFFFFFFFFu)
    Check(wav.Seek(wav.dataSize + 1) == 8, "Seek past the end");

  // Shorten the data to a third (when it lies within the block) and close:
  // the header is rewritten, and the block must open again as written.
  const std::uint32_t keep = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(
          wav.dataSize, size > wav.dataOffset ? size - wav.dataOffset : 0) /
      3);
  // An RF64 file opens read-only: nothing rewrites its ds64 sizes.
  if (wav.readOnly) return 0;
  if (keep == 0 || wav.Seek(0) != 0) return 0;
  std::vector<char> samples(keep, 0x33);
  Check(wav.Write(samples.data(), static_cast<std::int32_t>(keep)) ==
            static_cast<std::int32_t>(keep),
        "Write of data within the file");
  Check(wav.dataSize == keep, "dataSize follows the write");
  const std::uint32_t dataOffset = wav.dataOffset;
  Check(wav.Close() == 0, "Close");
  Check(
      std::all_of(block.begin() + dataOffset, block.begin() + dataOffset + keep,
                  [](char c) { return c == 0x33; }),
      "the samples written are in the block");
  VEKMMediaWavFile again;
  Check(again.OpenMemory(block.data(), static_cast<std::uint32_t>(size)) == 0,
        "rewritten block opens");
  Check(again.dataSize == keep && again.dataOffset == dataOffset,
        "rewritten sizes");
  return 0;
}

#ifdef VEK_FUZZ_REPLAY
int main(int argc, char** argv) {
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      // The corpus on disk reads as it does in memory.
      VEKMMediaWavFile onDisk, inMemory;
      const VEKAudioResult disk = onDisk.Open(file.string().c_str());
      Check(disk == inMemory.OpenMemory(
                        bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            "the file and its bytes in memory give the same code");
      Check(onDisk.dataOffset == inMemory.dataOffset &&
                onDisk.dataSize == inMemory.dataSize &&
                onDisk.formatTag == inMemory.formatTag,
            "the file and its bytes in memory give the same data");
      ++runs;
    }
  }
  std::printf("%d inputs replayed\n", runs);
  return runs > 0 ? 0 : 1;
}
#endif
