/*
 * Loads the external vocabularies that a grammar refers to and binds their numbers to its slots.
 * For each slot the name is built from the parent's id and the word's spelling, checked for
 * clashes and validity, registered in Vocab_List, and then defined either from a buffer in the
 * resolver's default stanza or from an .fsg file beside the parent grammar. The first failure ends
 * the load with 2, and a slot is bound only after its vocabulary has loaded.
 */
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "userdata/id_check.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr char kExternalsRoutine[] = "DC_Vocab::DefineStatic";
constexpr char kDefaults[] = "Default-Externals";
constexpr int kExternalGrammarFile = static_cast<int>(0x80000000u);

// A vocabulary of this name that client owner already has.
bool OwnerHas(const char* name, int owner) {
  // The last argument is 0 to begin the search and 1 to go on from the previous hit. The owner is
  // compared again on every hit, so a match held by another client does not count.
  for (DC_Vocab* c = Vocab_List.Find(name, owner, 0); c != nullptr; c = Vocab_List.Find(name, owner, 1))
    if (c->Owner() == owner) return true;
  return false;
}

void MissingPronunciations(const std::string& name, const std::string& path, const char* needer, int count,
                           const _TQ_VOCWORD* records) {
  LogMessage(KDZAE0171W, kExternalsRoutine,
             "Missing pronunciations for external vocabulary '%s' in file '%s' needed by vocabulary '%s'",
             AsText(name.c_str()), AsFileName(path.c_str()), AsText(needer));
  KEL_TRACE(Logfile::ENG, 1, "    The following words have no baseforms:\n");
  // Records may be null even with a positive count, in which case just the heading is traced.
  for (int i = 0; records != nullptr && i < count; ++i)
    KEL_TRACE(Logfile::ENG, 1, "        '%s'\n", records[i].spelling != nullptr ? records[i].spelling : "");
}

}  // namespace

// Slots bound before a failure keep their numbers; only the vocabulary that failed is dropped.
// Returns 0 at once when the grammar has no slot table.
int DC_Vocab::LoadExternals(Resolve* resolve, short pool) {
  if (extern_slots_.empty()) return 0;
  const int n = extern_slots_[0];
  const char* file = resolve->FileName();
  std::string directory = file != nullptr ? file : "";
  const std::size_t slash = directory.rfind('/');
  // Keeps the trailing slash, so names can be appended directly: "/g/main.fsg" becomes "/g/". A
  // name without a slash gives an empty directory and thus relative paths.
  directory.erase(slash == std::string::npos ? 0 : slash + 1);
  resolve->SetStanza(kDefaults);
  const bool defaults = resolve->Num_Tags(kDefaults) >= 1;
  if (defaults) {
    // Same layout as extern_slots_: the count at entry 0, then one number per slot, with -1 for a
    // slot not yet filled.
    default_slots_.assign(static_cast<std::size_t>(n) + 1, -1);
    default_slots_[0] = n;
  }

  const int owner = Owner();
  for (int k = 1; k <= n; ++k) {
    const std::string spelling = Spelling(extern_words_[static_cast<std::size_t>(k)]);
    // Qualifying with the parent's id lets two grammars use the same external word: "A" and "B"
    // with word "city" give "A.city" and "B.city".
    const std::string name = std::string(Get_Id()) + "." + spelling;
    if (OwnerHas(name.c_str(), owner)) {
      LogMessage(KDZAE0181W, kExternalsRoutine,
                 "Vocabulary '%s' is already defined, but needs to be defined as an external by vocabulary '%s'",
                 AsText(name.c_str()), AsText(Get_Id()));
      return 2;
    }
    // The spelling becomes a file name: one that could leave the directory
    // counts as missing.
    if (!userdata::IsValidId(spelling.c_str())) {
      KEL_TRACE(Logfile::ENG, 1, "Missing or invalid external vocabulary '%s' needed by vocabulary '%s'\n",
                name.c_str(), Get_Id());
      MissingPronunciations(name, spelling, Get_Id(), 0, nullptr);
      return 2;
    }

    // Registered before it is defined, because the number is needed for the slot. Until Add
    // succeeds the object belongs to this function, so that failure path deletes it; afterwards
    // removal goes through Vocab_List.Drop.
    auto* v = new DC_Vocab(name.c_str(), kGrammar | kPermanent);
    v->SetOwnerVocab(this);
    const int number = Vocab_List.Add(v, owner);
    if (number < 0) {
      delete v;
      KEL_TRACE(Logfile::ENG, 1, "Missing or invalid external vocabulary '%s' needed by vocabulary '%s'\n",
                name.c_str(), Get_Id());
      return 2;
    }
    KEL_TRACE(Logfile::VOC, 2, ">>>--------- Auto-loading a grammar\n");

    int count = 0;
    _TQ_VOCWORD* records = nullptr;
    int rc;
    std::string path;
    if (defaults) {
      default_slots_[static_cast<std::size_t>(k)] = number;
      // Selected again on each pass, so the lookup does not rely on the stanza being unchanged
      // since the previous external was defined.
      resolve->SetStanza(kDefaults);
      const void* buffer = nullptr;
      int length = 0;
      const char* found = resolve->FileQ(spelling.c_str(), 1, buffer, length);
      if (found == nullptr || buffer == nullptr || buffer == Resolve::InvalidBuffer()) {
        rc = 2;
      } else {
        // A name starting with '[' gets the parent's directory in front; others are used as found.
        path = found[0] == '[' ? directory + found : std::string(found);
        rc = v->DefineGramBuff(path.c_str(), const_cast<void*>(buffer), length, kExternalGrammarFile, &count, &records);
      }
    } else {
      path = directory + spelling + ".fsg";
      short kind = 0;
      rc = v->DefineGrammar(path.c_str(), kExternalGrammarFile, &count, &records, &kind);
    }

    // Missing pronunciations, count > 0, are tolerated only when pool is -1. With count 3 and pool
    // 0 the load fails although rc is 0, and the words are listed below.
    if (rc == 0 && !(count > 0 && pool != -1)) {
      tq_delete(records);
      extern_slots_[static_cast<std::size_t>(k)] = number;
      KEL_TRACE(Logfile::VOC, 2, "<<<--------- End of auto-load from:\t%s\n", path.c_str());
      continue;
    }
    if (rc != 0)
      KEL_TRACE(Logfile::ENG, 1, "Missing or invalid external vocabulary '%s' needed by vocabulary '%s'\n",
                name.c_str(), Get_Id());
    else
      MissingPronunciations(name, path, Get_Id(), count, records);
    Vocab_List.Drop(number);
    tq_delete(records);
    return 2;
  }
  KEL_TRACE(Logfile::ENG, 2, "    Loaded %d external vocabularies for '%s'\n", n, Get_Id());
  // Only the successful path switches the resolver back to this stanza; the error returns leave
  // the current one selected.
  resolve->SetStanza("Vocabulary");
  return 0;
}
