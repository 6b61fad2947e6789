// libyqsnlk.so: the sounds-like library the add-word builder loads from
// SPCH_BIN. This one proposes no sounds-like spellings: every word gets an
// empty list, so the builder goes on with its own letter-to-sound search.
// It keeps no state beyond the handle it hands out.

#include <new>

#include "addword/yqsnlk_api.h"

namespace {

struct SnlkHandle {
  void* session;
};

}  // namespace

#define YQSNLK_EXPORT extern "C" __attribute__((visibility("default")))

YQSNLK_EXPORT int32_t YqSnlkOpen(void* session, int32_t, const char*, void** handle, const char*,
                                 const char*) {
  if (handle == nullptr) return 1;
  *handle = new (std::nothrow) SnlkHandle{session};
  return *handle != nullptr ? 0 : 1;
}

YQSNLK_EXPORT int32_t YqSnlkGenerateSoundslike(void*, const char*, YqSnlkEntry** list,
                                               int32_t* count) {
  if (list != nullptr) *list = nullptr;
  if (count != nullptr) *count = 0;
  return 0;
}

YQSNLK_EXPORT int32_t YqSnlkClose(void* handle) {
  delete static_cast<SnlkHandle*>(handle);
  return 0;
}
