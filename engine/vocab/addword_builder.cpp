/*
 * Holds the one installed add-word builder factory and hands it out through a seam, which points
 * at the stored factory only while that is not empty.
 */
#include "vocab/addword_builder.h"

#include <utility>

#include "foundation/seam.h"

namespace {

AddwordBuilderFactory& Installed() {
  static AddwordBuilderFactory factory;
  return factory;
}

constinit Seam<AddwordBuilderFactory> g_addword_factory_seam("add-word builder (AddwordBuilderFactory)");
const SeamEntry g_addword_factory_entry(g_addword_factory_seam);

}  // namespace

std::unique_ptr<AddwordBuilder> MakeAddwordBuilder() { return g_addword_factory_seam.Get()(); }

AddwordBuilderFactory InstallAddwordBuilderFactory(AddwordBuilderFactory factory) {
  AddwordBuilderFactory previous = std::exchange(Installed(), std::move(factory));
  // Installed() keeps its address, so replacing the factory never leaves the seam dangling.
  g_addword_factory_seam.Install(Installed() ? &Installed() : nullptr);
  return previous;
}
