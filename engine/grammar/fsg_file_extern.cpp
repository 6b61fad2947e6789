/*
 * Keeps one process-wide set of extern grammars, and combines weighted grammar files into one.
 * LoadExterns turns each extern entry of a grammar into a file name beside the main file and hands
 * it to Extern, which reads and registers it once; LoadExterns then descends into the grammars
 * that were new. ExternStateTotal sums over the same registry. Merge stays apart from it: the
 * grammars it loads are temporary, and their content is copied into this one.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// The extern registry: grammar names (plain and in brackets) to positions
// in the owning list. Lives for the process unless a test clears it.
struct ExternRegistry {
  TMap extern_map;
  // Grammars are held by pointer, so the addresses Extern returns survive growth of the list and
  // end only when the registry is cleared.
  std::vector<std::unique_ptr<TFSG>> extern_fsgs;
};

std::unique_ptr<ExternRegistry>& Registry() {
  static std::unique_ptr<ExternRegistry> registry;
  return registry;
}

bool Registered(const char* name) {
  auto& registry = Registry();
  return registry != nullptr && registry->extern_map.Find(name) != nullptr;
}

// Names that would leave the grammar's directory are refused.
bool SafeExternName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxExternName &&
         name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

void ClearExternRegistry() { Registry().reset(); }

int ExternStateTotal() {
  auto& registry = Registry();
  if (registry == nullptr) return 0;
  long long total = 0;
  for (auto& grammar : registry->extern_fsgs) {
    total += grammar->stateCount();
    for (int i = 0; i < grammar->subs.count(); ++i) {
      if (grammar->subs[i] != nullptr) total += grammar->subs[i]->stateCount();
    }
  }
  return total > 1000000000 ? 1000000000 : static_cast<int>(total);
}

TFSG* TFSG::Extern(const char* name, const char* path) {
  auto& registry = Registry();
  if (registry == nullptr) registry = std::make_unique<ExternRegistry>();
  // A known name wins over path: the file isn't read again, even if path differs.
  if (TMap::Entry* entry = registry->extern_map.Find(name)) {
    return registry->extern_fsgs[static_cast<std::size_t>(entry->value)].get();
  }
  // A null path makes the call a lookup that yields null for an unknown name.
  if (path == nullptr) return nullptr;
  auto loaded = std::make_unique<TFSG>(name, kEqNone);
  // Read before anything is registered, so a failed read leaves no entry behind.
  loaded->ReadFile(path, 0);
  const int position = static_cast<int>(registry->extern_fsgs.size());
  registry->extern_map.Add(name, position);
  registry->extern_map.Add(("<" + std::string(name) + ">").c_str(), position);
  registry->extern_fsgs.push_back(std::move(loaded));
  return registry->extern_fsgs.back().get();
}

void TFSG::LoadExterns(const char* path, int flag) {
  if (std::strlen(path) > kMaxGrammarPath) Error("grammar path too long: %.40s...", path);
  const char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) slash = std::strrchr(path, '/');
  // For path "gram/main.fsg" dir is "gram/" and ext becomes ".fsg", so the entry "<digits>" is
  // loaded from "gram/digits.fsg".
  const std::string dir = slash != nullptr ? std::string(path, slash + 1) : std::string();
  const char* dot = std::strrchr(path, '.');
  const std::string ext = dot != nullptr ? dot : ".fst";
  for (int k = 0; k < externs.count(); ++k) {
    const char* text = TextOr(externs[k]->text.c_str());
    const std::size_t n = std::strlen(text);
    const std::string name = n >= 2 ? std::string(text + 1, n - 2) : std::string();
    if (!SafeExternName(name)) Error("invalid extern name '%s'", text);
    // A grammar already known is not descended into again: cycles end.
    const bool known = Registered(name.c_str());
    TFSG* grammar = Extern(name.c_str(), (dir + name + ext).c_str());
    if (grammar != nullptr && !known) grammar->LoadExterns(path, flag);
  }
}

void TFSG::Merge(const char* const* files, const float* weights, int n, int optimize,
                 int verbose) {
  float sum = 0.0f;
  // The weights are checked before the first file is read; the negated test refuses NaN too.
  for (int i = 0; i < n; ++i) {
    if (!(weights[i] >= 0.0f)) Error("merge fsgs with wrong weights");
    sum += weights[i];
  }
  if (sum == 0.0f) return;
  for (int i = 0; i < n; ++i) {
    if (weights[i] == 0.0f) continue;
    auto loaded = std::make_unique<TFSG>(files[i], kEqNone);
    loaded->ReadFile(files[i], verbose);
    if (version >= 1 && version < loaded->version) SetFSGVersion(loaded->version);
    loaded->Copy(this, Initial(), nullptr, nullptr, weights[i]);
    // The copied arcs still point at the loaded grammar's entries.
    for (auto& s : states) {
      for (auto& arc : s->arcs) {
        // loaded is destroyed at the end of this pass, so each arc must be moved to this grammar's
        // own entries, matched by text, before then.
        arc->word = words.Lookup(arc->word->text.c_str(), 1);
        arc->annotation = annotations.Lookup(arc->annotation->text.c_str(), 1);
      }
    }
  }
  TState* initial = Initial();
  float total = 0.0f;
  for (auto& arc : initial->arcs) total += arc->probability;
  if (!(total > 0.0f)) Error("merge fsgs with wrong weights");
  // Scales the initial state's arcs to sum to 1: 0.5 and 1.5 become 0.25 and 0.75.
  for (auto& arc : initial->arcs) arc->probability /= total;
  if (optimize >= 1) {
    EliminateNullArcs();
    EliminateDuplicateArcs();
    Optimize();
  }
  owner->Normalize();
}

}  // namespace grammar
