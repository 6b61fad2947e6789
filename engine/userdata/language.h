#pragma once

#include <cstdint>

#include "foundation/morvind.h"

class StrLst;

// Accessor of the installed languages: a language L is the directory
// <SPCH_RO>/langs/<L> with its language file <L>.lid ("Info"
// "Description", "Info" "Codepage"). Stateless; each call reads what it
// needs. With SPCH_RO empty the root is the relative "langs" ("./langs"
// in listings and the code-page query).
//
// Language ids are checked (userdata/id_check.h) before a path is formed;
// a bad one gives 106 and a null path.
//
// Paths point into static buffers: Map_To_Directory and Exists share one,
// Map_To_New_User and Map_To_Models have one each; valid until the buffer
// is written again. Not reentrant.
class Language : public Morvind {
 public:
  Language() = default;
  ~Language() override = default;
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

  void Log(int level) override;
  void Display(int level);

  // The language directory; 0 (106 for a bad id).
  int Map_To_Directory(const char* language, const char** path);
  // <language directory>/newuser, the template of new enrollments.
  int Map_To_New_User(const char* language, const char** path);
  // <language directory>/models, where the acoustic-id files are.
  int Map_To_Models(const char* language, const char** path);
  // 1 with *path the language directory when anything exists there, else 0
  // with *path null.
  int Exists(const char* language, const char** path);
  // "Info" "Codepage" of the language file, 850 when there is none. 0 (106
  // for a bad id, with 850).
  int Query_Codepage(const char* language, uint32_t* codepage);
  // Installed languages in directory order: ids, directories and
  // descriptions ("" when the language file has none). Each list is
  // optional (null: untouched); given ones are emptied first. A filter
  // lists only the language of exactly that name. 0, or 61 when a list
  // cannot grow (what was added stays).
  int List(StrLst* ids, StrLst* directories, StrLst* descriptions, const char* filter);
};
