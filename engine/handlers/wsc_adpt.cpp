/*
 * Keeps copies of a session's utterances for one user and enrollment, and empties that store
 * again. A save checks the ids that form its paths, picks the language's unsupervised script,
 * makes the document's directories, opens the enrollment's index and lets DocumentSave copy files
 * and add entries. A discard reads the same index to learn which files and directories to delete.
 * Enrollments share a script directory but have an index each, so a save first searches the
 * others' indexes for its document. On success both update the script's stored count through
 * Enrollid, a discard only if its flags allow.
 */
#include "handlers/wsc_adpt.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/long_list.h"
#include "foundation/message_ids.h"
#include "foundation/short_list.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "foundation/sysvars.h"
#include "handlers/adapt_store.h"
#include "handlers/handler_frame.h"
#include "handlers/live_utterances.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/tag_map.h"
#include "userdata/docmgr.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/script.h"
#include "userdata/userid.h"

namespace {

constexpr char kSave[] = "SaveAdaptation";
constexpr char kDiscard[] = "DiscardAdaptation";
constexpr int kDocumentDirectories = 4;  // the training directory's "<number>" form
constexpr int kDocMgrSave = 66;
constexpr int kDocMgrRead = 0;
constexpr uint32_t kAllUtterances = 0x2;
constexpr uint32_t kKeepStatus = 0x1;
constexpr int32_t kUnsupervisedFlag = 0x400;
constexpr int kCapacityOverScript = 1000;
constexpr int kScriptRoom = 25;
constexpr int kNameRoom = 40;
constexpr int kDescriptionRoom = 100;
constexpr int kRecordingStatus = 1;

// What is needed of a script: its name, which becomes a directory, and its sentence count, from
// which the index's capacity is worked out.
struct Unsupervised {
  std::string name;
  int sentences = 0;
};

// The first script of language of type u. 0, 1 (none), 61 or the
// listing's code, each logged.
int FindUnsupervised(const char* routine, const char* language, Unsupervised* out) {
  StrLst names, descriptions, languages, tasks;
  LongLst flags;
  ShortLst sentences, increments;
  // Building this table runs every Initialize call before the loop looks at the first result.
  const struct {
    int rc;
    const char* name;
  } set_up[] = {{names.Initialize(kScriptRoom, kNameRoom), "name_list"},
                {descriptions.Initialize(kScriptRoom, kDescriptionRoom), "desc_list"},
                {languages.Initialize(kScriptRoom, kNameRoom), "lang_list"},
                {tasks.Initialize(kScriptRoom, kNameRoom), "task_list"},
                {flags.Initialize(kScriptRoom), "flag_list"},
                {sentences.Initialize(kScriptRoom), "size_list"},
                {increments.Initialize(kScriptRoom), "incr_list"}};
  for (const auto& s : set_up) {
    if (s.rc != 0) {
      LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", s.name);
      return TQ_RC_SERVER_MALLOC_ERROR;
    }
  }
  Script scripts;
  if (int rc = scripts.List(language, "", &names, &descriptions, &languages, &tasks, &flags,
                            &sentences, &increments);
      rc != 0) {
    LogMessage(KDZAE0265W, routine, "Failed to list available scripts, return code %d.", rc);
    return rc;
  }
  // Entry i of each list describes the same script, and the first match wins.
  for (int i = 0; i < names.Size(); ++i) {
    if ((flags.Member(i) & kUnsupervisedFlag) == 0) continue;
    out->name = names.Member(i) ? names.Member(i) : "";
    out->sentences = sentences.Member(i);
    return 0;
  }
  LogMessage(KDZAE0266W, routine, "No script available which supports unsupervised adaptation.");
  return 1;
}

// User, enrollment and script become path components: each must pass the
// store's id check first.
int CheckIds(const char* user, const char* enrollment) {
  if (!userdata::IsValidId(user)) return TQ_RC_BAD_USERID;
  if (!userdata::IsValidId(userdata::IdKind::kEnrollment, enrollment)) return TQ_RC_BAD_ENROLLID;
  return 0;
}

// User u1 and script s give the training directory followed by /u1/s. Nothing is checked here, so
// callers must have passed both through IsValidId.
std::string ScriptDirectory(const char* user, const std::string& script) {
  return std::string(sysvget(SPCH_TRN)) + "/" + user + "/" + script;
}

// A document's one name, for its directory and its index stanza alike:
// the client's 32-bit id in signed decimal, as the index writes it.
std::string DocumentName(uint32_t document) {
  // Id 42 gives "42" and 0xFFFFFFFF gives "-1".
  return std::to_string(static_cast<int32_t>(document));
}

// A document name as DocumentName forms it: never a path.
bool IsDocumentName(const char* text) {
  if (text == nullptr) return false;
  if (*text == '-') ++text;
  if (*text == '\0') return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Does another enrollment's index of this script hold the document? Its
// copies live in the shared document directory and must not be replaced.
bool TakenByAnother(const std::string& script_dir, const char* enrollment, uint32_t document) {
  DIR* dir = ::opendir(script_dir.c_str());
  // Before a first save there is no directory yet, hence no other index that could hold the
  // document.
  if (dir == nullptr) return false;
  const std::string own = std::string(enrollment) + ".cfg";
  const std::string stanza = DocumentName(document);
  bool taken = false;
  while (!taken) {
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    // The enrollment's own index is passed over so that it can save a document again. The size
    // test drops a bare ".cfg" and keeps size() - 4 from wrapping for shorter names such as ".".
    if (name == own || name.size() <= 4 || name.compare(name.size() - 4, 4, ".cfg") != 0) continue;
    Stanza index;
    if (index.open((script_dir + "/" + name).c_str(), kStanzaReadOnly) != 0) continue;
    taken = index.Num_Tags(stanza.c_str()) > 0;
    index.close();
  }
  ::closedir(dir);
  return taken;
}

// rmdir removes only an empty directory, so one that still holds files stays and is logged. A
// directory already gone counts as success.
void RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  // Saved at once, as LogMessage may change errno before the trace prints it.
  const int err = errno;
  LogMessage(KDZAE0270W, kDiscard, "Failed to remove directory '%s'.", AsFileName(path.c_str()));
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s: %d\n", "DiscardAdaptation: Warning!",
            "Unable to remove directory:", path.c_str(), "errno", err);
}

