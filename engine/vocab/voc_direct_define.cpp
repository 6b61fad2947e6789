/*
 * Carries out client requests that define vocabularies, from word records, a phrase, or a grammar
 * file. Each entry point clears its results, looks the name up for the client, places a new
 * vocabulary in Vocab_List and only then defines it, dropping it again if the definition fails.
 * Define_Vocabulary can also change or replace an existing vocabulary, and leaves the heavier work
 * to DefineNew. The count filled in by a definition decides between plain success and the codes
 * for missing words or missing external vocabularies.
 */
#include <cstdint>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "protocol/word_records.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

VOC_Direct VOC_Dir;

namespace {

// Contains the kGrammar bit 0x100000 besides 0x40000000, so options marked with it get a grammar
// type from TypeOf.
constexpr unsigned kPhraseText = 0x40100000;
// This is kText and kGrammarFile together: inside the engine kText goes with a file, while a
// phrase is marked by kPhraseText.
constexpr unsigned kFileText = 0x80200000;
// Shares its bit with kGrammar, so a select request that also carries kGrammar is not redefined in
// place.
constexpr unsigned kEnrollmentFlag = 0x100000;
constexpr uint32_t kAttentionRecord = 0x80000000u;

// Without a session the setting reads as 0, and missing words then do not turn a definition into a
// refusal.
int FailGrammarSetting() {
  const Session* s = sessionState();
  return s != nullptr ? s->getfail_grammar_if_missing_baseforms() : 0;
}

// "\n" closes a definition's trace, which is then written out.
void EndDefinitionTrace() {
  KEL_TRACE(Logfile::VOC, 1, "\n");
  LoggerP->Flush();
}

// trace is used as a format and must hold exactly one %s, which receives the name.
void NameInUse(const char* routine, const char* name, const char* trace) {
  LogMessage(KDZAE0072W, routine, "The vocabulary name '%s' is already in use.", AsText(name));
  KEL_TRACE(Logfile::ENG, 1, trace, name);
}

// The type the options ask for, 0 when none.
int TypeOf(unsigned options) {
  // Dictation and command definitions are built from word records, so without kRecords they have
  // no type, whatever else is set.
  if ((options & (VOC_Direct::kDictation | VOC_Direct::kCommand)) != 0 && (options & VOC_Direct::kRecords) == 0)
    return 0;
  // The first match wins, so the order matters: select comes before plain grammar, and a grammar
  // bit beats viterbi, command and dictation.
  if (options & VOC_Direct::kSelect) return DC_Vocab::kGrammar | DC_Vocab::kSelect;
  if (options & (VOC_Direct::kGrammar | VOC_Direct::kGrammarFile)) return DC_Vocab::kGrammar;
  if (options & VOC_Direct::kViterbi) return DC_Vocab::kViterbi;
  if (options & VOC_Direct::kCommand) return DC_Vocab::kCommand;
  if (options & VOC_Direct::kDictation) return DC_Vocab::kDictation | DC_Vocab::kNoHalt;
  return 0;
}

}  // namespace

// The lock spans the category and the header, so that no other holder of it can change the
// category between the two.
void VOC_Direct::Banner(const char* title) {
  if (!LoggerP->Enabled(Logfile::VOC, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::VOC);
  LoggerP->Header(title);
  LoggerP->Unlock();
}

// On success the table holds v; on -1 v is already deleted and the caller must not touch it.
int VOC_Direct::AddNew(DC_Vocab* v, int client) {
  const int number = Vocab_List.Add(v, client);
  if (number < 0) delete v;
  return number;
}

int VOC_Direct::Define_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                             _TQ_VOCWORD** records) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Define_Vocab");
  if (count != nullptr) *count = 0;
  if (records != nullptr) *records = nullptr;
  if (name == nullptr) return kBadVocab;
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x define-vocab %s\n", client, name);
  Banner("Defining a dynamic vocabulary");
  if (Vocab_List.Find(name, client, 0) != nullptr) {
    NameInUse("VOC_Direct::Define_Vocab", name, ">>> Failed .. can't replace existing vocabulary '%s'\n");
    return kBadVocab;
  }
  auto* v = new DC_Vocab(name, DC_Vocab::kCommand);
  const int number = AddNew(v, client);
  if (number < 0) return kBadVocab;
  // count and records are handed through from the definition, and the result is 0 whatever count
  // says once rc is 0.
  const int rc = v->DefineCommand(n, words, count, records);
  EndDefinitionTrace();
  if (rc != 0) {
    Vocab_List.Drop(number);
    KEL_TRACE(Logfile::ENG, 1, ">>> DC_Vocab::Define failed, rc = %d\n", rc);
    return kBadVocab;
  }
  return 0;
}

