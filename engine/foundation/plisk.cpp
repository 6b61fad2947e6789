#include "foundation/plisk.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kEndCode = 0;
constexpr int kReservedCode = 257;
constexpr int kFirstEntry = 258;
constexpr int kCodes = 4096;
constexpr int kEntries = kCodes - kFirstEntry;
constexpr uint16_t kNil = 0xFFFF;
constexpr int kMaxUnit = 2047;  // longest string one code may cover

int Clamp(int64_t cap, int64_t needed) {
  if (needed <= cap) return static_cast<int>(needed);
  return static_cast<int>(std::max<int64_t>(cap - needed, kPliskBadArgs + 1));
}

// Definitions and least-recently-released recycling; both directions keep
// this in lock step.
class Dictionary {
 public:
  Dictionary() {
    for (int i = 0; i < kEntries; ++i) free_[i] = static_cast<uint16_t>(kCodes - 1 - i);
    free_top_ = kEntries;
    std::fill(std::begin(defined_), std::end(defined_), false);
  }

  bool Full() const { return free_top_ == 0; }
  bool Defined(int code) const {
    return code < kFirstEntry ? code != kReservedCode : defined_[code];
  }
  int Define(int prev, int cur) {
    const int e = free_[--free_top_];
    first_[e] = static_cast<uint16_t>(prev);
    second_[e] = static_cast<uint16_t>(cur);
    refs_[e] = 0;
    defined_[e] = true;
    Ref(prev);
    Ref(cur);
    Enqueue(e);
    return e;
  }

  // Frees the oldest unreferenced entry; -1 when none is queued.
  int Recycle() {
    const int v = head_;
    if (v == kNil) return -1;
    Dequeue(v);
    Unref(first_[v]);
    Unref(second_[v]);
    defined_[v] = false;
    free_[free_top_++] = static_cast<uint16_t>(v);
    return v;
  }

 private:
  void Ref(int c) {
    if (c >= kFirstEntry && refs_[c]++ == 0) Dequeue(c);
  }
  void Unref(int c) {
    if (c >= kFirstEntry && refs_[c] > 0 && --refs_[c] == 0) Enqueue(c);
  }
  void Enqueue(int c) {
    prev_[c] = tail_;
    next_[c] = kNil;
    if (tail_ == kNil) {
      head_ = static_cast<uint16_t>(c);
    } else {
      next_[tail_] = static_cast<uint16_t>(c);
    }
    tail_ = static_cast<uint16_t>(c);
  }
  void Dequeue(int c) {
    if (prev_[c] == kNil) {
      head_ = next_[c];
    } else {
      next_[prev_[c]] = next_[c];
    }
    if (next_[c] == kNil) {
      tail_ = prev_[c];
    } else {
      prev_[next_[c]] = prev_[c];
    }
  }

  uint16_t first_[kCodes];
  uint16_t second_[kCodes];
  uint16_t refs_[kCodes];
  uint16_t prev_[kCodes];
  uint16_t next_[kCodes];
  bool defined_[kCodes];
  uint16_t free_[kEntries];  // stack: a recycled code is the next one taken
  int free_top_;
  uint16_t head_ = kNil;
  uint16_t tail_ = kNil;
};

class BitWriter {
 public:
  BitWriter(uint8_t* out, int cap) : out_(out), cap_(cap) {}

  void Put(int code) {
    acc_ = (acc_ << 12) | static_cast<uint32_t>(code);
    bits_ += 12;
    while (bits_ >= 8) {
      bits_ -= 8;
      if (count_ < cap_) out_[count_] = static_cast<uint8_t>(acc_ >> bits_);
      ++count_;
    }
    acc_ &= (1u << bits_) - 1;
  }
  int64_t count() const { return count_; }