// Sets the script's stored count to recorded and carries the other fields over from the existing
// status record. The old count lands in stored and is not written back.
void WriteStatus(const char* routine, const char* user, const char* enrollment,
                 const std::string& script, int recorded) {
  Enrollid enrollments;
  int status = kRecordingStatus, processed = 0, percent = 0, stored = 0, iterations = -1;
  if (enrollments.Query_Script_Status(user, enrollment, script.c_str(), &status, &processed,
                                      &percent, &stored, &iterations) != 0) {
    // The defaults are set again in case the failed query had already changed them.
    status = kRecordingStatus;
    processed = 0;
    percent = 0;
    iterations = -1;
  }
  if (int rc = enrollments.Set_Script_Status(user, enrollment, script.c_str(), status, processed,
                                             percent, recorded, iterations);
      rc != 0)
    LogMessage(KDZAE0269W, routine, "Failed to update script '%s' status, return code %d.",
               AsText(script.c_str()), rc);
}

// One save in progress: the session's files of an utterance copied into
// the document directory and recorded in the index.
class DocumentSave {
 public:
  // Keeps references to the session and the open index, so both must outlive it. Use one object
  // per save, because entries_ numbers that document's entries from 1.
  DocumentSave(Session& session, DocMgr& index, std::string document_dir, uint32_t document)
      : session_(session),
        index_(index),
        dir_(std::move(document_dir)),
        document_(static_cast<int>(document)) {}

