#include "vocab/addword_builder.h"

#include <utility>

namespace {

AddwordBuilderFactory& Installed() {
  static AddwordBuilderFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<AddwordBuilder> MakeAddwordBuilder() {
  if (Installed()) return Installed()();
  return std::make_unique<StandInAddwordBuilder>();
}

AddwordBuilderFactory InstallAddwordBuilderFactory(AddwordBuilderFactory factory) {
  return std::exchange(Installed(), std::move(factory));
}