 private:
  uint8_t* out_;
  int64_t cap_;
  int64_t count_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// Compact trie over the strings of the indexed entries. Node 1 is the root,
// nodes 2..259 stand for the single symbols 0..257 (symbol = byte + 1, 0 is
// end of input), and the rest form a fixed pool whose size bounds what can be
// indexed. Each node remembers an input offset where its path string occurs,
// so edge symbols are read straight from the input.
class Compressor {
 public:
  Compressor(const uint8_t* in, int n) : in_(in), n_(n) {
    std::fill(std::begin(heads_), std::end(heads_), kNil);
    std::fill(std::begin(node_of_), std::end(node_of_), kNil);
    for (int s = 0; s < kSymbols; ++s) {
      Node& x = nodes_[kSymbolNode + s];
      x = Node{};
      x.parent = kRoot;
      x.sym = static_cast<uint16_t>(s);
      x.depth = 1;
      x.entry = s == kReservedCode ? kNil : static_cast<uint16_t>(s);
    }
    for (int i = 0; i < kPool; ++i) pool_[i] = static_cast<uint16_t>(kNodes - 1 - i);
    pool_top_ = kPool;
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void Run(BitWriter* w) {
    int pos = 0;
    Unit prev = NextUnit(pos);
    int prev_start = pos;
    w->Put(prev.code);
    pos += prev.len;
    for (;;) {
      // When every code is in use the newest entry is still unreferenced, so
      // there is always one to recycle.
      if (dict_.Full()) {
        const int v = dict_.Recycle();
        if (v >= 0) Drop(v);
      }
      if (pos == n_) {
        w->Put(kEndCode);
        return;
      }
      const Unit cur = NextUnit(pos);
      const int e = dict_.Define(prev.code, cur.code);
      Index(e, prev.node, prev.len, prev_start, prev.len + cur.len);
      w->Put(cur.code);
      prev = cur;
      prev_start = pos;
      pos += cur.len;
    }
  }

 private:
  static constexpr int kRoot = 1;
  static constexpr int kSymbolNode = 2;
  static constexpr int kSymbols = 258;
  static constexpr int kPoolStart = kSymbolNode + kSymbols;
  static constexpr int kPool = 4656;
  static constexpr int kNodes = kPoolStart + kPool;

  struct Node {
    uint16_t parent = kNil;
    uint16_t sym = 0;    // first symbol of the incoming edge
    uint16_t depth = 0;  // symbols from the root to the end of this node
    uint16_t entry = kNil;
    uint16_t child = kNil;  // first child; siblings are doubly linked
    uint16_t next = kNil;
    uint16_t prev = kNil;
    uint16_t chain = kNil;  // next node in the same hash chain
    uint16_t kids = 0;
    uint32_t occ = 0;  // input offset where the path string occurs
  };

  struct Unit {
    int code;
    int node;
    int len;  // input bytes covered (0 for the end code)
  };

  static unsigned Chain(int parent, int sym) {
    return (static_cast<unsigned>(parent) ^ ((static_cast<unsigned>(sym) * 2654435761u) >> 20)) &
           0xFFF;
  }

  int Find(int parent, int sym) const {
    if (parent == kRoot) return kSymbolNode + sym;
    for (int c = heads_[Chain(parent, sym)]; c != kNil; c = nodes_[c].chain) {
      if (nodes_[c].parent == parent && nodes_[c].sym == sym) return c;
    }
    return kNil;
  }

  void Link(int c, int parent, int sym) {
    Node& x = nodes_[c];
    Node& p = nodes_[parent];
    x.parent = static_cast<uint16_t>(parent);
    x.sym = static_cast<uint16_t>(sym);
    uint16_t& head = heads_[Chain(parent, sym)];
    x.chain = head;
    head = static_cast<uint16_t>(c);
    x.prev = kNil;
    x.next = p.child;
    if (p.child != kNil) nodes_[p.child].prev = static_cast<uint16_t>(c);
    p.child = static_cast<uint16_t>(c);
    ++p.kids;
  }

  void Unlink(int c) {
    Node& x = nodes_[c];
    Node& p = nodes_[x.parent];
    uint16_t* link = &heads_[Chain(x.parent, x.sym)];
    while (*link != c) link = &nodes_[*link].chain;
    *link = x.chain;
    if (x.prev == kNil) {
      p.child = x.next;
    } else {
      nodes_[x.prev].next = x.next;
    }
    if (x.next != kNil) nodes_[x.next].prev = x.prev;
    --p.kids;
  }

  int Alloc() { return pool_[--pool_top_]; }
  void Release(int c) { pool_[pool_top_++] = static_cast<uint16_t>(c); }

  int NewLeaf(int parent, int sym, int depth, int occ, int e) {
    const int c = Alloc();
    Node& x = nodes_[c];
    x = Node{};
    x.depth = static_cast<uint16_t>(depth);
    x.occ = static_cast<uint32_t>(occ);
    x.entry = static_cast<uint16_t>(e);
    node_of_[e] = static_cast<uint16_t>(c);
    Link(c, parent, sym);
    return c;
  }

  // Puts a new node at `depth` symbols on the edge above c.
  int Split(int c, int depth) {
    const int y = Alloc();
    const int parent = nodes_[c].parent;
    const int sym = nodes_[c].sym;
    Unlink(c);
    Node& x = nodes_[y];
    x = Node{};
    x.depth = static_cast<uint16_t>(depth);
    x.occ = nodes_[c].occ;
    Link(y, parent, sym);
    Link(c, y, in_[nodes_[c].occ + depth] + 1);
    return y;
  }

  // Removes x, which carries no entry and has one child; the child takes its place.
  void Merge(int x) {
    const int c = nodes_[x].child;
    const int parent = nodes_[x].parent;
    const int sym = nodes_[x].sym;
    Unlink(c);
    Unlink(x);
    Link(c, parent, sym);
    Release(x);
  }

  // Longest indexed string at the head of the input, at most kMaxUnit bytes.
  Unit NextUnit(int pos) const {
    if (pos == n_) return Unit{kEndCode, kSymbolNode, 0};
    const int avail = std::min(kMaxUnit, n_ - pos);
    const uint8_t* la = in_ + pos;
    int node = kSymbolNode + la[0] + 1;
    int best = node;
    int depth = 1;
    while (depth < avail) {
      const int c = Find(node, la[depth] + 1);
      if (c == kNil) break;
      const int dc = nodes_[c].depth;
      if (dc > avail) break;
      if (dc > depth + 1 &&
          std::memcmp(la + depth + 1, in_ + nodes_[c].occ + depth + 1, dc - depth - 1) != 0) {
        break;
      }
      node = c;
      depth = dc;
      if (nodes_[c].entry != kNil) best = c;
    }
    return Unit{nodes_[best].entry, best, nodes_[best].depth};
  }

  // Indexes entry e, whose string is in_[start, start + len) and begins with
  // the string of the node prev_node (prev_len symbols). A string already
  // indexed keeps its first code; when the pool is short e stays unindexed.
  void Index(int e, int prev_node, int prev_len, int start, int len) {
    const uint8_t* s = in_ + start;
    int node = prev_node;
    int depth = prev_len;
    for (;;) {
      if (depth == len) {
        if (nodes_[node].entry != kNil) return;
        nodes_[node].entry = static_cast<uint16_t>(e);
        node_of_[e] = static_cast<uint16_t>(node);
        return;
      }
      const int c = Find(node, s[depth] + 1);
      if (c == kNil) {
        if (pool_top_ < 1) return;
        NewLeaf(node, s[depth] + 1, len, start, e);
        return;
      }
      const int dc = nodes_[c].depth;
      const int end = std::min(dc, len);
      const uint8_t* edge = in_ + nodes_[c].occ;
      int k = depth + 1;
      while (k < end && s[k] == edge[k]) ++k;
      if (k < end) {
        if (pool_top_ < 2) return;
        const int y = Split(c, k);
        NewLeaf(y, s[k] + 1, len, start, e);
        return;
      }
      if (end == dc) {
        node = c;
        depth = dc;
        continue;
      }
      if (pool_top_ < 1) return;
      const int y = Split(c, len);
      nodes_[y].entry = static_cast<uint16_t>(e);
      node_of_[e] = static_cast<uint16_t>(y);
      return;
    }
  }

  // Takes a recycled entry out of the index, keeping the trie compact.
  void Drop(int v) {
    const int x = node_of_[v];
    if (x == kNil) return;
    node_of_[v] = kNil;
    nodes_[x].entry = kNil;
    if (nodes_[x].kids >= 2) return;
    if (nodes_[x].kids == 1) {
      Merge(x);
      return;
    }
    const int parent = nodes_[x].parent;
    Unlink(x);
    Release(x);
    if (parent >= kPoolStart && nodes_[parent].entry == kNil && nodes_[parent].kids == 1) {
      Merge(parent);
    }
  }

  const uint8_t* in_;
  int n_;
  Dictionary dict_;
  Node nodes_[kNodes];
  uint16_t heads_[4096];
  uint16_t node_of_[kCodes];
  uint16_t pool_[kPool];
  int pool_top_;
};

class BitReader {
 public:
  enum Status { kCode, kEnd, kBad };

