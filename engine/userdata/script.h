#pragma once

#include <cstdint>

#include "foundation/morvind.h"
#include "foundation/stanza.h"

class LongLst;
class ShortLst;
class StrLst;

// Accessor of the enrollment scripts: read-only stanza files
// <language directory>/scripts/<name>.scr. Each query opens, reads and
// closes its file; only the script opened for an enrollment
// (Open_For_Enroll to Close_For_Enroll) stays open, for Query_Utterance.
//
// Script names are checked (userdata/id_check.h) before a path is formed
// (99 from the mappings, 0 from Exists and Displayable, -1 from the
// queries); language ids through Language (106). "directory" arguments
// are script directories as Exists or Map_To_Directory give them.
//
// Text results point into static buffers, one per operation
// (Map_To_Directory, Map_To_Script_File and the three-argument Exists
// share the directory one), valid until that operation runs again. Not
// reentrant.
class Script : public Morvind {
 public:
  // Flag words of the script types in listings.
  static constexpr int32_t kTypeB = 0x100;
  static constexpr int32_t kTypeC = 0x20;
  static constexpr int32_t kTypeI = 0x40;
  static constexpr int32_t kTypeM = 0x80;
  static constexpr int32_t kTypeMB = 0x200;
  static constexpr int32_t kTypeU = 0x400;

  Script();
  // Closes the script held for enrollment.
  ~Script() override;
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // <language directory>/scripts; 0, or 106 with *directory null.
  int Map_To_Directory(const char* language, const char** directory);
  // <language directory>/scripts/<name>.scr; 0, or 99/106 with *path null.
  int Map_To_Script_File(const char* name, const char* language, const char** path);
  // 1 with the script directory when the language has the script, else 0
  // with "".
  int Exists(const char* name, const char* language, const char** directory);
  // The same over all installed languages, first in listing order; 0 with
  // *directory untouched when the languages cannot be listed.
  int Exists(const char* name, const char** directory);
  // 1 when "script" "version" is above 0 and "display" is not exactly
  // "false"; else 0 (also when the file cannot be read).
  int Displayable(const char* name, const char* directory);

  // Values of "script" "language", "alphabet", "description", "program",
  // "shell" ("" when absent): 0, or -1 with KDZAE0004W (*text not set).
  int Query_Language(const char* name, const char* directory, const char** text);
  int Query_Alphabet(const char* name, const char* directory, const char** text);
  int Query_Description(const char* name, const char* directory, const char** text);
  int Query_Program(const char* name, const char* directory, const char** text);
  int Query_Shell(const char* name, const char* directory, const char** text);
  // "monitor" "taskid" and "script" "type"; *text is "" after a failure.
  int Query_Monitor(const char* name, const char* directory, const char** text);
  int Query_Type(const char* name, const char* directory, const char** text);
  // "script" "sentences" and "increment" (0 when absent): 0 or -1.
  int Query_Size(const char* name, const char* directory, int* sentences, int* increment);
  // "estimated" "recording_space", "training_space", "mic_on_space" in
  // megabytes (0.0 when absent): 0 or -1.
  int Query_Estimated(const char* name, const char* directory, double* recording, double* training,
                      double* mic_on);
  // "required" "cep_multiplier", "bsf_multiplier", "fixed_space": 0 or -1.
  int Query_Required(const char* name, const char* directory, double* cep_multiplier,
                     double* bsf_multiplier, double* fixed_space);

  // Numbers (ascending) of the recorded utterances <prefix>.<NNN> in
  // directory, 1 <= NNN <= maximum, and, when sizes is given, their sizes
  // in bytes in the order found. The caller initialises the lists; they
  // are emptied first. 0 (also when directory cannot be listed), 61 when
  // a list cannot grow. script is not used.
  int Query_Recorded(const char* script, const char* prefix, const char* directory, int maximum,
                     LongLst* numbers, LongLst* sizes);

  // Opens <directory>/<name>.scr for Query_Utterance, closing the one held
  // before: 0, or -1 with KDZAE0004W.
  int Open_For_Enroll(const char* name, const char* directory);
  // The words of utterance number of the open script, with its comment
  // (null when none) and a tag and a bounce per word (-1 when not given).
  // Results live in static storage until the next call. 0; -1 when no
  // script is open; -2 when the utterance has no "text"; -3 when storage
  // runs out (KDZAE0001W). *count is 0 on every failure.
  int Query_Utterance(int number, int* count, const char* const** words, const char** comment,
                      const int32_t** tags, const int32_t** bounces);
  // 0.
  int Close_For_Enroll();

  // The displayable scripts of language (all when empty) monitored by task
  // (any when empty): names, descriptions, languages, monitor tasks, type
  // flags, sentences (at most 32767) and increments, in step ("?" for an
  // empty text). The caller initialises the lists; they are emptied
  // first. 0; 61 when a list cannot grow; 106 with KDZAE0138W when
  // language is not installed.
  int List(const char* language, const char* task, StrLst* names, StrLst* descriptions,
           StrLst* languages, StrLst* tasks, LongLst* flags, ShortLst* sentences,
           ShortLst* increments);
  // The plain form: names, languages, descriptions and sentences (not
  // capped); 106 without a message for a language not installed.
  int List(const char* language, StrLst* names, StrLst* languages, StrLst* descriptions,
           LongLst* sentences);

  // Flag word of a script type text (case matters).
  static int32_t TypeFlags(const char* type);

 private:
  Stanza script_;
  int open_ = 0;
};
