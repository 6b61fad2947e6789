/*
 * Swaps in a factory that makes AWP_Class builders and puts the earlier factory back on removal.
 * The flag turns a second install or removal into a no-op, so the saved factory is not overwritten
 * by the one installed here.
 */
#include "addword/addword_install.h"

#include <memory>
#include <new>
#include <utility>

#include "addword/awpclass.h"

namespace {
AddwordBuilderFactory g_replaced_builder;
bool g_builder_installed = false;
}  // namespace

void InstallAddwordBuilder() {
  if (g_builder_installed) return;
  g_builder_installed = true;
  g_replaced_builder = InstallAddwordBuilderFactory([]() -> std::unique_ptr<AddwordBuilder> {
    // A builder that cannot be had is the service's to report.
    return std::unique_ptr<AddwordBuilder>(new (std::nothrow) AWP_Class());
  });
}

void RemoveAddwordBuilder() {
  if (!g_builder_installed) return;
  g_builder_installed = false;
  InstallAddwordBuilderFactory(std::move(g_replaced_builder));
  g_replaced_builder = nullptr;
}
