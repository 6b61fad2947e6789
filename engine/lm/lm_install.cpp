/*
 * Passes two global objects by address, so both must outlive their use.
 */
#include "lm/lm_install.h"

#include "lm/lm_caller.h"
#include "lm/lmc_direct.h"
#include "server/lm_cache_side.h"

void InstallLanguageModels() {
  InstallLmCacheSide(&LMC_Dir);
  InstallLmImplicitSink(&LM);
}