int VOC_Direct::Define_Grammar(int client, const char* name, const char* path, int options, const char** file,
                               int* count, _TQ_VOCWORD** records, short* kind) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Define_Grammar");
  const unsigned opts = static_cast<unsigned>(options);
  const bool phrase = (opts & kText) != 0;
  if (file != nullptr) *file = phrase ? nullptr : path;
  if (kind != nullptr) *kind = 0;
  int local_count = 0;
  // count is read after the definition to choose the result, so a local one stands in when the
  // caller passes null.
  if (count == nullptr) count = &local_count;
  *count = 0;
  if (records != nullptr) *records = nullptr;
  if (name == nullptr || path == nullptr) return kBadVocab;
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x define-grammar %s\n", client, name);
  Banner("Defining a grammar vocabulary");
  if (phrase)
    KEL_TRACE(Logfile::VOC, 1, "Using the simple phrase: '%s'\n", path);
  else
    KEL_TRACE(Logfile::VOC, 1, "Using vocabulary definition file:\t%s\n", path);
  // Client options 0x80000000 become 0x40100000, a phrase; options 0 become 0x80200000, a file.
  // Clearing kText in the first case keeps a phrase from being taken for a path.
  const unsigned internal = phrase ? ((opts | kPhraseText) & ~kText) : (opts | kFileText);
  if (Vocab_List.Find(name, client, 0) != nullptr) {
    NameInUse("VOC_Direct::Define_Grammar", name, ">>> Failed .. can't replace existing vocabulary '%s'\n");
    return kBadVocab;
  }
  auto* v = new DC_Vocab(name, 0);
  const int number = AddNew(v, client);
  if (number < 0) return kBadVocab;
  // The sign of count tells two outcomes apart: negative for missing external vocabularies,
  // positive for words without baseforms. A count of -2 goes back to the caller as 2 with result
  // 84.
  const int rc = v->DefineGrammar(path, static_cast<int>(internal), count, records, kind);
  EndDefinitionTrace();
  if (rc != 0) {
    Vocab_List.Drop(number);
    KEL_TRACE(Logfile::ENG, 1, ">>> DC_Vocab::DefineGrammar failed, rc = %d\n", rc);
    return kBadVocab;
  }
  // With 81 or 84 the vocabulary stays: the handler drops it after replying.
  if (*count < 0) {
    *count = -*count;
    return kMissingExtern;
  }
  // With the setting at 1 a positive count gives 81; otherwise the grammar is accepted and count
  // still tells how many words are concerned.
  if (*count > 0) return FailGrammarSetting() == 1 ? kNotInVocab : 0;
  return 0;
}

