#include "lm/lm_models.h"

namespace {

LmConstructor g_table[kLmTypeEnd] = {};

bool Creatable(int type) {
  return type > kLmRefused && type < kLmTypeEnd && type != kLmRefusedOld;
}

}  // namespace

LmConstructor RegisterLmConstructor(int type, LmConstructor make) {
  if (!Creatable(type)) return nullptr;
  LmConstructor old = g_table[type];
  g_table[type] = make;
  return old;
}

std::unique_ptr<LM_Base> MakeLm(int type, int argument) {
  if (!Creatable(type) || g_table[type] == nullptr) return nullptr;
  return g_table[type](argument);
}
