#include "addword/addword_install.h"

#include <memory>
#include <new>

#include "addword/awpclass.h"

void InstallAddwordBuilder() {
  InstallAddwordBuilderFactory([]() -> std::unique_ptr<AddwordBuilder> {
    // A builder that cannot be had is the service's to report.
    return std::unique_ptr<AddwordBuilder>(new (std::nothrow) AWP_Class());
  });
}

void RemoveAddwordBuilder() { InstallAddwordBuilderFactory(nullptr); }
