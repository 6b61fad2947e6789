#pragma once

#include <cstdint>

// The bound of a file a client names: the largest length it may have.
struct ClientFileBound {
  uint64_t max_length;
};

// Read-only access to a whole data file (or its tail from an offset) mapped
// into memory, or to a block already loaded, so that users treat both alike.
// Users read the members directly: address and length for the data, failure
// to tell whether the mapping worked. Images are made and destroyed on the
// engine thread; the totals are not locked.
class SharedFileImage {
 public:
  // Maps path read-only from offset (a multiple of the page size) for length
  // bytes; length 0 maps to the end of the file. On failure descriptor is -1,
  // address null and failure one of "open failed", "fstat failed" or
  // "mmap failed" (an empty file gives the last). flag has no effect.
  SharedFileImage(const char* path, bool flag, int offset = 0, int length = 0);
  // Maps the whole of a file a client named. It is opened without blocking
  // and without following a final symbolic link, so a FIFO or a device can
  // never hold the engine; anything but a regular file fails with "not a
  // regular file", one longer than the bound with "file too large".
  SharedFileImage(const char* path, ClientFileBound bound);
  // Wraps a block the caller owns and keeps alive; the image never releases
  // it and the totals do not count it.
  SharedFileImage(int length, const void* block);
  // Unmaps and closes a mapped image and takes its length off the current
  // total; releases nothing otherwise.
  ~SharedFileImage();
  SharedFileImage(const SharedFileImage&) = delete;
  SharedFileImage& operator=(const SharedFileImage&) = delete;

  // Sum of the lengths of all images that map a file now.
  static uint32_t CurrentUsage();

  int descriptor;
  uint32_t length;
  const unsigned char* address;
  const char* failure;

 private:
  // Maps fd (which it then owns) from offset for length bytes, 0 to the end.
  void Map(int fd, int offset, int length);
};

// The highest value SharedFileImage::CurrentUsage() has reached in this
// process; the decoder's timing report prints it.
extern uint32_t MaxSharedUsage;
