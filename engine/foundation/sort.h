#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

// In-place sort and best-k selection for arrays of any element type. One
// algorithm (non-recursive quicksort, median of three, straight insertion for
// short ranges); nothing is allocated. Where keys tie, the resulting order is
// fixed by the exact steps, so two builds sort the same input the same way.
//
// An Order is a type with
//     static bool gt(const void* ctx, const T& x, const T& y);   // x sorts after y
// The ctx pointer given to Qsortd/Qinsert/Qsorti is passed to every gt call;
// Nbestd/Nbesti pass null. Orders of the engine's element types are at the end
// of this file.
//
// Counts and indices are int; a count <= 1 leaves the array as it is.

namespace sort_detail {

// Shorter part first keeps at most log2(n) ranges pending; 32 covers any int count.
inline constexpr int kPendingRanges = 32;

template <class T, class Gt>
void Insert(T* a, int lo, int hi, const Gt& gt) {
  for (int i = hi - 1; i >= lo; --i) {
    if (!gt(a[i], a[i + 1])) continue;
    T x = std::move(a[i]);
    int k = i + 1;
    while (k <= hi && gt(x, a[k])) {
      a[k - 1] = std::move(a[k]);
      ++k;
    }
    a[k - 1] = std::move(x);
  }
}

// Partitions a[lo..hi] (six elements or more) around the median of
// a[lo + 1], a[mid], a[hi]; returns the pivot's final index.
template <class T, class Gt>
int Partition(T* a, int lo, int hi, const Gt& gt) {
  using std::swap;
  const int mid = lo + (hi - lo) / 2;
  T v = std::move(a[mid]);
  a[mid] = std::move(a[lo]);
  if (gt(a[lo + 1], a[hi])) swap(a[lo + 1], a[hi]);
  if (gt(a[lo + 1], v)) {
    swap(a[lo + 1], v);
  } else if (gt(v, a[hi])) {
    swap(a[hi], v);
  }
  int i = lo + 1;
  int j = hi;
  for (;;) {
    // a[lo + 1] <= v <= a[hi] stop both scans; the bounds only guard against
    // an order that is not a strict ordering.
    do ++i;
    while (i < hi && gt(v, a[i]));
    do --j;
    while (j > lo + 1 && gt(a[j], v));
    if (j <= i) break;
    swap(a[i], a[j]);
  }
  a[lo] = std::move(a[j]);
  a[j] = std::move(v);
  return j;
}

template <class T, class Gt>
void Sort(T* a, int n, const Gt& gt) {
  int stack_lo[kPendingRanges];
  int stack_hi[kPendingRanges];
  int top = 0;
  stack_lo[top] = 0;
  stack_hi[top] = n - 1;
  ++top;
  while (top > 0) {
    --top;
    int lo = stack_lo[top];
    int hi = stack_hi[top];
    while (hi > lo) {
      if (hi - lo <= 8) {
        Insert(a, lo, hi, gt);
        break;
      }
      const int j = Partition(a, lo, hi, gt);
      if (j - lo > hi - j) {
        stack_lo[top] = lo;
        stack_hi[top] = j - 1;
        lo = j + 1;
      } else {
        stack_lo[top] = j + 1;
        stack_hi[top] = hi;
        hi = j - 1;
      }
      ++top;
    }
  }
}

template <class T, class Gt>
void Select(int k, int n, T* a, const Gt& gt) {
  int lo = 0;
  int hi = n - 1;
  while (hi > k - 1) {
    if (hi - lo <= 4) {
      Insert(a, lo, hi, gt);
      return;
    }
    const int j = Partition(a, lo, hi, gt);
    if (j < k - 1) {
      lo = j + 1;
    } else {
      hi = j - 1;
    }
  }
}

template <class Order>
auto Bind(const void* ctx) {
  return [ctx](const auto& x, const auto& y) { return Order::gt(ctx, x, y); };
}

}  // namespace sort_detail

// Lifts an element order to pointers to elements.
template <class Order>
struct Deref {
  template <class T>
  static bool gt(const void* ctx, T* const& x, T* const& y) {
    return Order::gt(ctx, *x, *y);
  }
};

