/*
 * Enforces two limits by throwing through Error: the stack used since the first level of a walk,
 * and the items charged to the innermost living budget.
 */
#include "grammar/grammar_bounds.h"

#include "grammar/grammar_diag.h"

namespace grammar {

namespace {

CompileBudget* g_budget = nullptr;

std::uintptr_t StackHere() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

RecursionBound::Level::Level(RecursionBound& bound) : bound_(bound) {
  const std::uintptr_t here = StackHere();
  if (bound.depth_ == 0) bound.base_ = here;
  // The stack grows down; a level above the base (a shallower caller of a
  // later walk) uses nothing.
  const std::uintptr_t used = bound.base_ > here ? bound.base_ - here : 0;
  if (used > kStackBytes) {
    // Throwing before the increment keeps depth_ balanced, as the destructor does not run for a
    // Level whose constructor failed.
    Error("%s more than %d levels deep", bound.what_, bound.depth_);
  }
  ++bound.depth_;
}

CompileBudget::CompileBudget(int64_t limit) : limit_(limit), previous_(g_budget) {
  g_budget = this;
}

// Restoring previous_ works only if budgets end in reverse order of creation.
CompileBudget::~CompileBudget() { g_budget = previous_; }

void CompileBudget::Charge() {
  CompileBudget* budget = g_budget;
  if (budget == nullptr) return;
  if (++budget->used_ > budget->limit_) {
    Error("grammar too large: compiling it needs more than %lld states and arcs (maxSize)",
          static_cast<long long>(budget->limit_));
  }
}

}  // namespace grammar