int VOC_Direct::Define_Vocabulary(int client, const char* name, const void* data, int n, int options,
                                  const char* acoustics, const char* pools, const char** file, int* number,
                                  int* count, _TQ_VOCWORD** records, short* kind) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Define_Vocabulary");
  // Locals stand in for results the caller does not want, so everything below can write through
  // the pointers without testing them.
  int local_number = -1;
  int local_count = 0;
  short local_kind = 0;
  const char* local_file = nullptr;
  _TQ_VOCWORD* local_records = nullptr;
  if (number == nullptr) number = &local_number;
  if (count == nullptr) count = &local_count;
  if (kind == nullptr) kind = &local_kind;
  if (file == nullptr) file = &local_file;
  if (records == nullptr) records = &local_records;
  *number = -1;
  *count = 0;
  *records = nullptr;
  *file = nullptr;
  *kind = 0;
  if (name == nullptr) return kBadVocab;
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x define-vocabulary '%s'\n", client, name);
  Banner("Defining a vocabulary");
  const unsigned opts = static_cast<unsigned>(options);
  DC_Vocab* existing = Vocab_List.Find(name, client, 0);
  if (existing != nullptr) {
    // Both bits must be set for this refusal, which holds even when kReplace is given.
    if (existing->Type(DC_Vocab::kDictation | DC_Vocab::kPermanent) == (DC_Vocab::kDictation | DC_Vocab::kPermanent)) {
      NameInUse("VOC_Direct::Define_Vocabulary", name, ">>> Failed .. can't replace existing vocabulary '%s'\n");
      return kBadVocab;
    }
    if ((opts & kReplace) == 0) {
      NameInUse("VOC_Direct::Define_Vocabulary", name,
                ">>> Use the 'replace' option to replace existing vocabulary '%s'\n");
      return kBadVocab;
    }
    // With no bits beyond these two, only the global flag changes and the definition stays:
    // kReplace alone clears it, kReplace with kGlobal sets it.
    if ((opts & ~(kGlobal | kReplace)) == 0) {
      existing->SetType(DC_Vocab::kGlobal, (opts & kGlobal) != 0);
      return 0;
    }
    // Likewise touches no words: the existing vocabulary just gains the no-halt flag.
    if ((opts & kNoHalt) != 0 && (opts & ~(kNoHalt | kGlobal | kReplace)) == 0) {
      existing->SetType(DC_Vocab::kNoHalt, 1);
      return 0;
    }
  }
  return DefineNew(client, name, data, n, opts, acoustics, pools, existing, file, number, count, records, kind);
}

