#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "foundation/stanza.h"

class ShortLst;
class StrLst;

// Accessor of a user's enrollments. Enrollment E of user U is the stanza
// file <users root>/<U>/<E>.eid; beside it live the training status file
// <E>.sta (written by the outside training program), the data files
// <E>.mnr, <E>.nnq, <E>.log and the acoustic files
// <acoustic id><rate>.<letter><NN>, NN being the enrollment number
// ("Enroll" "Version", "01" to "99").
//
// Made for one request (a few handlers keep one for the process). Every
// operation opens the file it needs and closes it again, writing changes,
// unless the object holds the enrollment file between Open and Close.
//
// Every user and enrollment id is checked (userdata/id_check.h) before a
// path is formed: a bad user id gives 90, a bad enrollment id 91, and the
// yes/no queries 0.
//
// Paths returned point into two static buffers (enrollment files and
// training status files) valid until the next Enrollid operation; they also
// rewrite Userid's shared path buffers. Text results point into one static
// buffer per operation, valid until that operation runs again. Not
// reentrant.
//
// Persistent opens make up to the given number of attempts, pausing one
// second between them through the retry pause of userdata/enrollid_hooks.h.
class Enrollid : public Morvind {
 public:
  // Status numbers of Set_Status, Query_Status and the script status.
  enum : int { kRecording = 1, kTraining = 2, kFailedStatus = 3, kComplete = 4 };
  // Status codes of List.
  enum : int16_t {
    kListRecording = 106,
    kListTraining = 107,
    kListFailed = 108,
    kListComplete = 109,
    kListUnknown = 110,
  };
  // Selectors of the rejection thresholds and time-outs.
  enum : int16_t {
    kRejectionThreshold = 11,
    kBackgroundNoiseRejection = 50,
    kUnambigCmdTimeout = 35,
    kCommandTimeout = 36,
    kTextTimeout = 39,
  };
  static constexpr const char* kTrainedInfo = "tq_user_trained";

  Enrollid();
  // Closes the held file, writing pending changes.
  ~Enrollid() override;
  Enrollid(const Enrollid&) = delete;
  Enrollid& operator=(const Enrollid&) = delete;

  // ---- Records ----

  // <user directory>/<enrollment>.eid; 0, or 90/91 with *path null.
  int Map_To_Edes_File(const char* user, const char* enrollment, const char** path);
  // <users root>/<user>/<enrollment>.sta; 0, or 90/91 with *path null.
  int Map_To_Trn_File(const char* user, const char* enrollment, const char** path);
  // 1 when <user directory>/<enrollment>.eid exists, else 0.
  int Exists(const char* user, const char* enrollment);
  // Opens path into file with the stanza mode: up to attempts attempts
  // (at least one), pausing a second between them. 0, or 62 after a trace
  // line when every attempt failed.
  int Persistent_Open_File(Stanza* file, const char* path, int mode, int unused, int attempts);
  // Opens the enrollment file persistently with mode and holds it until
  // Close: 0, or 62 with KDZAE0004W.
  int Open(const char* user, const char* enrollment, int mode, int attempts);
  // Releases the hold and closes the file, writing changes: 0, or 63 when
  // they cannot be written.
  int Close();
  // 1 while a file is held.
  int Holding() const { return hold_; }

