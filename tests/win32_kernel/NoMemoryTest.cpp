// Memory running out inside the creating calls. This executable replaces the
// global allocation functions: once armed, the calling thread's nth
// allocation fails, alone or with every one after it. Each call is swept
// over n until it no longer allocates enough to be hit, so every allocation
// it makes fails once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "TestFiles.h"
#include "VEKWin32.h"
#include "vekwin32/FaultInjection.h"

namespace {

thread_local bool armed = false;
thread_local bool onward = false;  // every allocation from the nth on fails
thread_local long countdown = 0;
thread_local bool fired = false;

bool ShouldFail() {
  if (!armed) return false;
  if (countdown > 1) {
    --countdown;
    return false;
  }
  if (countdown == 1 || onward) {
    countdown = 0;
    fired = true;
    return true;
  }
  return false;
}

void* Allocate(std::size_t n) {
  return ShouldFail() ? nullptr : std::malloc(n ? n : 1);
}

}  // namespace

// The replacements allocate with malloc and release with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// What one creating call left: whether it made its object, the error it
// gave otherwise. A call releases what it made before returning; anything
// that allocates (restoring a file) is left to the case's undo.
struct Outcome {
  bool made = false;
  DWORD error = 0;
};

DWORD ReturnAtOnce(LPVOID) { return 0; }
void Tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

class NoMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Ok());
    existing_ = dir_.Path("existing.bin");
    WriteBytes(existing_, "0123456789");
    fresh_ = dir_.Path("fresh.bin");
    existingWide_ = Wide(existing_);
    freshWide_ = Wide(fresh_);
  }
  static HANDLE Open(const std::u16string& path, DWORD access, DWORD share,
                     DWORD disposition) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static Outcome Closed(HANDLE h, bool ok) {
    if (!ok) return {false, GetLastError()};
    CloseHandle(h);
    return {true, 0};
  }
  ScratchDir dir_;
  std::string existing_, fresh_;
  std::u16string existingWide_, freshWide_;
};

TEST_F(NoMemory, EveryCreatingCallFailsWithItsErrorAndLeavesNothing) {
  struct Case {
    const char* what;
    std::function<Outcome()> call;
    DWORD error;                 // expected once out of memory
    std::function<void()> undo;  // after a call that made its object
  };
  HANDLE original = Open(existingWide_, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING);
  ASSERT_NE(original, INVALID_HANDLE_VALUE);
  const auto removeFresh = [&] { unlink(fresh_.c_str()); };
  const auto restoreExisting = [&] { WriteBytes(existing_, "0123456789"); };
  const Case cases[] = {
      {"CreateEventW",
       [] {
         HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         return Closed(h, h != nullptr);
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"CreateEventW, the handle table growing",
       [] {
         // More than the table has slots: it must grow on the way.
         HANDLE events[150] = {};
         Outcome o{true, 0};
         for (HANDLE& e : events) {
           e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
           if (!e) {
             o = {false, GetLastError()};
             break;
           }
         }
         for (HANDLE e : events) {
           if (e) CloseHandle(e);
         }
         return o;
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"CreateSemaphoreW",
       [] {
         HANDLE h = CreateSemaphoreW(nullptr, 0, 4, nullptr);
         return Closed(h, h != nullptr);
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"CreateThread",
       [] {
         HANDLE h = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
         if (h) WaitForSingleObject(h, INFINITE);
         return Closed(h, h != nullptr);
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"CreateFileW making a file",
       [&] {
         HANDLE h =
             Open(freshWide_, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
         return Closed(h, h != INVALID_HANDLE_VALUE);
       },
       ERROR_NOT_ENOUGH_MEMORY, removeFresh},
      {"CreateFileW emptying a file",
       [&] {
         HANDLE h = Open(existingWide_, GENERIC_WRITE, 0, CREATE_ALWAYS);
         return Closed(h, h != INVALID_HANDLE_VALUE);
       },
       ERROR_NOT_ENOUGH_MEMORY, restoreExisting},
      {"ReOpenFile",
       [&] {
         HANDLE h = ReOpenFile(original, GENERIC_READ, 0, 0);
         return Closed(h, h != INVALID_HANDLE_VALUE);
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"mmioOpenW making a file",
       [&] {
         MMIOINFO info = {};
         HMMIO h = mmioOpenW(
             freshWide_.data(), &info,
             MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF | MMIO_EXCLUSIVE);
         if (!h) return Outcome{false, info.wErrorRet};
         mmioClose(h, 0);
         return Outcome{true, 0};
       },
       MMIOERR_OUTOFMEMORY, removeFresh},
      {"DeleteFileW",
       [&] {
         if (!DeleteFileW(existingWide_.c_str()))
           return Outcome{false, GetLastError()};
         return Outcome{true, 0};
       },
       ERROR_NOT_ENOUGH_MEMORY, restoreExisting},
      {"timeSetEvent",
       [] {
         const UINT id = timeSetEvent(1000000, 0, Tick, 0, TIME_ONESHOT);
         if (id == 0)
           return Outcome{false,
                          ERROR_NOT_ENOUGH_MEMORY};  // no error code to read
         timeKillEvent(id);
         return Outcome{true, 0};
       },
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
  };
  const unsigned handlesBefore = vekwin32::testing::LiveHandleCount();
  for (const Case& c : cases) {
    for (bool all : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what
                                      << (all ? ", every allocation from n on"
                                              : ", the nth allocation only"));
      bool succeeded = false;
      long escapedAt = 0;
      long n = 1;
      for (; n <= 400 && !succeeded; ++n) {
        fired = false;
        onward = all;
        countdown = n;
        armed = true;
        Outcome o;
        bool escaped = false;
        try {
          o = c.call();
        } catch (const std::bad_alloc&) {
          escaped = true;
        }
        armed = false;
        if (escaped) {
          escapedAt = n;
          break;  // on to the next case
        }
        if (o.made && c.undo) c.undo();
        succeeded = !fired;
        if (fired && o.made)
          continue;  // the failure was absorbed (a retry, a fallback)
        if (!fired) {
          EXPECT_TRUE(o.made)
              << "failed at n = " << n << " with memory to spare";
          continue;
        }
        EXPECT_EQ(o.error, c.error) << "n = " << n;
        EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore)
            << "n = " << n;
        EXPECT_FALSE(Exists(fresh_)) << "a file was left behind, n = " << n;
        EXPECT_EQ(ReadBytes(existing_), "0123456789") << "n = " << n;
        // Nothing of a failed open still holds the file: an exclusive open
        // works (the original handle has no access and shares everything).
        HANDLE probe =
            Open(existingWide_, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(probe, INVALID_HANDLE_VALUE) << "n = " << n;
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
      }
      if (escapedAt != 0) {
        ADD_FAILURE() << "std::bad_alloc crossed the call at n = " << escapedAt;
        continue;
      }
      EXPECT_TRUE(succeeded) << "still failing after 400 allocations";
      EXPECT_GT(n, 2) << "the call never allocated";
    }
  }
  CloseHandle(original);
}

}  // namespace
