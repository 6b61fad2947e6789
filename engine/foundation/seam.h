#pragma once

#include <string>
#include <vector>

// A subsystem's entry point that another subsystem calls through an
// interface the caller owns. The engine's start-up fills every one with
// the subsystem itself; nothing answers in its place. Start-up refuses to
// run while one is empty, and reaching an empty one aborts with its name.
//
// A seam is a constinit object with static storage, so it may be filled
// at any time, even by another object's static initialisation; a
// SeamEntry beside it puts it on the process-wide list.
template <class T>
class Seam {
 public:
  constexpr explicit Seam(const char* name) : name_(name) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  const char* Name() const { return name_; }
  T& Get() const;
  T* Held() const { return held_; }
  // Installs implementation (borrowed; null empties the seam); returns the
  // one installed before.
  T* Install(T* implementation) {
    T* previous = held_;
    held_ = implementation;
    return previous;
  }

 private:
  const char* name_;
  T* held_ = nullptr;
};

// Writes "kelmond: <name> was never installed" to stderr and aborts.
[[noreturn]] void Seam_Not_Installed(const char* name);

template <class T>
T& Seam<T>::Get() const {
  if (held_ == nullptr) Seam_Not_Installed(name_);
  return *held_;
}

class SeamEntry {
 public:
  template <class T>
  explicit SeamEntry(const Seam<T>& seam)
      : name_(seam.Name()), seam_(&seam), filled_([](const void* s) {
          return static_cast<const Seam<T>*>(s)->Held() != nullptr;
        }) {
    Link();
  }
  SeamEntry(const SeamEntry&) = delete;
  SeamEntry& operator=(const SeamEntry&) = delete;

  const char* Name() const { return name_; }
  bool Filled() const { return filled_(seam_); }
  const SeamEntry* Next() const { return next_; }

 private:
  void Link();
  const char* name_;
  const void* seam_;
  bool (*filled_)(const void*);
  const SeamEntry* next_ = nullptr;
};

// Every seam of the process, in no particular order.
std::vector<const SeamEntry*> All_Seams();
// Names of the seams nobody installed, sorted; empty when all are filled.
std::vector<std::string> Empty_Seams();
