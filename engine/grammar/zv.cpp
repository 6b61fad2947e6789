/*
 * Compiles a .bnf grammar into one or more graph files and carries small helpers of the flat
 * interface. ZvCompileGrammar turns the option array into a parms; Compile then copies the global
 * settings, picks the code page, parses the file into grammars, and builds, normalizes and writes
 * each in turn. Errors surface as GrammarError, which Guarded makes into a return code.
 * safe_filenames is process-wide, so two compiles must not run at once.
 */
#include "grammar/zv.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_bounds.h"
#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"
#include "grammar/tfsg.h"
#include "grammar/trule.h"
#include "grammar/zv_guard.h"

namespace grammar {

int safe_filenames = 0;

namespace {

// '%' is not in the set, so a literal one is itself escaped, to %25, and unescaping gives the
// original name back.
const char LEGAL_FN_CHARS[] =
    "abcdefghijklmnopqrstuvwxyz0123456789.-_~!@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kHexDigits[] = "0123456789ABCDEF";

struct LocaleEntry {
  const char* name;
  int codePage;  // -1: 1252 with the words stored in 850
};
// Names are compared whole and without regard to case; the null row ends the search and supplies
// 1252 for a name that is not listed.
const LocaleEntry localeTable[] = {
    {"en_US", -1},  {"en_GB", -1},  {"En_UK", -1},  {"en_AU", -1},  {"fr_FR", -1},
    {"de_DE", 1252}, {"Gr_GR", -1}, {"es_ES", -1},  {"it_IT", -1},  {"pt_BR", -1},
    {"fr_CA", -1},  {"ja_JP", 932}, {"zh_CN", 936}, {"zh_TW", 950}, {"zh_HK", 950},
    {"ko_KR", 949}, {"da_DK", 1252}, {"nl_NL", 1252}, {"no_NO", 1252}, {"sv_SE", 1252},
    {"el_GR", 1253}, {"El_EL", 1253}, {nullptr, 1252},
};

struct parms {
  const char* bnfFile = nullptr;
  const char* fsgFile = nullptr;
  const char* fsgDirectory = nullptr;
  int safeFilenames = 0;
  int equalizeArcProbabilities = 1;
  int fsgFlags = 0x410;
  int useNullArcs = 0;
  int emitAnnotations = 1;
  int numOnly = 0;
  int trMode = 0;
  const char* extension = ".fsg";
  const char* locale = nullptr;
  int codePage = 0;
  int dbglevel = 0;
  int equalizeSentenceProbabilities = 0;
  int time = 0;
  int warnings = 0;
  int fsgFormat = 1;
  int complexity = 0;
  int maxSize = static_cast<int>(CompileBudget::kDefaultLimit);
};

// The entry named name, consumed; a second one is an error.
ZvArg* FindArg(int count, ZvArg* options, const char* name) {
  // The scan goes on past the first match, since that is how a duplicate is noticed. The name is
  // cleared only afterwards, so a duplicate leaves both entries in place.
  ZvArg* found = nullptr;
  for (int i = 0; i < count; ++i) {
    if (options[i].name == nullptr || std::strcmp(options[i].name, name) != 0) continue;
    if (found != nullptr) Error("duplicate parameter %s", name);
    found = &options[i];
  }
  if (found != nullptr) found->name = nullptr;
  return found;
}

// Leaves value at its default when the option is absent. The text is not copied, so the caller's
// string must outlive the parms.
void TextArg(int count, ZvArg* options, const char* name, const char*& value) {
  if (ZvArg* a = FindArg(count, options, name)) value = reinterpret_cast<const char*>(a->value);
}

void IntArg(int count, ZvArg* options, const char* name, int& value) {
  if (ZvArg* a = FindArg(count, options, name)) value = static_cast<int>(a->value);
}

void ArgsToParms(int count, ZvArg* options, parms& p) {
  TextArg(count, options, "bnfFile", p.bnfFile);
  TextArg(count, options, "fsgFile", p.fsgFile);
  TextArg(count, options, "fsgDirectory", p.fsgDirectory);
  IntArg(count, options, "equalizeArcProbabilities", p.equalizeArcProbabilities);
  IntArg(count, options, "fsgFlags", p.fsgFlags);
  IntArg(count, options, "warnings", p.warnings);
  IntArg(count, options, "safeFilenames", p.safeFilenames);
  IntArg(count, options, "fsgFormat", p.fsgFormat);
  // A group with no bit set gets its default: 0x200 has a bit in 0x700 but none in 0x70 and
  // becomes 0x210; with equalizeArcProbabilities at 0 it ends as 0x1210.
  if ((p.fsgFlags & 0x700) == 0) p.fsgFlags |= 0x400;
  if ((p.fsgFlags & 0x70) == 0) p.fsgFlags |= 0x10;
  if (p.equalizeArcProbabilities == 0) p.fsgFlags |= 0x1000;
  // enMode and trMode preset other fields, so they are read before useNullArcs and
  // emitAnnotations, whose explicit values then win. With both modes set, trMode turns annotations
  // back on.
  int enMode = 0;
  IntArg(count, options, "enMode", enMode);
  if (enMode != 0) p.emitAnnotations = 0;
  int trMode = 0;
  IntArg(count, options, "trMode", trMode);
  if (trMode != 0) {
    p.useNullArcs = 1;
    p.extension = ".fst";
    p.trMode = 1;
    p.emitAnnotations = 1;
  }
  IntArg(count, options, "codePage", p.codePage);
  TextArg(count, options, "locale", p.locale);
  IntArg(count, options, "useNullArcs", p.useNullArcs);
  IntArg(count, options, "emitAnnotations", p.emitAnnotations);
  IntArg(count, options, "dbglevel", p.dbglevel);
  IntArg(count, options, "equalizeSentenceProbabilities", p.equalizeSentenceProbabilities);
  IntArg(count, options, "time", p.time);
  IntArg(count, options, "maxSize", p.maxSize);
  if (p.maxSize <= 0) Error("maxSize must be above 0");
  // FindArg has cleared each name it was asked for, so one still set here is an option no call
  // above knows.
  for (int i = 0; i < count; ++i) {
    if (options[i].name != nullptr) Error("unknown parameter %s", options[i].name);
  }
}

std::string Escaped(const char* text, int direction) {
  char* converted = nullptr;
  ZvConvertFilename(direction, text, &converted);
  std::string out = converted;
  ZvDelete(converted);
  return out;
}

// Strips the rule's brackets: "<<menu>>" has 8 characters, so 4 are taken from offset 2, and
// "<menu>" gives 4 from offset 1. Without a directory it relies on an earlier splitpath, which
// Compile calls first.
std::string makefn(const char* directory, const char* name, const char* extension) {
  std::string path = directory != nullptr ? directory : makepath(nullptr, nullptr, "", "");
  // makepath gives the last split's directory with its separator.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  const std::size_t n = std::strlen(name);
  std::string part;
  if (n >= 4 && name[1] == '<') {
    part.assign(name + 2, n - 4);
  } else if (n >= 2) {
    part.assign(name + 1, n - 2);
  }
  // Escaping already replaces both separators, so the loop below finds work only with the switch
  // off; there '/' (0x2F) becomes %2F.
  if (safe_filenames != 0) part = Escaped(part.c_str(), 1);
  // A name never reaches outside the directory, whatever the switch.
  std::string safe;
  for (char c : part) {
    if (c == '/' || c == '\\') {
      safe += '%';
      safe += kHexDigits[(c >> 4) & 0xF];
      safe += kHexDigits[c & 0xF];
    } else {
      safe += c;
    }
  }
  return path + safe + extension;
}

// Settles the code page from the locale option, else from a positive codePage, else from LANG. A
// locale and a codePage given together must agree: ja_JP passes with 932 and fails with 1252.
void SetCodePage(parms& p) {
  const char* locale = p.locale;
  if (locale == nullptr) {
    if (p.codePage <= 0) {
      locale = std::getenv("LANG");
      if (p.dbglevel >= 1) Out("Default locale = '%s'\n", TextOr(locale));
    } else {
      zvTranslate = p.codePage == 1252 ? 1 : 0;
    }
  }
  if (locale != nullptr) {
    const LocaleEntry* entry = localeTable;
    while (entry->name != nullptr && strcasecmp(entry->name, locale) != 0) ++entry;
    if (entry->name == nullptr) Warning("unknown locale %s", locale);
    int codePage = entry->codePage;
    // A table value of -1 is a marker, not a page: it turns translation on and is then replaced by
    // 1252, so it must be tested before the next line.
    zvTranslate = codePage == -1 ? 1 : 0;
    if (codePage == -1) codePage = 1252;
    if (p.codePage == 0) {
      p.codePage = codePage;
    } else if (p.codePage != codePage) {
      Error("invalid codepage %d", p.codePage);
    }
  }
  if (zv_set_cp(static_cast<uint32_t>(p.codePage < 0 ? 0 : p.codePage)) == kCpUnsupported) {
    Error("invalid codepage %d", p.codePage);
  }
  if (p.trMode != 0) zvTranslate = 0;
}

// Lowers the grammar's count when the scope ends.
struct FsgHold {
  TFSG* fsg = nullptr;
  ~FsgHold() { Release(fsg); }
};

// Runs one compile from parsed options to written files. Each grammar is written before the next
// is compiled, so a failure on a later one leaves the earlier files on disk. A nonzero release
// frees the last grammar too; the others are freed either way.
void Compile(parms& p, int release) {
  dbglevel = p.dbglevel;
  warnings = p.warnings;
  safe_filenames = p.safeFilenames;
  const std::clock_t started = p.time != 0 ? std::clock() : 0;
  SetCodePage(p);
  // Arc equalizing wins when both are set, and it is on by default, so sentence equalizing takes
  // effect only with equalizeArcProbabilities at 0.
  const TSubFSG::Eq eq = p.equalizeArcProbabilities != 0               ? TSubFSG::kEqArcs
                         : p.equalizeSentenceProbabilities != 0 ? TSubFSG::kEqSentences
                                                                 : TSubFSG::kEqNone;
  if (p.bnfFile == nullptr) Error("no .bnf file specified");
  if (p.fsgFile != nullptr && p.fsgDirectory != nullptr) {
    Error("please specify only one of -d and -o");
  }
  std::vector<std::unique_ptr<TGrammar>> grammars;
  int needTr = 0;
  {
    // The inner scope ends the stream before the grammars are compiled, so needTr is copied out of
    // it first.
    TBNFStream stream(p.bnfFile, nullptr);
    stream.Annotations(p.emitAnnotations);
    stream.NumOnly(p.numOnly);
    stream.MergeRoots(p.fsgFile != nullptr ? 1 : 0);
    stream.Compile(grammars);
    needTr = stream.NeedTr();
  }
  // Nothing would be written and nothing said.
  if (grammars.empty()) {
    Error("%s defines no root rule: a grammar needs one, as in <<name>> = word .", p.bnfFile);
  }
  if (needTr != 0 && p.emitAnnotations != 0 && p.useNullArcs == 0) {
    Error("translation found in grammar; please compile translation fst or engine fsg without "
          "annotation enabled");
  }
  // Roots are merged when one file is asked for, so this cannot fire.
  if (grammars.size() >= 2 && p.fsgFile != nullptr) {
    Error("your grammar has multiple roots - please use -d instead of -o");
  }
  for (std::size_t i = 0; i < grammars.size(); ++i) {
    const bool last = i + 1 == grammars.size();
    FsgHold hold;
    grammars[i]->SetSizeLimit(p.maxSize);
    // The unused-rule check is asked of the last grammar only, once the other roots have compiled.
    hold.fsg = grammars[i]->Compile(p.useNullArcs, p.emitAnnotations, last ? 1 : 0, p.trMode, eq);
    // The grammar comes back without a hold taken for the caller, so one is taken here; FsgHold
    // gives it up even when a later step throws.
    Retain(hold.fsg);
    TFSG* fsg = hold.fsg;
    if (p.fsgFormat >= 1) fsg->SetFSGVersion(p.fsgFormat);
    fsg->Flags(p.fsgFlags);
    fsg->Normalize();
    fsg->Print(dbglevel, "final");
    if (p.complexity >= 1) fsg->ComputeComplexity(p.complexity);
    std::string path;
    // With a directory, the file is named after the root. Otherwise a single grammar uses fsgFile
    // or the .bnf path with its extension swapped (menu.bnf to menu.fsg), and several are named
    // after their roots beside the .bnf file.
    if (p.fsgDirectory != nullptr) {
      path = makefn(p.fsgDirectory, fsg->name.c_str(), p.extension);
    } else if (grammars.size() == 1) {
      if (p.fsgFile != nullptr) {
        path = p.fsgFile;
      } else {
        splitpath(p.bnfFile);
        path = makepath(nullptr, nullptr, nullptr, p.extension);
      }
    } else {
      splitpath(p.bnfFile);
      path = makefn(nullptr, fsg->name.c_str(), p.extension);
    }
    fsg->WriteFile(path.c_str());
    if (release != 0 || !last) grammars[i].reset();
  }
  if (p.time != 0) {
    // std::clock counts processor time. With the 1,000,000 ticks a second that POSIX sets, the
    // figure is in milliseconds: 2,499 ticks print as 2.500.
    ErrOut("%.3f\n", 0.001 * static_cast<double>(std::clock() - started + 1));
  }
}

}  // namespace

// The caller's array is used up: names are cleared even when the compile fails, so a second call
// needs them filled in again.
int ZvCompileGrammar(int count, ZvArg* options) {
  return Guarded([&] {
    parms p;
    ArgsToParms(count, options, p);
    Compile(p, 1);
  });
}

void ZvConvertFilename(int direction, const char* text, char** result) {
  const std::size_t n = std::strlen(text);
  std::string out;
  if (direction != 0) {
    for (std::size_t i = 0; i < n; ++i) {
      // Unsigned, so a byte above 0x7F shifts to a digit index of 8 to 15 and 0xE9 becomes %E9; a
      // negative value would index before the table.
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c != 0 && std::strchr(LEGAL_FN_CHARS, c) != nullptr) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
      }
    }
  } else {
    // Knows only the upper-case digits that escaping writes; another character counts as 0. So %2F
    // gives 2 * 16 + 15 = 47, the slash, while %2f gives 32.
    auto digit = [](char c) {
      const char* at = c != '\0' ? std::strchr(kHexDigits, c) : nullptr;
      return at != nullptr ? static_cast<int>(at - kHexDigits) : 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      // A "%" without two characters after it stays as it is.
      if (text[i] == '%' && i + 2 < n) {
        out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
  }
  *result = new char[out.size() + 1];
  std::memcpy(*result, out.c_str(), out.size() + 1);
}

// Returns found rather than Guarded's own code, so 1 means present, not warnings. *value is
// untouched when the option is absent or given twice.
int ZvGetArg(int count, ZvArg* options, const char* name, const char** value) {
  int found = 0;
  int result = Guarded([&] {
    if (ZvArg* a = FindArg(count, options, name)) {
      *value = reinterpret_cast<const char*>(a->value);
      found = 1;
    }
  });
  return result == kZvFailed ? kZvFailed : found;
}

int ZvGetArg(int count, ZvArg* options, const char* name, int* value) {
  int found = 0;
  int result = Guarded([&] {
    if (ZvArg* a = FindArg(count, options, name)) {
      *value = static_cast<int>(a->value);
      found = 1;
    }
  });
  return result == kZvFailed ? kZvFailed : found;
}

void ZvDelete(char* text) { delete[] text; }

// Hands out the shared buffer itself, not a copy: the next call that runs through Guarded empties
// it.
int ZvGetMessage(const char** text) {
  *text = ZvMsgBuf;
  return 0;
}

void ZvGetVersion(const char** text) { *text = "grammar compiler 1.0"; }

int ZvMemStats() { return 0; }

}  // namespace grammar