  BitReader(const uint8_t* in, int n) : in_(in), bits_left_(int64_t{n} * 8) {}

  // Input that runs out on a code boundary, or inside a code whose bits so
  // far are zero, reads as the end code; other partial codes are damage.
  Status Get(int* code) {
    const int64_t i = bit_ >> 3;
    const bool aligned = (bit_ & 7) == 0;
    if (bits_left_ >= 12) {
      *code = aligned ? (in_[i] << 4 | in_[i + 1] >> 4) : ((in_[i] & 0xF) << 8 | in_[i + 1]);
      bit_ += 12;
      bits_left_ -= 12;
      return kCode;
    }
    *code = kEndCode;
    if (bits_left_ == 0) return kEnd;
    // 4 bits (the low half of a byte) or 8 bits (a whole byte) remain.
    const int rest = aligned ? in_[i] : (in_[i] & 0xF);
    bits_left_ = 0;
    return rest == 0 ? kEnd : kBad;
  }

 private:
  const uint8_t* in_;
  int64_t bits_left_;
  int64_t bit_ = 0;
};

// Expansion copies each entry from the place its string was first written,
// which always lies wholly before the current position.
class Expander {
 public:
  Expander(uint8_t* out, int cap) : out_(out), cap_(cap) {}
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  int Run(const uint8_t* in, int n) {
    BitReader r(in, n);
    int c = 0;
    if (r.Get(&c) == BitReader::kBad) return kPliskCorrupt;
    if (c == kEndCode) return 0;
    if (!dict_.Defined(c)) return kPliskCorrupt;
    int prev = c;
    int64_t prev_start = pos_;
    if (!Emit(c)) return kPliskCorrupt;
    for (;;) {
      int cur = 0;
      if (r.Get(&cur) == BitReader::kBad) return kPliskCorrupt;
      if (dict_.Full() && dict_.Recycle() < 0) return kPliskCorrupt;
      if (!dict_.Defined(cur)) return kPliskCorrupt;
      const int64_t cur_start = pos_;
      if (!Emit(cur)) return kPliskCorrupt;
      const int e = dict_.Define(prev, cur);
      len_[e] = std::min<uint64_t>(Length(prev) + Length(cur), kHuge);
      off_[e] = prev_start;
      if (cur == kEndCode) break;
      prev = cur;
      prev_start = cur_start;
    }
    return Clamp(cap_, pos_);
  }