// Straight insertion sort of a[lo..hi]; keeps the relative order of equal elements.
template <class Order, class T>
void Qinsert(const void* ctx, int lo, int hi, T* a) {
  sort_detail::Insert(a, lo, hi, sort_detail::Bind<Order>(ctx));
}

// Sorts a[0..n-1] ascending by Order.
template <class Order, class T>
void Qsortd(const void* ctx, int n, T* a) {
  sort_detail::Sort(a, n, sort_detail::Bind<Order>(ctx));
}

// p[i] = &a[i].
template <class T>
void prolog(int n, T* a, T** p) {
  for (int i = 0; i < n; ++i) p[i] = a + i;
}

// idx[i] = index in a of the element p[i] points to. Pointers do not fit an
// int, so the indices go to their own array (it may not alias p).
template <class T>
void epilog(int n, const T* a, T* const* p, int* idx) {
  for (int i = 0; i < n; ++i) idx[i] = static_cast<int>(p[i] - a);
}

// Pointer form: p receives the addresses of a's elements in sorted order; a is
// not moved.
template <class Order, class T>
void Qsorti(const void* ctx, int n, T* a, T** p) {
  prolog(n, a, p);
  Qsortd<Deref<Order>>(ctx, n, p);
}

// Index form: idx receives the indices of a's elements in sorted order; a is
// not moved. Sorting the indices directly makes the same moves as sorting
// pointers and then converting them.
template <class Order, class T>
void Qsorti(const void* ctx, int n, const T* a, int* idx) {
  for (int i = 0; i < n; ++i) idx[i] = i;
  sort_detail::Sort(idx, n, [ctx, a](int x, int y) { return Order::gt(ctx, a[x], a[y]); });
}

// Rearranges a so that a[0..k-1] hold k elements that sort first (unsorted
// among themselves). Nothing moves when k >= n. The order sees a null ctx.
template <class Order, class T>
void Nbestd(int k, int n, T* a) {
  sort_detail::Select(k, n, a, sort_detail::Bind<Order>(nullptr));
}

// p receives the addresses of a's elements with the k best first; a is not moved.
template <class Order, class T>
void Nbesti(int k, int n, T* a, T** p) {
  prolog(n, a, p);
  Nbestd<Deref<Order>>(k, n, p);
}

// ---------------------------------------------------------------------------
// Order building blocks. A Key is a data member pointer or a function taking
// the element; std::invoke applies it.

template <auto Key>
struct Ascending {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    return std::invoke(Key, x) > std::invoke(Key, y);
  }
};

// Larger keys first.
template <auto Key>
struct Descending {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    return std::invoke(Key, x) < std::invoke(Key, y);
  }
};

// By First; elements it finds equal by the next order, and so on.
template <class First, class... Rest>
struct Then {
  template <class T>
  static bool gt(const void* ctx, const T& x, const T& y) {
    if (First::gt(ctx, x, y)) return true;
    if constexpr (sizeof...(Rest) == 0) {
      return false;
    } else {
      if (First::gt(ctx, y, x)) return false;
      return Then<Rest...>::gt(ctx, x, y);
    }
  }
};

// Key yields a NUL-terminated text; byte order as strcmp (unsigned bytes).
template <auto Key>
struct TextKeyAscending {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    return std::strcmp(std::invoke(Key, x), std::invoke(Key, y)) > 0;
  }
};

// ---------------------------------------------------------------------------
// Orders of the engine's element types.

// Constant texts (completion lists): shorter first, equal lengths as strcmp.
struct ShortTextFirst {
  static bool gt(const void*, const char* x, const char* y) {
    const size_t lx = std::strlen(x);
    const size_t ly = std::strlen(y);
    if (lx != ly) return lx > ly;
    return std::strcmp(x, y) > 0;
  }
};

// Texts (pool names): as strcmp.
struct TextAscending {
  static bool gt(const void*, const char* x, const char* y) { return std::strcmp(x, y) > 0; }
};

// Unsigned 32-bit values (utterance numbers).
struct U32Ascending {
  static bool gt(const void*, uint32_t x, uint32_t y) { return x > y; }
};