  std::string CopyName(const char* kind, int utterance) const {
    return dir_ + "/" + kind + "/" + std::to_string(utterance) + "." + kind;
  }
  std::string Source(const char* kind, int utterance) const {
    return TextOrEmpty(session_.Recognition(kind, utterance));
  }

  // Copies the utterance's tag map and opens the copy for update; false
  // after KDZAE0004W.
  bool OpenCopy(int utterance, TagMap* copy) {
    // Words to drop are marked in this copy, so the session's own tag map stays as it was.
    const std::string to = CopyName("tag", utterance);
    if (CopyTrainingFile(Source("tag", utterance).c_str(), to.c_str()) &&
        copy->Open_For_Query(to.c_str(), kStanzaReadWrite) == 0)
      return true;
    LogMessage(KDZAE0004W, kSave, "Failed to open file '%s'.", AsFileName(to.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "SaveAdaptation: Error!",
              "Unable to open output tag file", to.c_str());
    return false;
  }

  // Records the utterance as the document's next entry with its kept
  // words, and copies its acoustic files (their failures only logged).
  void Record(int utterance, TagMap& copy) {
    // The number of kept words is read from the copy, so the caller must have made its discards
    // and not yet closed it.
    int kept = 0;
    copy.Get_NumSaved(&kept, nullptr);
    int stored = 0;
    if (index_.Query_Num_Utterances(document_, &stored) != 0) stored = 0;
    ++entries_;
    index_.Set_Num_Utterances(document_, stored + 1);
    index_.Set_Utterance(document_, entries_, utterance, kept, nullptr);
    for (const char* kind : {"cep", "bsf"})
      CopyTrainingFile(Source(kind, utterance).c_str(), CopyName(kind, utterance).c_str());
  }

  // Every utterance of the session up to turn: the session's own, never
  // every number below a turn the client may have set to 65535.
  void All(int turn) {
    // An utterance whose tag map cannot be opened or copied is skipped and the rest still go in,
    // whereas Runs stops at such a failure.
    for (int n : Live_Utterances(&session_, 1, turn)) {
      const std::string source = Source("tag", n);
      {
        TagMap original;
        int count = 0;
        if (original.Open_For_Query(source.c_str(), kStanzaReadOnly) != 0) {
          LogMessage(KDZAE0004W, kSave, "Failed to open file '%s'.", AsFileName(source.c_str()));
          KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "SaveAdaptation: Error!",
                    "Unable to open input tag file", source.c_str());
          continue;
        }
        original.Get_NumTag(&count);
        // An utterance without tags gets neither a copy nor an entry.
        if (count <= 0) continue;
      }
      TagMap copy;
      if (!OpenCopy(n, &copy)) continue;
      Record(n, copy);
      copy.Close_File();
    }
  }

