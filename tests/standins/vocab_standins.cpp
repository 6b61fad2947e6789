#include "standins/vocab_standins.h"

#include <memory>

AddwordBuilderFactory StandInAddwordBuilderFactory() {
  return []() -> std::unique_ptr<AddwordBuilder> { return std::make_unique<StandInAddwordBuilder>(); };
}

namespace {

struct VocabStandIns {
  VocabStandIns() {
    AddwordBuilderFactory held = InstallAddwordBuilderFactory(StandInAddwordBuilderFactory());
    if (held) InstallAddwordBuilderFactory(std::move(held));
  }
};

// Never destroyed: static objects that go after it may still reach the seams.
VocabStandIns* const g_vocab_standins = new VocabStandIns();

}  // namespace