int VOC_Direct::DefineNew(int client, const char* name, const void* data, int n, unsigned opts,
                          const char* acoustics, const char* pools, DC_Vocab* existing, const char** file,
                          int* number, int* count, _TQ_VOCWORD** records, short* kind) {
  // A client's kText without a file bit means that data is the phrase itself, so 0x80000000 turns
  // into 0x40100000. After this, kText remains only where data is a path.
  if ((opts & kText) != 0 && (opts & kGrammarFile) == 0) opts = (opts & ~kText) | kPhraseText;
  // An attention command list is no grammar.
  if ((opts & (kCommand | kGrammar | kAttention)) == (kCommand | kGrammar | kAttention)) opts &= ~kGrammar;

  // Must follow the two adjustments above: the phrase bits supply a grammar type, and an attention
  // list has to lose kGrammar to come out as a command.
  int type = TypeOf(opts);
  if (type == 0) {
    KEL_TRACE(Logfile::ENG, 1, ">>> TqDefineVocabEx invalid options %x\n", opts);
    return kBadVocab;
  }
  if (opts & kGlobal) type |= DC_Vocab::kGlobal;
  if (opts & kNoHalt) type |= DC_Vocab::kNoHalt;

  Session* session = sessionState();
  // Both bits of the mask are needed; one alone does not make an attention vocabulary.
  const bool attention = (opts & kAttention) == kAttention;
  auto* words = static_cast<_TQ_VOCWORD*>(const_cast<void*>(data));
  if (attention) {
    if ((type & DC_Vocab::kCommand) == 0 || (opts & kRecords) == 0) {
      KEL_TRACE(Logfile::ENG, 1, ">>> TqDefineVocabEx invalid options %x\n", opts);
      return kBadVocab;
    }
    // Bit 0 of the first record's id says whether attention is optional; an empty list gives 0.
    if (session != nullptr) session->setattn_optional(n > 0 && words != nullptr ? static_cast<int>(words[0].id & 1) : 0);
    type |= DC_Vocab::kAttention;
    // Marks the caller's own records, so data must be writable despite its const type; id 5
    // becomes 0x80000005.
    for (int i = 0; words != nullptr && i < n; ++i) words[i].id |= kAttentionRecord;
  }

  if (existing == nullptr) {
    // Runs before a vocabulary is made, so a failed load leaves nothing in the table to undo. When
    // the client is already initialised and names no acoustics, null is passed on.
    const bool loaded = acoustics != nullptr && acoustics[0] != '\0';
    if (loaded || ActiveSearchDecoder().ClientInitialised(client) != 0) {
      if (session == nullptr || session->loadProtData(0, loaded ? acoustics : nullptr) < 0) return kBadVocab;
      type |= DC_Vocab::kFixedProt;
    }
  } else {
    // A replacement inherits permanence from the vocabulary it replaces, since the client options
    // do not carry it.
    type |= existing->Type(DC_Vocab::kPermanent);
  }

  // A select grammar redefined keeps its vocabulary; anything else is made
  // anew and takes the old one's number afterwards.
  const bool in_place = existing != nullptr && (opts & kSelect) != 0 && (opts & kEnrollmentFlag) == 0 &&
                        existing->Type(DC_Vocab::kGrammar | DC_Vocab::kSelect) == (DC_Vocab::kGrammar | DC_Vocab::kSelect);
  DC_Vocab* v = existing;
  int made = existing != nullptr ? existing->Number() : -1;
  if (!in_place) {
    // While this one is being defined the old one stays in the table under its own number, so a
    // failed definition leaves it in place.
    v = new DC_Vocab(name, type);
    made = AddNew(v, client);
    if (made < 0) return kBadVocab;
  }
  if (pools != nullptr && pools[0] != '\0') v->SetPools(pools);
  if (attention && session != nullptr) {
    session->setattn_vocab(made);
    // The trace counts vocabularies from one: number 0 appears as V1.
    KEL_TRACE(Logfile::VOC, 1, "Attn voc V%d  attn_optional %d\n", made + 1, session->getattn_optional());
  }

  int rc;
  // Command, viterbi and dictation types all take the word list. Among grammars, select is tested
  // before records, so a request with both bits goes to the select form; phrases and files end in
  // the last branch.
  if ((type & DC_Vocab::kGrammar) == 0) {
    rc = v->DefineCommand(n, words, count, records);
  } else if (opts & kSelect) {
    rc = v->DefineGrammar(n, data, static_cast<int>(opts), count, records);
  } else if (opts & kRecords) {
    rc = v->DefineGrammar(n, words, count, records);
  } else {
    rc = v->DefineGrammar(static_cast<const char*>(data), static_cast<int>(opts), count, records, kind);
  }
  // Set before rc is looked at, so the path is reported for a failed definition too.
  if (opts & kText) *file = static_cast<const char*>(data);
  if (rc != 0) {
    if (!in_place) Vocab_List.Drop(made);
    KEL_TRACE(Logfile::ENG, 1, ">>> DC_Vocab::DefineVocabulary failed, rc = %d\n", rc);
    return kBadVocab;
  }
  if (existing != nullptr && !in_place) {
    // The enabled state is read before Replace and put back by name afterwards. made is read again
    // because v has taken over the old number.
    const bool was_enabled = existing->Is_Enabled() != 0;
    v->Replace(existing->Number());
    made = v->Number();
    if (was_enabled) Vocab_List.SetState(name, client, -1);
  }
  *number = made;

  const bool plain_grammar = v->Type(DC_Vocab::kGrammar) && !v->Type(DC_Vocab::kUpdate | DC_Vocab::kSelect);
  // Refuses only under setting 1, and only for plain grammars or permanent vocabularies; otherwise
  // the result is 0 with count left as it is. A count of 3 gives 81, and -2 gives 84 with count 2.
  // The vocabulary stays in the table in both cases, and number is already filled in.
  if (*count != 0 && FailGrammarSetting() == 1 && (plain_grammar || v->Type(DC_Vocab::kPermanent))) {
    KEL_TRACE(Logfile::ENG, 1, ">>> DC_Vocab::DefineVocabulary failed, missing words\n");
    LoggerP->Flush();
    if (*count > 0) return kNotInVocab;
    *count = -*count;
    return kMissingExtern;
  }
  EndDefinitionTrace();
  return 0;
}
