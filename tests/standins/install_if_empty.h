#pragma once

// Fills a seam with a stand-in unless something filled it first: objects of
// the engine (the vocabularies' table) may install themselves before main
// too, in any order with the stand-ins.
template <class T, class Install>
void InstallIfEmpty(Install install, T* standin) {
  if (T* held = install(standin); held != nullptr) install(held);
}
