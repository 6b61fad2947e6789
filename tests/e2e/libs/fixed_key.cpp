// Preloaded into an engine or a client by the end-to-end tests: while
// KEL_TEST_FTOK names low key bits (hexadecimal), ftok gives every file the
// same key, its project id over those bits, so that the segment keys of two
// run directories collide on purpose. Without it, the system's ftok.

#include <dlfcn.h>
#include <sys/ipc.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) key_t ftok(const char* path, int id) {
  constexpr unsigned long kLowBits = 0x00FFFFFF;
  if (const char* low = std::getenv("KEL_TEST_FTOK"); low != nullptr && *low != '\0') {
    const unsigned long bits = std::strtoul(low, nullptr, 16) & kLowBits;
    return static_cast<key_t>((static_cast<unsigned long>(id & 0xFF) << 24) | bits);
  }
  using Ftok = key_t (*)(const char*, int);
  static const Ftok next = reinterpret_cast<Ftok>(dlsym(RTLD_NEXT, "ftok"));
  return next != nullptr ? next(path, id) : -1;
}
