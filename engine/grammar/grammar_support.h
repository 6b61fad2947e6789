#pragma once

// Small containers and text helpers shared by the grammar compiler. Plain,
// single-threaded code: nothing here logs or derives from engine classes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace grammar {

// Character stepping in the engine code page: a lead byte of a double-byte
// page and its trail form one character. A lead byte followed by the
// terminator counts as one byte, so no scan ever steps past the end.
const char* _mbsinc(const char* p);
unsigned _mbsnextc(const char* p);
// Appends one character value: high byte first when it has two bytes.
void Put(std::string* out, unsigned value);

// An owned code-page text, possibly absent (null).
class mbstring {
 public:
  mbstring() = default;
  // A copy of text; null stays null.
  explicit mbstring(const char* text);
  // A terminated copy of the first n bytes of text; null stays null.
  mbstring(const char* text, int n);
  mbstring(mbstring&&) noexcept = default;
  mbstring& operator=(mbstring&&) noexcept = default;
  mbstring(const mbstring&) = delete;
  mbstring& operator=(const mbstring&) = delete;

  const char* c_str() const { return p_.get(); }
  char* get() { return p_.get(); }
  bool null() const { return p_ == nullptr; }

  // Turns an annotation into its stored form: a quoted text keeps its body
  // behind the byte 4; any other text gets the type byte 2 (all digits,
  // empty included) or 4 in front.
  void formatAnnot();

 private:
  std::unique_ptr<char[]> p_;
};

mbstring Copy(const char* text);
mbstring Copy(const char* text, int n);
// The position just after prefix when text begins with it, else null.
const char* starts_with(const char* text, const char* prefix);

// Growable array. Indexing at or past the end lengthens the array to cover
// the index with zero (value-initialised) elements; callers rely on this to
// create slot 0 on demand.
template <typename T>
class TArrayX {
 public:
  TArrayX() = default;
  TArrayX(const TArrayX&) = delete;
  TArrayX& operator=(const TArrayX&) = delete;

  int count() const { return static_cast<int>(items_.size()); }
  int capacity() const { return capacity_; }

  T& operator[](int i) {
    if (i >= count()) {
      if (i >= capacity_) {
        capacity_ = std::max(capacity_ * 3 / 2 + 1, i + 1);
        items_.reserve(static_cast<std::size_t>(capacity_));
      }
      items_.resize(static_cast<std::size_t>(i) + 1);
    }
    return items_[static_cast<std::size_t>(i)];
  }
  // Reads an existing element without extending.
  const T& at(int i) const { return items_[static_cast<std::size_t>(i)]; }
  T& Append(T value) {
    T& slot = (*this)[count()];
    slot = std::move(value);
    return slot;
  }
  // Removes elements start .. start + n - 1, keeping the order of the rest.
  void Delete(int start, int n) {
    items_.erase(items_.begin() + start, items_.begin() + start + n);
  }
  void Clear() { items_.clear(); }
  // Sorts with a three-way compare; equal elements keep their order.
  template <typename Compare>
  void Sort(Compare compare) {
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const T& a, const T& b) { return compare(a, b) < 0; });
  }
  typename std::vector<T>::iterator begin() { return items_.begin(); }
  typename std::vector<T>::iterator end() { return items_.end(); }

 private:
  std::vector<T> items_;
  int capacity_ = 0;
};

template <typename T>
class TArray : public TArrayX<T> {};

// Owning list of texts; null entries stay null.
class TStringList : public TArrayX<mbstring> {
 public:
  // Appends a copy of text and returns the copy.
  char* Add(const char* text);
  // Appends a terminated copy of the first n bytes of text.
  char* Add(const char* text, int n);
};

// Text to integer, open addressing with linear probing. Keys are copied.
class TMap {
 public:
  struct Entry {
    int32_t value = -1;
    std::unique_ptr<char[]> key;
    // h = c + h * 65553 over the bytes, 32-bit wrap; a null key is 0xFFFFFFFF.
    static uint32_t Key(const char* text);
  };

  TMap();
  TMap(const TMap&) = delete;
  TMap& operator=(const TMap&) = delete;

  // The stored value of key when present (unchanged); otherwise stores the
  // key with value and returns value.
  int Add(const char* key, int value);
  // Sets the value of a present key and returns its entry; null otherwise.
  Entry* Update(const char* key, int value);
  // The entry of key, or null; counts like a search.
  Entry* Find(const char* key);

  int capacity() const { return capacity_; }
  int in_use() const { return used_; }
  int searches() const { return searches_; }
  int extras() const { return extras_; }

 private:
  struct Slot {
    uint32_t hash = 0;
    std::unique_ptr<Entry> entry;
  };
  // The slot holding key, or the empty slot where it would go.
  Slot& Probe(const char* key, uint32_t hash);

  std::vector<Slot> slots_;
  int capacity_ = 64;
  int mask_ = 63;
  int used_ = 0;
  int searches_ = 0;
  int extras_ = 0;
};

// Option reader over a command line; the program name is skipped.
class TArgs {
 public:
  TArgs(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Done() const { return index_ >= argc_; }
  bool Arg(const char* name);
  bool Arg(const char* name, const char*& value);
  bool Arg(const char* name, int& value);
  bool IsArg(const char* name) const;
  [[noreturn]] void Error() const;

 private:
  int argc_;
  char** argv_;
  int index_ = 1;
};

// Path parts as split by splitpath; the drive is always empty here.
struct PathParts {
  std::string drive, dir, fname, ext;
};
// Splits path and remembers the parts for later makepath defaults.
const PathParts& splitpath(const char* path);
// Joins the parts; a null dir, fname or ext takes the part of the last
// splitpath. The drive is ignored.
std::string makepath(const char* drive, const char* dir, const char* fname, const char* ext);
// The same two without the remembered parts: null parts are skipped.
PathParts _splitpath(const char* path);
std::string _makepath(const char* drive, const char* dir, const char* fname, const char* ext);

// Found sub-strings, iterated from the newest back to the oldest.
class SubStrsHandler {
 public:
  struct Node {
    int32_t first;
    int32_t last;
    double score;
    Node* next;
  };
  SubStrsHandler() = default;
  ~SubStrsHandler();
  SubStrsHandler(const SubStrsHandler&) = delete;
  SubStrsHandler& operator=(const SubStrsHandler&) = delete;

  void add(int first, int last, double score);
  // The node at the cursor (null at the end); the cursor moves to its next.
  Node* getNext();

 private:
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* cursor_ = nullptr;
};

}  // namespace grammar