  // The listed tags (sorted): only words next to another listed word are
  // kept. 0, or 62 when an utterance's copy could not be made.
  int Runs(const std::vector<uint32_t>& tags) {
    // A tag holds the utterance in its upper 16 bits and the word's number in the lower 16, so
    // sorting groups words by utterance and neighbours differ by 1. Duplicates must be gone as
    // well: in 1, 2, 2 the second 2 has no neighbour and would discard word 2.
    const std::size_t n = tags.size();
    auto member = [&](std::size_t i) {
      return (i > 0 && tags[i - 1] + 1 == tags[i]) || (i + 1 < n && tags[i + 1] == tags[i] + 1);
    };
    std::size_t i = 0;
    while (i < n) {
      const uint32_t utterance = tags[i] >> 16;
      std::size_t end = i;
      while (end < n && (tags[end] >> 16) == utterance) ++end;
      // Leading words without a neighbour are skipped here and dropped by discard(1, previous). If
      // no word has a neighbour, the utterance is left out without an error.
      std::size_t first = i;
      while (first < end && !member(first)) ++first;
      if (first < end) {
        TagMap copy;
        // Utterances recorded before this failure stay in the index.
        if (!OpenCopy(static_cast<int>(utterance), &copy)) return TQ_RC_SERVER_FILE_OPEN_ERROR;
        int count = 0;
        copy.Get_NumTag(&count);
        auto discard = [&](uint32_t from, uint32_t to) {  // [from, to)
          // Stops at the map's own tag count, so listed numbers beyond it never reach Set_Discard.
          for (uint32_t t = from; t < to && t <= static_cast<uint32_t>(count); ++t)
            copy.Set_Discard(static_cast<int>(t));
        };
        // With words 2, 3 and 5 listed out of 6, the first call drops 1, the loop drops the gap 4
        // and the lone 5, and the last call drops 6, which leaves 2 and 3.
        uint32_t previous = tags[first] & 0xFFFF;
        discard(1, previous);
        for (std::size_t j = first + 1; j < end; ++j) {
          const uint32_t tag = tags[j] & 0xFFFF;
          discard(previous + 1, tag);
          if (!member(j)) discard(tag, tag + 1);
          previous = tag;
        }
        discard(previous + 1, static_cast<uint32_t>(count) + 1);
        Record(static_cast<int>(utterance), copy);
        copy.Close_File();
      }
      i = end;
    }
    return 0;
  }

 private:
  Session& session_;
  DocMgr& index_;
  std::string dir_;
  int document_;
  int entries_ = 0;
};

// Passes kForeignVersion on without a log line because both callers deal with it: a save empties
// the store and opens again, a discard goes on and deletes.
int OpenIndex(DocMgr* index, const std::string& path, int mode, const char* routine) {
  const int rc = index->Open_File(path.c_str(), mode);
  if (rc == 0 || rc == DocMgr::kForeignVersion) return rc;
  LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path.c_str()));
  return rc;
}

int MakeDirectories(const char* user, const std::string& script, uint32_t document) {
  if (Make_Enroll_Directory(user, script.c_str(), kDocumentDirectories,
                            static_cast<int>(document)) == 0)
    return 0;
  LogMessage(KDZAE0267W, kSave, "Failed to create unsupervised adaptation directory.");
  return TQ_RC_SERVER_ERROR;
}

class EngineAdaptStore final : public AdaptStore {
 public:
  int SaveAdaptation(uint32_t document, int ntags, const uint32_t* tags, uint32_t flags) override {
    // The leading :: is needed: a plain SaveAdaptation would find this member and call itself
    // without end.
    return ::SaveAdaptation(document, ntags, tags, flags);
  }
  int DiscardAdaptation(const char* user, const char* enrollment, int document, int ntags,
                        const uint32_t* tags, uint32_t flags) override {
    return ::DiscardAdaptation(user, enrollment, document, ntags, tags, flags);
  }
};

int DiscardHook(const char* user, const char* enrollment, int document, int ntags,
                unsigned int* tags, unsigned int flags) {
  return DiscardAdaptation(user, enrollment, document, ntags, tags, flags);
}

// Never null: without a session or a language it gives "". DiscardAdaptation can meet that case,
// as it does not require a session.
const char* LanguageOfSession() {
  Session* session = sessionState();
  const char* language = session ? session->getLanguage() : nullptr;
  return language && *language ? language : "";
}

}  // namespace