  // Lists the user's displayable enrollments (only enrollment_filter when
  // not empty, only those of language_filter when not empty) with their
  // training status settled from the training status file. The caller
  // initialises the lists; they are emptied and filled in step. 0 (also
  // for a missing user directory); 61 when a list cannot grow (entries so
  // far stay); 98 when the filtered enrollment cannot be opened. Leaves no
  // file held.
  int List(const char* user, const char* enrollment_filter, const char* language_filter,
           StrLst* ids, StrLst* languages, StrLst* descriptions, StrLst* scripts, StrLst* alphabets,
           ShortLst* status, ShortLst* percent, ShortLst* rates);
  // A key Create writes into the new enrollment file with its own.
  struct Setting {
    const char* stanza;
    const char* key;
    std::string value;
  };
  // New enrollment from the language's template (<language>/newuser):
  // template files enrollid.<ext> become <enrollment>.<ext>, other files
  // are copied under their own name unless present. The enrollment gets
  // the lowest free number, found before anything is copied. The
  // enrollment file is written once, last, with its number and the given
  // settings, so a kill leaves the enrollment whole or not listed. 0; 61
  // when the template cannot be listed; 106 for a bad language id; 111
  // for a setting that cannot be stored (nothing is made); 130 when no
  // number is free, the user directory cannot be listed (nothing is
  // copied then), or a copy or the enrollment file's write fails (a full
  // disk: the files this call made are removed, files it replaced stay);
  // 65 when such a file cannot be removed.
  int Create(const char* user, const char* enrollment, const char* language,
             const std::vector<Setting>& settings = {});
  // Copies every <source>.* file to <target>.* and the source's acoustic
  // files to the target's new number, patching the package entry names
  // and the "Files" references of the copies. All or nothing: the
  // target's enrollment file is written last, in one step (until then the
  // copy is not listed), and on failure the files this call made are
  // removed. 0; 61 when the user directory cannot be listed or no number
  // is free; 62 when a file cannot be copied or opened (KDZAE0004W naming
  // the target's file when the source does not exist; a source file that
  // is a link is not copied); 63 when the target file cannot be written;
  // 111 when the source has acoustic files but its "Version" is no number
  // from 1 to 99.
  int Copy_Enrollid(const char* user, const char* source, const char* target);
  // Deletes the enrollment's acoustic files (every "<stem>.<letter>NN" of
  // its number NN whose stem ends in the digits of a rate: trained files
  // and its adapted means alike), then every <enrollment>.<ext>, the .eid
  // last. 0; 61 when a
  // listing fails; 62 when the enrollment file cannot be opened; 65 when a
  // file cannot be deleted; 106 when the file names no language.
  int Remove(const char* user, const char* enrollment);

  // ---- Settings ----
  // Setters write one key, opening directly (or using the held file): 0;
  // 62 with KDZAE0004W when the file cannot be opened; 111 for a text or
  // name that cannot be stored in a stanza file; -1 for an unknown
  // selector or status number.

  int Set_Language(const char* user, const char* enrollment, const char* text);
  int Set_Description(const char* user, const char* enrollment, const char* text);
  int Set_Script(const char* user, const char* enrollment, const char* text);
  int Set_Alphabet(const char* user, const char* enrollment, const char* text);
  int Set_SamplingRate(const char* user, const char* enrollment, int16_t rate);
  int Set_Optimize(const char* user, const char* enrollment, int mode);
  // Stores at most length (and never more than 79) characters of text.
  int Set_SignalNoise(const char* user, const char* enrollment, int16_t length, const char* text);
  int Set_Rejection_Threshold(const char* user, const char* enrollment, int16_t selector,
                              int value);
  int Set_Command_Timeout(const char* user, const char* enrollment, int16_t selector, int value);
  int Set_Processed(const char* user, const char* enrollment, const char* stanza, int count);
  // "Info" name = value: 0; 130 when it cannot be written (a full disk:
  // the file stays as it was); -1 when refused.
  int Set_Info(const char* user, const char* enrollment, const char* name, const char* value);
  // stanza "Enrollment" = the word of status (1 to 4).
  int Set_Status(const char* user, const char* enrollment, int status, const char* stanza);
  // Stanza "script.<script>": "Enrollment", "Processed", "Percent", and
  // "Recorded" / "Iterations" unless -1.
  int Set_Script_Status(const char* user, const char* enrollment, const char* script, int status,
                        int processed, int percent, int recorded, int iterations);
  // Asks the training program to stop: "Status" "Train Pgm State" =
  // "Cancelled" in the existing training status file. 0, or 62.
  int Set_Cancel_Training(const char* user, const char* enrollment);

  // ---- Queries ----
  // Each sets its output to the default first; 0 when the key is present,
  // -1 when absent, else the open failure (62 with KDZAE0004W unless
  // noted).