// Pointers to unsigned 32-bit values, by the value pointed to (prototype
// shortlists; also with Nbestd/Nbesti).
using U32PtrAscending = Deref<U32Ascending>;

// Word indices in spelling order. ctx points to a WordIndexContext; x sorts
// after y when compare(base + offsets[x], base + offsets[y], extra) > 0.
struct WordIndexContext {
  const int32_t* offsets;
  const char* base;
  const void* extra;
  int (*compare)(const char* x, const char* y, const void* extra);
};

struct WordIndexOrder {
  static bool gt(const void* ctx, int32_t x, int32_t y) {
    const auto* c = static_cast<const WordIndexContext*>(ctx);
    return c->compare(c->base + c->offsets[x], c->base + c->offsets[y], c->extra) > 0;
  }
};

// The remaining orders belong to record types of the decoder, the acoustic
// match and the message layer; the owner instantiates them with the member
// (or accessor) that holds each key.

// Alternate phrases: by the record's last 32-bit field (signed), larger first.
template <auto LastField>
using AltPhraseOrder = Descending<LastField>;

// Search entries through pointers (alternate words): by the frame of the
// predecessor's stack, then the frame of the entry's own stack (both
// ascending), then the ordering field, larger first. Keys take the pointer.
template <auto PredFrame, auto Frame, auto Ordering>
using SelPtrOrder = Then<Ascending<PredFrame>, Ascending<Frame>, Descending<Ordering>>;

// Liaison maps (sorted through pointers). ctx points to a 256-byte table.
// First by table[first byte of the text], then byte by byte (unsigned) until
// y's text ends: a text that begins with the other's text compares equal.
template <auto Text>
struct LiaisonMapOrder {
  template <class T>
  static bool gt(const void* ctx, const T& x, const T& y) {
    const auto* table = static_cast<const uint8_t*>(ctx);
    const auto* a = reinterpret_cast<const unsigned char*>(std::invoke(Text, x));
    const auto* b = reinterpret_cast<const unsigned char*>(std::invoke(Text, y));
    if (table[a[0]] != table[b[0]]) return table[a[0]] > table[b[0]];
    for (int i = 0; b[i] != 0; ++i) {
      if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
  }
};

// Lexicon maps (sorted through pointers): by text, unsigned bytes.
template <auto Text>
using LexMapOrder = TextKeyAscending<Text>;

// Detailed-match stems: by the sequence of signed 16-bit results (Results
// yields a std::span<const int16_t>), element by element, shorter first;
// equal sequences by Tie (a signed 32-bit field of the selected entry), ascending.
template <auto Results, auto Tie>
struct DmStemOrder {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    const std::span<const int16_t> a = std::invoke(Results, x);
    const std::span<const int16_t> b = std::invoke(Results, y);
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return a[i] > b[i];
    }
    if (a.size() != b.size()) return a.size() > b.size();
    return std::invoke(Tie, x) > std::invoke(Tie, y);
  }
};

// Vocabulary words (_TQ_VOCWORD, index and pointer forms): by spelling, as strcmp.
template <auto Spelling>
using VocWordOrder = TextKeyAscending<Spelling>;

// Fast-match scores: by the first field (signed), ascending.
template <auto First>
using FmScoreOrder = Ascending<First>;

// Fast-match scores for the trace listing (index and pointer forms): by the
// low 16 bits of the second field read as signed, larger first.
template <auto Second>
struct FmScoreTraceOrder {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    return static_cast<int16_t>(std::invoke(Second, x)) <
           static_cast<int16_t>(std::invoke(Second, y));
  }
};

// Packed fast-match score words (with Nbestd): by the upper 16 bits read as
// signed, larger first. Word yields the packed 32-bit value.
template <auto Word>
struct WfmScoreOrder {
  template <class T>
  static bool gt(const void*, const T& x, const T& y) {
    return static_cast<int16_t>(static_cast<uint32_t>(std::invoke(Word, x)) >> 16) <
           static_cast<int16_t>(static_cast<uint32_t>(std::invoke(Word, y)) >> 16);
  }
};