// The id, script and ownership checks come first, so a request they refuse has created nothing on
// disk.
int SaveAdaptation(uint32_t document, int ntags, const uint32_t* tags, uint32_t flags) {
  Session* session = sessionState();
  if (session == nullptr) return TQ_RC_NOT_VALID_REQUEST;
  const std::string user = TextOrEmpty(session->getUserId());
  const std::string enrollment = TextOrEmpty(session->getEnrollId());
  if (int rc = CheckIds(user.c_str(), enrollment.c_str()); rc != 0) return rc;
  Unsupervised script;
  if (int rc = FindUnsupervised(kSave, LanguageOfSession(), &script); rc != 0) return rc;
  if (!userdata::IsValidId(userdata::IdKind::kScript, script.name.c_str())) return TQ_RC_BAD_SCRIPT;

  const std::string script_dir = ScriptDirectory(user.c_str(), script.name);
  if (TakenByAnother(script_dir, enrollment.c_str(), document)) {
    LogMessage(KDZAE0267W, kSave, "Failed to create unsupervised adaptation directory.");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "SaveAdaptation: Error!",
              "Document kept by another enrollment:", DocumentName(document).c_str());
    return TQ_RC_SERVER_ERROR;
  }
  if (int rc = MakeDirectories(user.c_str(), script.name, document); rc != 0) return rc;
  const std::string index_path = script_dir + "/" + enrollment + ".cfg";
  DocMgr index;
  int rc = OpenIndex(&index, index_path, kDocMgrSave, kSave);
  // Discarding may also remove the directories just made, so they are made again before the second
  // open. If that open fails too, the save ends with the error below.
  if (rc == DocMgr::kForeignVersion) {
    DiscardAdaptation(user.c_str(), enrollment.c_str(), -1, 0, nullptr, 0);
    if (int made = MakeDirectories(user.c_str(), script.name, document); made != 0) return made;
    rc = OpenIndex(&index, index_path, kDocMgrSave, kSave);
  }
  if (rc != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %d\n", "SaveAdaptation: Error!",
              "Unable to create unsupervised adaptation control file", errno);
    return TQ_RC_SERVER_ERROR;
  }
  int stored = 0;
  // Saving a document again replaces it. With old entries left in, the utterance count would go on
  // from them while DocumentSave numbers from 1.
  if (index.Query_Num_Utterances(static_cast<int>(document), &stored) == 0)
    index.Delete_Docid(static_cast<int>(document));

  DocumentSave save(*session, index, script_dir + "/" + DocumentName(document), document);
  int result = 0;
  if (flags & kAllUtterances) {
    save.All(session->turn().utterance);
  } else {
    // A negative count is taken as an empty list, which records no utterance but still updates the
    // status. Sorting and removing duplicates give Runs the input it relies on.
    std::vector<uint32_t> sorted(tags, tags + std::max(ntags, 0));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    result = save.Runs(sorted);
  }

  int total = index.Query_Total_Words();
  // A script of 50 sentences gives a capacity of 1050: with a total of 1200, Prune_OldData is
  // asked for 150. The total is then read again so that the status shows what is left.
  const int capacity = script.sentences + kCapacityOverScript;
  if (total > capacity) {
    index.Prune_OldData(total - capacity);
    total = index.Query_Total_Words();
  }
  // Closed before result is looked at, so a failed run closes the index too; its status record is
  // not updated.
  index.Close_File();
  if (result != 0) return result;
  WriteStatus(kSave, user.c_str(), enrollment.c_str(), script.name, total);
  return 0;
}

