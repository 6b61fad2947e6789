#pragma once

#include <cstdint>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"

class ShortLst;
class StrLst;

// Accessor of the tasks and topics of the installed languages: read-only
// stanza files <language directory>/tasks/<name>.tid and .../topics/<name>.tid,
// with acoustic-id files <language directory>/models/<id>.aid. Stateless;
// each call opens what it needs.
//
// The flag topics selects the task directory (0) or the topic directory.
// directory arguments are the task or topic directory as Exists or
// Map_To_Directory give it.
//
// Names are checked (userdata/id_check.h) before a path is formed: a bad
// task or topic name gives 93 (0 from Exists and Displayable), a bad
// language 106.
//
// Text results point into static buffers, one per operation (Map_To_Directory
// and Map_To_Tdes_File share the directory one), valid until that operation
// runs again. Not reentrant.
class Taskid : public Morvind {
 public:
  // Attribute word bits.
  static constexpr uint32_t kContinuous = 0x1;
  static constexpr uint32_t kNumberFormatting = 0x2;
  static constexpr uint32_t kDictation = 0x4;

  Taskid() = default;
  ~Taskid() override = default;
  Taskid(const Taskid&) = delete;
  Taskid& operator=(const Taskid&) = delete;

  // <language directory>/tasks or /topics; 0.
  int Map_To_Directory(const char* language, const char** directory, int topics);
  // <that directory>/<name>.tid (the file need not exist); 0.
  int Map_To_Tdes_File(const char* name, const char* language, const char** path, int topics);
  // 1 with the directory of the first installed language (all languages
  // when language is empty, else that one) holding <name>.tid; else 0 with
  // "" (or *directory untouched when the languages cannot be listed).
  int Exists(const char* name, const char* language, const char** directory, int topics);
  // 0 when "Info" "Display" is exactly "False" or the file cannot be read.
  int Displayable(const char* name, const char* directory);
  // "Info" "Language", "Description", "Preferred" and "Files" "Acoustic-ID"
  // ("" when absent): 0, or -1 with KDZAE0004W when the file cannot be
  // read (*text then not set).
  int Query_Language(const char* name, const char* directory, const char** text);
  int Query_Description(const char* name, const char* directory, const char** text);
  int Query_Preferred(const char* name, const char* directory, const char** text);
  int Query_AcousticID(const char* name, const char* directory, const char** text);
  // The phone alphabet: "Prototypes" "Alphabet" of the task's acoustic
  // model when it has one, else "Info" "Alphabet". 0 when an acoustic id
  // was found, else -1.
  int Query_Alphabet(const char* name, const char* directory, const char** text);
  // The attribute word (kContinuous, kNumberFormatting, kDictation): 0, or
  // -1 with KDZAE0004W (*word untouched).
  int Query_Attributes(const char* name, const char* directory, uint32_t* word);
  // The rate of the task's own acoustic model, lowered to the smallest
  // rate of the models its static vocabularies use; 0 when none is known.
  // 0, or -1.
  int Query_SampleRate(const char* name, const char* directory, int16_t* rate);
  // Raises *rate to the largest "PCMrate" of the file's "Prototypes..."
  // stanzas. 0, or -1 with KDZAE0004W (*rate unchanged).
  int GetAidRate(const char* path, int16_t* rate);

  // Lists the displayable tasks (topics == 0) of the language named by
  // text (all languages when empty), or the topics of the task named by
  // text, those it prefers first (*preferred_count of them), restricted
  // to the task's language. The caller initialises names, languages,
  // descriptions and alphabets; they, and rates when given, are emptied
  // and filled in step ("?" for an empty value). attributes gets one word
  // per task (appended, not emptied; unused for topics). 0; 61 when a
  // list cannot be made or grow (what was added stays); 62 when the task
  // of a topic listing does not exist (an empty name included); 93 for
  // another name that cannot be a task's.
  int List(const char* text, StrLst* names, StrLst* languages, StrLst* descriptions,
           StrLst* alphabets, ShortLst* rates, growable_array<uint32_t>* attributes,
           int* preferred_count, int topics);
};
