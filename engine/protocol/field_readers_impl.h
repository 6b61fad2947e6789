#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "protocol/annotations.h"
#include "protocol/field_table.h"
#include "protocol/message.h"
#include "protocol/return_codes.h"

// Internals shared by the reader files: the evaluation of one table row and
// the message-owned views the readers build.
namespace field_impl {

// The value class a reader's slot takes.
enum class Want : uint8_t {
  kNone,  // the reader has no such slot
  kScalar,
  kText,
  kTextList,
  kIntList,    // 32-bit elements (16-bit ones widened)
  kShortList,  // 16-bit elements
  kWords,
  kVocWords,
  kEventWords,
  kAnnotations,
  kBytes,
  kPointer,  // TqGetData: bytes or records
  kOwn,      // the reader's own code reads the type
};

Want WantOf(FieldReader reader, int slot);
bool KindFits(Want want, FieldKind kind);

// What a row gives: a number, or a count and a pointer.
struct Value {
  int64_t number = 0;
  int count = 0;
  const void* ptr = nullptr;
};

// Reads row's field for want; false when the field is malformed or the kind
// does not fit.
bool Evaluate(const _SPCH_MSG* msg, const FieldRow& row, Want want, Value* out);

// Declared length, never beyond the block.
uint32_t Limit(const _SPCH_MSG* msg);
// Does [pos, pos + width) lie inside the declared length?
bool Fits(const _SPCH_MSG* msg, uint32_t pos, uint32_t width);
// A non-negative count of width kCount16 or kCount32 at pos inside the
// message.
bool CountAt(const _SPCH_MSG* msg, uint32_t pos, uint32_t width, int* out);

inline int Done(int rc) {
  tq_errno = rc;
  return rc;
}
inline constexpr int kBad = TQ_RC_BAD_VALUE;

// View keys of this file set; clear of the resolvers' own.
enum ViewKind : uint32_t {
  kTextSlotView = 0x100,
  kWidenedView,
  kOneIntView,
  kOneShortView,
  kAnnotationView,
  kCursorView,
};

// count items owned by the message.
template <class T>
class Items : public _SPCH_MSG::View {
 public:
  explicit Items(std::unique_ptr<T[]> items) : items_(std::move(items)) {}
  T* get() { return items_.get(); }
  bool done = false;  // annotation views: expanded already

 private:
  std::unique_ptr<T[]> items_;
};

// The view at (position, kind, count), made by make(T*) -> bool on first
// use; null when it cannot be made. count must be above 0.
template <class T, class Make>
Items<T>* CachedItems(const _SPCH_MSG* msg, uint32_t position, ViewKind kind, int count,
                      Make make) {
  if (auto* v = static_cast<Items<T>*>(msg->FindView(position, kind, count))) return v;
  std::unique_ptr<T[]> items(new (std::nothrow) T[static_cast<std::size_t>(count)]());
  if (!items || !make(items.get())) return nullptr;
  std::unique_ptr<_SPCH_MSG::View> view(new (std::nothrow) Items<T>(std::move(items)));
  return static_cast<Items<T>*>(msg->AddView(position, kind, count, std::move(view)));
}

// The 8-byte annotation records at the offset held at position, as an
// in-memory view (null for count 0). False when they do not fit.
bool AnnotationRecords(const _SPCH_MSG* msg, uint32_t position, int count,
                       Items<_TQ_ANNOTATION>** view);

}  // namespace field_impl