// Deletes files, then document directories, then the index, then the script directory, since rmdir
// needs each directory empty and the index names what to delete.
int DiscardAdaptation(const char* user, const char* enrollment, int, int, const uint32_t*,
                      uint32_t flags) {
  if (int rc = CheckIds(user, enrollment); rc != 0) return rc;
  Unsupervised script;
  // A client's drop (status kept only by a user's removal) says why it
  // dropped nothing in the trace stream.
  const bool asked = (flags & kKeepStatus) == 0;
  if (int rc = FindUnsupervised(kDiscard, LanguageOfSession(), &script); rc != 0) {
    // Only code 1 means that the language has no such script; the other codes are failures and get
    // no such line.
    if (asked && rc == 1) {
      LoggerP->Print(
          "%s: dropped no adaptation data of user '%s' (enrollment '%s'): the "
          "session's language has no unsupervised script to keep any",
          kDiscard, user, enrollment);
      LoggerP->Flush();
    }
    return rc;
  }
  if (!userdata::IsValidId(userdata::IdKind::kScript, script.name.c_str())) return TQ_RC_BAD_SCRIPT;

  const std::string script_dir = ScriptDirectory(user, script.name);
  const std::string index_path = script_dir + "/" + enrollment + ".cfg";
  DocMgr index;
  // Read only: a foreign version is discarded like any other.
  if (int rc = OpenIndex(&index, index_path, kDocMgrRead, kDiscard);
      rc != 0 && rc != DocMgr::kForeignVersion) {
    if (asked) {
      // errno means something only after access has failed, which the order of the && ensures.
      const bool absent = ::access(index_path.c_str(), F_OK) != 0 && errno == ENOENT;
      LoggerP->Print("%s: dropped no adaptation data of user '%s' (enrollment '%s'): %s '%s'",
                     kDiscard, user, enrollment,
                     absent ? "none was saved (a save with flag 0x10 keeps some), no index"
                            : "its index cannot be read,",
                     index_path.c_str());
      LoggerP->Flush();
    }
    return TQ_RC_SERVER_ERROR;
  }

  // The closing slash matters: without it, the prefix for script "a" would also accept files under
  // a directory "ab".
  const std::string inside = script_dir + "/";
  const int utterances = index.Query_Total_Utterances();
  for (int i = 0; i < utterances; ++i) {
    for (TRN_TYPE kind : {TRN_TAG, TRN_CEP, TRN_BSF}) {
      const char* file = index.Query_File_Name(i, kind);
      // Names come from the index: only files inside the store go.
      if (file != nullptr && std::string(file).compare(0, inside.size(), inside) == 0 &&
          std::string(file).find("/../") == std::string::npos)
        ::unlink(file);
    }
  }
  // Document names are read from the index, so it must stay open until this loop is done.
  const int documents = index.Query_Total_Docs();
  for (int d = 0; d < documents; ++d) {
    const char* name = index.Query_Doc_Name(d);
    if (!IsDocumentName(name)) continue;  // "DocMgr", and never a path
    const std::string dir = inside + name;
    for (const char* kind : {"cep", "bsf", "tag"}) RemoveDirectory(dir + "/" + kind);
    RemoveDirectory(dir);
  }
  index.Close_File();
  ::unlink(index_path.c_str());
  // Stays, with a warning, while another enrollment still has files here.
  RemoveDirectory(script_dir);

  if ((flags & kKeepStatus) == 0) {
    Enrollid enrollments;
    int status = 0, processed = 0, percent = 0, recorded = 0, iterations = -1;
    // An existing record keeps its status and progress, and only the stored count goes to 0. If
    // none can be read, one is written with status 1; a failure there is logged, but the discard
    // still returns 0.
    if (enrollments.Query_Script_Status(user, enrollment, script.name.c_str(), &status, &processed,
                                        &percent, &recorded, &iterations) == 0) {
      enrollments.Set_Script_Status(user, enrollment, script.name.c_str(), status, processed,
                                    percent, 0, iterations);
    } else if (int rc = enrollments.Set_Script_Status(user, enrollment, script.name.c_str(),
                                                      kRecordingStatus, 0, 0, 0, -1);
               rc != 0) {
      LogMessage(KDZAE0269W, kDiscard, "Failed to update script '%s' status, return code %d.",
                 AsText(script.name.c_str()), rc);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %d\n", "DiscardAdaptation: Error!",
                "Unable to update script status. rc:", rc);
    }
  }
  return 0;
}

void Install_Adaptation_Store() {
  // Only a pointer is handed over, so the store is static and lives on after this function
  // returns.
  static EngineAdaptStore store;
  InstallAdaptStore(&store);
  SetDiscardAdaptation(DiscardHook);
}