 private:
  // Lengths and positions saturate here; a damaged stream can describe
  // strings far longer than any buffer.
  static constexpr uint64_t kHuge = uint64_t{1} << 62;

  uint64_t Length(int code) const {
    if (code == kEndCode) return 0;
    return code < kFirstEntry ? 1 : len_[code];
  }

  bool Emit(int code) {
    if (code == kEndCode) return true;
    const uint64_t len = Length(code);
    if (pos_ < cap_) {
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(len, cap_ - pos_));
      if (code < kFirstEntry) {
        out_[pos_] = static_cast<uint8_t>(code - 1);
      } else {
        const int64_t src = off_[code];
        if (src < 0 || src + n > pos_) return false;
        std::memcpy(out_ + pos_, out_ + src, n);
      }
    }
    pos_ = static_cast<int64_t>(std::min<uint64_t>(pos_ + len, kHuge));
    return true;
  }

  uint8_t* out_;
  int64_t cap_;
  int64_t pos_ = 0;
  Dictionary dict_;
  uint64_t len_[kCodes];
  int64_t off_[kCodes];
};

}  // namespace

int plisk(int direction, int in_len, const uint8_t* in, int out_cap, uint8_t* out) {
  if (in_len < 0 || out_cap < 0 || (in_len > 0 && !in) || (out_cap > 0 && !out)) {
    return kPliskBadArgs;
  }
  if (direction != 0) {
    auto c = std::make_unique<Compressor>(in, in_len);
    BitWriter w(out, out_cap);
    c->Run(&w);
    return Clamp(out_cap, w.count());
  }
  auto x = std::make_unique<Expander>(out, out_cap);
  return x->Run(in, in_len);
}