  // "Enroll" "Language" ("" by default).
  int Query_Language(const char* user, const char* enrollment, const char** text);
  int Query_Description(const char* user, const char* enrollment, const char** text);
  int Query_Script(const char* user, const char* enrollment, const char** text);
  int Query_Alphabet(const char* user, const char* enrollment, const char** text);
  int Query_SignalNoise(const char* user, const char* enrollment, const char** text);
  // "Status" "Percent" (0).
  int Query_Percent(const char* user, const char* enrollment, int* value);
  // "Enroll" "Optimize" (3): 1 Balanced, 2 Accurate, 3 Dynamic, other
  // values Speed, negative values a variable setting. -1 also when the
  // file cannot be opened.
  int Query_Optimize(const char* user, const char* enrollment, int* mode);
  // "Rejection_Threshold" (which 11) or "Background_Noise_Rejection"
  // (which 50) of "Enroll" (5); -1 for another selector.
  int Query_Rejection_Threshold(const char* user, const char* enrollment, short which, int* value);
  // Time-out of selector 35, 36 or 39 (-1); -1 for another selector or a
  // file that cannot be opened.
  int Query_Command_Timeout(const char* user, const char* enrollment, short selector, int* value);
  // "Processed" and "Cluster" of stanza (0).
  int Query_Processed(const char* user, const char* enrollment, const char* stanza, int* value);
  int Query_Cluster(const char* user, const char* enrollment, const char* stanza, int* value);
  // "AliasName" of stanza of the stanza file at path (""); at most 21
  // characters are returned.
  int Query_AliasName(const char* path, const char* stanza, const char** text);
  // "Version" of stanza copied into buffer of size bytes ("1" by default,
  // cut to fit): 0, -2 when absent, 62.
  int Query_Version(const char* user, const char* enrollment, char* buffer, std::size_t size,
                    const char* stanza);
  // The rate of the enrollment file at path: "Enroll" "Sample_Rate", else
  // "Info" "samplingrate", else 11. 0, or 62.
  int Query_SamplingRate(const char* path, int16_t* rate);
  // Status number (1 to 4) of stanza "Enrollment": 0; -1 with 110 when
  // absent, -1 with -1 for another word; 62.
  int Query_Status(const char* user, const char* enrollment, int* status, const char* stanza);
  // 0 when "Enroll" "Display" is exactly "False" or the file cannot be
  // opened (KDZAE0004W), else 1.
  int Displayable(const char* user, const char* enrollment);
  // Status of one script ("script.<script>", lower-cased), merging the
  // progress of a running training from the training status file into the
  // enrollment file. recorded (0) and iterations (-1) are optional. 0, -1
  // (absent, unknown word, unreadable training status file), 62.
  int Query_Script_Status(const char* user, const char* enrollment, const char* script, int* status,
                          int* processed, int* percent, int* recorded, int* iterations);
  // "Info" name (""); for "tq_user_trained" "TRUE" or "FALSE" by whether
  // the acoustic stanza of the current (or default) task has been
  // processed. 0, -1, 62.
  int Query_Info(const char* user, const char* enrollment, const char* name, const char** text);
  // Rewrites an enrollment file of an older layout: deletes the acoustic
  // stanza, the script stanzas and script "Info" keys of the language's
  // scripts, and marks the file current and complete. 0, -1, 62.
  int Convert_to_SIP(const char* user, const char* enrollment, const char* acoustic_stanza);

 private:
  // Opens the enrollment file for one operation by the hold rules
  // (userdata/enrollid_files.h).
  class Access;

  // The user directory into *dir (Userid's static buffer); 0, or 90 for
  // a bad user and 91 for a bad enrollment (null: not checked).
  int UserDirectory(const char* user, const char* enrollment, const char** dir);
  int FormEdes(const char* user, const char* enrollment);
  int FormTrn(const char* user, const char* enrollment);
  int SetKey(const char* routine, const char* user, const char* enrollment, const char* stanza,
             const char* tag, const char* value);
  int QueryText(const char* routine, bool persistent, const char* user, const char* enrollment,
                const char* tag, char* buffer, const char** text);
  int QueryNumber(const char* routine, bool persistent, const char* user, const char* enrollment,
                  const char* stanza, const char* tag, int* value);
  void SettleStatus(const char* user, const char* enrollment, int16_t* code, int16_t* percent);

  Stanza edes_;
  int hold_ = 0;
  int hold_mode_ = 0;
};
