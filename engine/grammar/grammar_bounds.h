#pragma once

// Bounds on the work of the grammar compiler and matcher, which walk
// grammars recursively and grow them while expanding: a grammar that goes
// beyond one is refused with a GrammarError that says which, instead of
// overflowing the stack or exhausting memory.

#include <cstdint>

namespace grammar {

// The depth of one recursive walk, bounded by the stack it takes (so the
// bound holds whatever a build's frames weigh). A walk owns one
// RecursionBound; every level of the walk holds a Level of it.
class RecursionBound {
 public:
  // Stack one walk may use; the engine thread has several times this.
  static constexpr std::uintptr_t kStackBytes = std::uintptr_t{2} << 20;

  // what leads the error's text: "<what> more than N levels deep".
  explicit RecursionBound(const char* what) : what_(what) {}
  RecursionBound(const RecursionBound&) = delete;
  RecursionBound& operator=(const RecursionBound&) = delete;

  int depth() const { return depth_; }

  class Level {
   public:
    // Raises the GrammarError when this level would go beyond the bound.
    explicit Level(RecursionBound& bound);
    ~Level() { --bound_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    RecursionBound& bound_;
  };

 private:
  const char* what_;
  std::uintptr_t base_ = 0;
  int depth_ = 0;
};

// The states and arcs one compilation may create (those it later drops
// included, so the bound also holds the work of the passes). While a
// CompileBudget is alive, every state and arc made counts against it;
// budgets do not nest (an inner one takes over until it ends).
class CompileBudget {
 public:
  // Enough for any grammar a person writes; a few hundred megabytes.
  static constexpr int64_t kDefaultLimit = 4000000;

  explicit CompileBudget(int64_t limit);
  ~CompileBudget();
  CompileBudget(const CompileBudget&) = delete;
  CompileBudget& operator=(const CompileBudget&) = delete;

  // Counts one state or arc against the active budget, if any; raises a
  // GrammarError "grammar too large: ..." beyond its limit.
  static void Charge();

 private:
  int64_t limit_;
  int64_t used_ = 0;
  CompileBudget* previous_;
};

}  // namespace grammar
