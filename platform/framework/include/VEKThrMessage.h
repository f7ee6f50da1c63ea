/// @file
/// Thread messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "VEKBaseUnknown.h"

class VEKCommand;

/// Thread messages: reference-counted objects that carry an event from any
/// thread to the main thread (see VEKMainThreadMessageQueue.h).
///
/// Reference counting: a new message starts with one reference, owned by its
/// creator. AddRef/Release are atomic and may be called from any thread; the
/// last Release deletes the message (through the framework allocator). The
/// destructor is protected: a message is only ever ended by Release.
///
/// Class identity: GetMessageClassName() names the most derived class. The
/// base IsAKindOf compares by text with "VEKThrMessage"; a derived class may
/// compare its own constant by address and defer to the base otherwise.
class VEKThrMessage : public VEKBaseUnknown {
 public:
  VEKThrMessage();

  static const char* ClassName();  ///< "VEKThrMessage"

  /// The most derived class's name; the base answers ClassName().
  virtual const char* GetMessageClassName() const;
  virtual const char* GetMessageShortName() const;  ///< base: "ThrMsg"
  /// -1 (true) when `name` is "VEKThrMessage" by text, else 0; 0 for null.
  virtual int IsAKindOf(const char* name) const;
  /// Called on the main thread just before delivery to `destination`. A
  /// non-zero answer means the message handled itself: no notification is
  /// sent. The base answers 0 (deliver as a notification).
  virtual int Process(VEKCommand* destination);
  /// The number of bytes Stream() appends. The base answers 0.
  virtual int GetStreamedSize() const;

  /// Returns the new count.
  int AddRef();
  /// Returns the new count; the message is deleted when it reaches 0.
  int Release();
  /// The current count; for diagnostics, since another thread may change it.
  int GetRefCount() const;

  /// Serialise to bytes (appended to `out`); returns the number of bytes
  /// written, -1 on failure. The base writes nothing and returns 0.
  virtual int Stream(std::vector<unsigned char>& out) const;
  /// Read back what Stream wrote; returns the bytes consumed or -1 when the
  /// data do not fit. The base consumes nothing and returns 0.
  virtual int Unstream(const unsigned char* data, std::size_t size);

 protected:
  ~VEKThrMessage() override;

 private:
  std::atomic<int> refCount_;
};

/// A handle that holds one reference of its own on a message (or none).
/// Copying adds a reference, destruction releases it. Not itself
/// thread-safe: one handle is used by one thread at a time; distinct handles
/// to the same message may live on different threads.
class VEKThrMessage_var {
 public:
  VEKThrMessage_var();
  /// Takes a reference of its own (AddRef); null gives an empty handle.
  VEKThrMessage_var(VEKThrMessage* message);
  /// @name Copying and moving
  ///@{

  /// A copy takes a reference of its own; a move hands the reference over and
  /// leaves the source empty; assignment releases the reference held before.
  VEKThrMessage_var(const VEKThrMessage_var& other);
  VEKThrMessage_var(VEKThrMessage_var&& other) noexcept;
  VEKThrMessage_var& operator=(const VEKThrMessage_var& other);
  VEKThrMessage_var& operator=(VEKThrMessage_var&& other) noexcept;
  ///@}
  ~VEKThrMessage_var();

  /// The message; null for an empty handle.
  VEKThrMessage* GetPointer() const;
  /// The message, for member access; the handle must not be empty.
  VEKThrMessage* operator->() const;
  /// True when the handle holds a message.
  explicit operator bool() const;
  /// Drops the reference; the handle becomes empty.
  void Reset();

 private:
  VEKThrMessage* message_;
};
