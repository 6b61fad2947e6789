// The task side of a new decoder session: the task and enrollment files,
// the acoustic data, the pools, the add-word service, the static
// vocabularies and the label buffer.

#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_log.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"
#include "frontend/label_buffer.h"
#include "frontend/trainer.h"
#include "match/rank_data.h"
#include "server/session.h"
#include "userdata/id_check.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/spell_check.h"
#include "vocab/topic_class.h"

namespace {

constexpr char kInitTaskRoutine[] = "DC_Direct::InitTask";
constexpr char kCurrentVersion[] = "10.0";
// Taken as the acoustic id when the translations file cannot be opened; a file whose first line
// names nothing gives an empty id instead.
constexpr char kNoAcousticId[] = "MissingProtIDandBPT";
constexpr int kStaticVocabType = 0x4020;
constexpr int kNoAdaptationFlag = 8;  // enrollment value: no speaker adaptation
constexpr int kStaticPoolKind = 0;
constexpr int kPersonalPoolKind = 2;
constexpr int kTranslationsLine = 20;  // the first line, at most 19 characters
// Resolvers keep what they load: the static vocabularies use their tables
// in place.
constexpr int kTaskResolverSlots = 6;
constexpr int kTaskResolverKeep = 20;

void LogValue(const char* label, const char* value) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", label, value != nullptr ? value : "");
}

void FailedToOpen(const char* file) {
  LogMessage(KDZAE0004W, kInitTaskRoutine, "Failed to open file '%s'.", AsFileName(file != nullptr ? file : ""));
}

// Ids and names read from files and sessions become path components.
bool UsableId(const std::string& id) {
  if (userdata::IsValidId(id.c_str())) return true;
  FailedToOpen(id.c_str());
  return false;
}

std::string Text(Resolve& r, const char* tag, const char* def) {
  // v starts as def and a null result falls back to def too, so no string is built from a null
  // pointer as long as def itself is not null.
  const char* v = def;
  r.Parameter(tag, v, def);
  return v != nullptr ? v : def;
}

std::string FileOf(Resolve& r, const char* tag) {
  // A missing tag becomes an empty string, which is what callers test for with empty().
  const char* f = r.FileQ(tag);
  return f != nullptr ? f : "";
}

// The acoustic id named by the first line of a translations file.
std::string TranslationsId(const std::string& file) {
  FILE* f = file.empty() ? nullptr : OpenStoredStream(file.c_str(), StoredLinks::kFollow);
  if (f == nullptr) return kNoAcousticId;
  char line[kTranslationsLine] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read || line[0] == '\0') return {};
  // The first character is skipped unread, then blanks, and the id runs to the next blank or line
  // end: "# EN01 x" gives "EN01". A line of one character leaves p on the terminator, so the
  // result is empty.
  const char* p = line + 1;
  while (*p == ' ' || *p == '\n') ++p;
  std::size_t n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != '\n') ++n;
  return std::string(p, n);
}

// Adds the inter-word silence word to pool when the collection has none.
void EnsureSilenceWord(Session& session, BsfCloud& cloud, int pool) {
  DecoderSettings* settings = CurrentDecoderSettings();
  BsfTrans* trans = session.getProtData().ProtBsfTrans;
  BsfPool* target = cloud.Pool(pool);
  if (settings == nullptr || trans == nullptr || target == nullptr) return;
  const char* word = settings->interword_silence.c_str();
  BsfCloudIterator it;
  // The search covers the whole collection, not just the target pool, so calling this again after
  // each vocabulary adds the word once at most while it can be found.
  if (cloud.Find_Baseform(it, word, 0, 0, 0, 0) >= 0) return;
  // The word gets a baseform of a single phone, taken from the loaded prototype data; this is why
  // prototypes must be loaded before this is called.
  const unsigned char phone = static_cast<unsigned char>(trans->silence_phone);
  target->Add(word, "", &phone, 1, 1);
}

// One static vocabulary of the task. Owns its resolver until the
// vocabulary takes it.
class StaticLoad {
 public:
  StaticLoad(Session& session, BsfCloud& cloud, const std::string& eid_file, const std::string& added_dir)
      : session_(session), cloud_(cloud), eid_file_(eid_file), added_dir_(added_dir) {}

  // 0, or -1 after its warning.
  int Load(Resolve& task, const char* name) {
    EngHeader("Loading static vocabulary");
    vid_ = std::make_unique<Resolve>("VID-File", kTaskResolverSlots, kTaskResolverKeep);
    // Must run before the vocabulary is added, since DefineAppendix later adds a second one under
    // the same name. Nothing is open yet, so Opened() stays false and InitTask adds no second
    // warning.
    if (Vocab_List.Find(name, 0, 0) != nullptr) {
      LogMessage(KDZAE0072W, kInitTaskRoutine, "The vocabulary name '%s' is already in use.", AsText(name));
      return -1;
    }
    // The vocabulary's name is itself the tag that holds its file, so this stanza has to be
    // selected before FileOf is asked.
    task.SetStanza("Static Vocabularies");
    file_ = FileOf(task, name);
    if (file_.empty() || vid_->open(file_.c_str(), kStanzaReadOnly) != 0) {
      FailedToOpen(file_.empty() ? name : file_.c_str());
      return -1;
    }
    // From here on a failure also brings InitTask's warning that names the file, which covers the
    // returns below that log nothing themselves.
    opened_ = true;
    vid_->SetStanza("Vocabulary");
    if (session_.loadProtData(1, eid_file_.c_str()) < 0) {
      LogMessage(KDZAE0073W, kInitTaskRoutine, "Failed to load prototypes for acoustic identifier '%s'.",
                 AsText(session_.getAcousticId()));
      return -1;
    }
    std::string pool_file = FileOf(*vid_, "Baseforms");
    // "Baseforms" has precedence; "Baseform-Pools" is read only when it is absent or empty.
    if (pool_file.empty()) pool_file = FileOf(*vid_, "Baseform-Pools");
    const int pool = cloud_.Add_Pool(pool_file.c_str(), kStaticPoolKind);
    if (pool < 0) {
      LogMessage(KDZAE0074W, kInitTaskRoutine, "Failed to add pool '%s', return code %d.", AsFileName(pool_file.c_str()),
                 pool);
      return -1;
    }
    KEL_TRACE(Logfile::ENG, 1, "    Loaded vocab pool        (%d) %s (%d bsfs)\n", pool, pool_file.c_str(),
              cloud_.Pool(pool)->Count());
    EnsureSilenceWord(session_, cloud_, pool);

    auto* v = new DC_Vocab(name, kStaticVocabType);
    // The list takes the vocabulary when Add succeeds, so only a refused one is deleted here; the
    // later error returns leave it in the list.
    if (Vocab_List.Add(v, 0) < 0) {
      delete v;
      LogMessage(KDZAE0075W, kInitTaskRoutine, "Failed to add vocabulary '%s'.", AsText(name));
      return -1;
    }
    const char* version = nullptr;
    if (vid_->Parameter("Vocabulary-Name", version, nullptr) != 0 || version == nullptr) return -1;
    // A copy, because the name is still needed after DefineStatic and the stanza change have
    // worked on the resolver it came from.
    const std::string version_text = version;
    if (!UsableId(version_text)) return -1;
    v->Set_Version(version_text.c_str());
    // Stem of the added-word files: with directory "./" and version "med1" it is "./med1", and
    // DefineAppendix makes "./med1.add" and "./med1.nuw" from it. The version was checked above
    // because it becomes part of these paths.
    const std::string base = added_dir_ + version_text;
    // A plain pointer, since vid_ may give up ownership below while the resolver is still read for
    // "Added-Words".
    Resolve* vid = vid_.get();
    const int rc = v->DefineStatic(vid, base.c_str(), static_cast<short>(pool), 1);
    // The vocabulary keeps a resolver that keeps its buffers.
    if (vid->SavingBuffers()) vid_.release();
    if (rc != 0) {
      LogMessage(KDZAE0076W, kInitTaskRoutine, "Failed to define static vocabulary '%s'.", AsText(name));
      return -1;
    }
    // DefineStatic was handed this resolver, so the stanza is selected afresh rather than assumed
    // to be unchanged.
    vid->SetStanza("Vocabulary");
    std::string added = Text(*vid, "Added-Words", "Save");
    if (added != "Save" && added != "Yes" && added != "No") {
      KEL_TRACE(Logfile::ENG, 1, " >>>> invalid -- Added-Words must be Save or Yes or No -- defaulted to Save\n");
      added = "Save";
    }
    // After the check above the first letter is enough: "Save" defines an appendix with a word
    // list, "Yes" one without it, and "No" none.
    if (added[0] != 'N' && DefineAppendix(v, name, base, added[0] == 'S') != 0) return -1;
    KEL_TRACE(Logfile::ENG, 1, "    Loaded version %s of static vocabulary %s\n", version_text.c_str(), name);
    return 0;
  }

  // After a failure: whether a file had been opened.
  bool Opened() const { return opened_; }
  const std::string& File() const { return file_; }

 private:
  int DefineAppendix(DC_Vocab* base_vocab, const char* name, const std::string& base, bool word_list) {
    // The appendix is a vocabulary of its own in the list, with the base vocabulary's name and
    // type, and is tied to it through the base_vocab argument.
    auto* v = new DC_Vocab(name, kStaticVocabType);
    if (Vocab_List.Add(v, 0) < 0) {
      delete v;
      LogMessage(KDZAE0075W, kInitTaskRoutine, "Failed to add vocabulary '%s'.", AsText(name));
      return -1;
    }
    EngHeader("Defining an appendix vocabulary");
    const std::string words = base + ".add";
    if (word_list) LogValue("Word List", words.c_str());
    const std::string spellings = base + ".nuw";
    LogValue("Personal Spellings", spellings.c_str());
    int missing = 0;
    // Without a word list a null path is passed, while the personal spellings are named either
    // way. Added words that have no baseform are counted in missing and traced, but do not fail
    // the load.
    if (v->DefineAppendix(word_list ? words.c_str() : nullptr, spellings.c_str(), base_vocab, &missing) != 0) {
      LogMessage(KDZAE0077W, kInitTaskRoutine, "Failed to define appendix vocabulary '%s'.", AsText(name));
      return -1;
    }
    if (missing > 0) KEL_TRACE(Logfile::ENG, 1, ">>> Found no baseforms for %d added words?\n", missing);
    return 0;
  }

  Session& session_;
  BsfCloud& cloud_;
  // References to strings of InitTask, which outlive this object because one is made for each pass
  // of its loop.
  const std::string& eid_file_;
  const std::string& added_dir_;
  // Destroyed with this object on every early return; Load releases it once the vocabulary keeps
  // it.
  std::unique_ptr<Resolve> vid_;
  std::string file_;
  bool opened_ = false;
};

// Tags of the "Static Vocabularies" stanza in load order: a "text" named
// last among several goes first, and the rest follow it reversed.
std::vector<std::string> StaticVocabularyOrder(Resolve& task) {
  constexpr char kStanza[] = "Static Vocabularies";
  std::vector<std::string> tags;
  const int n = task.Num_Tags(kStanza);
  for (int i = 0; i < n; ++i) {
    const char* tag = task.Tag_Name(kStanza, i);
    if (tag != nullptr) tags.emplace_back(tag);
  }
  // "a", "b", "text" loads as "text", "b", "a", while "text", "a", "b" keeps its order. InitTask
  // stops at the first vocabulary that fails, so the order also decides which ones were loaded by
  // then.
  if (tags.size() > 1 && tags.back() == "text") return std::vector<std::string>(tags.rbegin(), tags.rend());
  return tags;
}

}  // namespace

// The steps depend on each other: the acoustic id must be settled before prototypes load,
// prototypes before the silence word is added, and the personal pool must enter the new collection
// first. A failing step returns -1 at once, and what was already put into the session stays there.
int DC_Direct::InitTask(int load_pools) {
  Session* session = sessionState();
  if (session == nullptr) return -1;
  auto task = std::make_unique<Resolve>("TaskID-File", kTaskResolverSlots, kTaskResolverKeep);
  auto eid = std::make_unique<Resolve>("EID-File", kTaskResolverSlots, 0);
  auto aid_resolve = std::make_unique<Resolve>("AID-File", kTaskResolverSlots, 0);
  const char* user = session->getUserId();
  const char* enroll = session->getEnrollId();
  const char* task_id = session->getTaskId();
  LogValue("User-Id", user);
  LogValue("Enroll-Id", enroll);
  LogValue("Task-Id", task_id);
  // Null ids are tested as empty text, and the check comes before the ids are joined into the file
  // paths below.
  if (!UsableId(user != nullptr ? user : "") || !UsableId(enroll != nullptr ? enroll : "") ||
      !UsableId(task_id != nullptr ? task_id : ""))
    return -1;
  const std::string user_path = session->getUserPath() != nullptr ? session->getUserPath() : "";
  const std::string task_path = session->getTaskPath() != nullptr ? session->getTaskPath() : "";
  const std::string eid_file = user_path + "/" + enroll + ".eid";
  const std::string task_file = task_path + "/" + task_id + ".tid";
  if (task->open(task_file.c_str(), kStanzaReadOnly) != 0) {
    FailedToOpen(task_file.c_str());
    return -1;
  }
  if (eid->open(eid_file.c_str(), kStanzaReadOnly) != 0) {
    FailedToOpen(eid_file.c_str());
    return -1;
  }

  auto* cloud = new BsfCloud(session, session->getLangAlpha());
  // The setter hands back the collection it replaces, which is deleted here. The session holds the
  // new one, so cloud stays usable for the rest of the method and must not be deleted by it.
  delete session->setBaseformCloud(cloud);
  // Prototypes are dropped before the acoustic id is changed and loaded again once the id has been
  // set.
  session->unloadProtData(0);

  task->SetStanza("Files");
  std::string aid = Text(*task, "Acoustic-ID", "");
  if (aid.empty()) aid = TranslationsId(FileOf(*task, "Translations"));
  LogValue("Acoustic-Id", aid.c_str());
  if (!UsableId(aid)) return -1;

  eid->SetStanza("Info");
  // A missing "Version" counts as the current one, so only an enrollment file that states another
  // version enters the migration branch.
  if (Text(*eid, "Version", kCurrentVersion) != kCurrentVersion) {
    eid->SetStanza("Enroll");
    const std::string rate = Text(*eid, "Sample_Rate", "22");
    const std::string model = task_path + "/../models/" + aid + ".aid";
    if (aid_resolve->open(model.c_str(), kStanzaReadOnly, rate.c_str()) != 0) {
      FailedToOpen(model.c_str());
      return -1;
    }
    aid_resolve->SetStanza("Prototypes");
    const std::string migrate = Text(*aid_resolve, "Migrate Version", aid.c_str());
    aid_resolve->close();
    // The stanza name is the migration version followed directly by the sample rate: "M7" and "22"
    // select "M722". When the model names no migration version, the task's acoustic id takes its
    // place.
    eid->SetStanza((migrate + rate).c_str());
    const std::string version = Text(*eid, "Version", "");
    if (!version.empty()) {
      if (!UsableId(version)) return -1;
      // The id changes only when the model file of the enrolled version can be read; otherwise the
      // task's own id stays in force without an error.
      if (::access((task_path + "/../models/" + version + ".aid").c_str(), R_OK) == 0) {
        aid = version;
        LogValue("Migrated-Acoustic-Id", aid.c_str());
      }
    }
  }
  session->setAcousticId(aid.c_str());
  eid->close();

  const int enrollment = session->isEnrollment();
  // An enrollment value of 1 switches the trainer to full set-up; 9 contains the flag 8 and leaves
  // its mode alone, as do zero and negative values.
  if (enrollment > 0 && (enrollment & kNoAdaptationFlag) == 0 && session->getTrainer() != nullptr)
    session->getTrainer()->mode = Trainer::kFullSetUp;
  if (session->loadProtData(1, eid_file.c_str()) < 0) return -1;
  cloud->Set_Context(0, 0);

  // Index of the personal pool, -1 when it was not loaded. It can be set to 0 below because
  // InitPools fails unless that pool received index 0.
  int personal = -1;
  if (load_pools == 1) {
    double glue = 1.1;
    task->Parameter("Baseform-Glueing", glue, 1.1, -DBL_MAX, DBL_MAX);
    // The factor is passed in tenths and cut to an integer: 1.1 becomes 11, and anything between 0
    // and 0.1 becomes 0, which makes InitPools skip the temporary pool.
    if (InitPools(session->getLanguage(), static_cast<int>(glue * 10)) < 0) return -1;
    personal = 0;
  }
  // Added also when the pools above are skipped.
  const std::string task_pool = FileOf(*task, "Baseform-Pools");
  if (!task_pool.empty()) {
    const int n = cloud->Add_Pool(task_pool.c_str(), kStaticPoolKind);
    if (n < 0) return -1;
    KEL_TRACE(Logfile::ENG, 1, "    Loaded task pool         (%d) %s (%d bsfs)\n", n, task_pool.c_str(),
              cloud->Pool(n)->Count());
  }

  const char* added_path = session->Path("Added-Words");
  const std::string added_dir =
      added_path != nullptr && *added_path != '\0' ? std::string(added_path) + "/" : std::string("./");

  const std::string tree = FileOf(*task, "Spell-Check-File");
  if (!tree.empty()) {
    const std::string baseforms = FileOf(*task, "Spell-Check-Baseforms");
    SpellCheck* spell = cloud->getSpellCheck();
    // Spell checking is optional: a missing checker or an unreadable tree is logged and the set-up
    // goes on.
    if (spell == nullptr || spell->Open(tree.c_str(), baseforms.empty() ? nullptr : baseforms.c_str()) != 0)
      FailedToOpen(tree.c_str());
  }

  task->SetStanza("Files");
  // -1 means that the task did not say. It turns into 1 further down when there is no add-word
  // file, while a value given by the task is kept.
  int fail_grammar = -1;
  task->Parameter("Fail-Grammars-if-Missing-Baseforms", fail_grammar, -1, INT_MIN, INT_MAX);
  session->setfail_grammar_if_missing_baseforms(fail_grammar);
  auto* bsi = new BSI_Direct();
  // Ownership passes as with the collection above: the previous service is deleted and the session
  // keeps the new one.
  delete session->setBSI_Dir(bsi);
  const std::string addword = FileOf(*task, "Addword-File");
  if (!addword.empty()) {
    // The named add-word service needs the personal pool, so without it the service stays unopened
    // and this is no error.
    if (personal >= 0) {
      EngHeader("Initializing addword");
      Session::setVocabList(&Vocab_List);
      if (bsi->Open_Session(addword.c_str(), personal, session, 0) != 0) return -1;
    }
  } else {
    if (fail_grammar == -1) session->setfail_grammar_if_missing_baseforms(1);
    const std::string acoustic = FileOf(*task, "Acoustic-File");
    // The acoustic variant is the fallback for tasks without an add-word file and is left out
    // during enrollment. It is opened even when personal is still -1.
    if (!acoustic.empty() && enrollment == 0) {
      EngHeader("Initializing acoustic addword");
      Session::setVocabList(&Vocab_List);
      if (bsi->Open_Session(acoustic.c_str(), personal, session, 1) != 0) return -1;
    }
  }

  for (const std::string& name : StaticVocabularyOrder(*task)) {
    StaticLoad load(*session, *cloud, eid_file, added_dir);
    if (load.Load(*task, name.c_str()) == 0) continue;
    if (load.Opened())
      LogMessage(KDZAE0078W, kInitTaskRoutine, "Failed to define a static vocabulary specified in file '%s'.",
                 AsFileName(load.File().c_str()));
    return -1;
  }

  cloud->AddPathPools(nullptr, nullptr);
  if (DC_Vocab* text = Vocab_List.Find("text", 0, 0)) {
    TopicClass* topics = session->getTopicClass();
    if (topics != nullptr && topics->setTopics(text) < 0) return -1;
  }
  // Covers a task without static vocabularies, for which Load never ran; the word goes into the
  // last pool.
  EnsureSilenceWord(*session, *cloud, cloud->PoolCount() - 1);

  // These defaults hold as they are when the session has no parameter resolver.
  int buffers = 12;
  int length = 500;
  if (Resolve* parameters = session->getResolve()) {
    parameters->Parameter("FE-Number-Buffers", buffers, 12, INT_MIN, INT_MAX);
    parameters->Parameter("FE-Buffer-Length", length, 500, INT_MIN, INT_MAX);
  }
  auto* labels = static_cast<labelBuffer*>(session->getlabelBuf());
  RankData* ranks = session->getRankData();
  if (labels == nullptr || ranks == nullptr || labels->initBuffer(buffers, length, ranks->Ranks()) < 0) {
    LogMessage(KDZAE0079W, kInitTaskRoutine, "Failed to initialize label buffer.");
    return -1;
  }
  // Reached only after every required step has succeeded, so a failed set-up does not enable
  // alerts here.
  PAP_Dir.Enable_Alerts();
  LoggerP->Flush();
  return 0;
}

int DC_Direct::InitPools(const char* language, int glue) {
  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  if (cloud == nullptr) return -1;
  EngHeader("Loading personal, temporary and application pools");
  const char* personal = session->Find("adp", "Phonetic-Baseforms", nullptr, nullptr);
  const std::string personal_file = personal != nullptr ? personal : "";
  // Any index but 0 is refused, so this must be the first pool of the collection; with a task pool
  // added before it, the personal pool would no longer be number 0 and the set-up would fail.
  if (personal == nullptr || cloud->Add_Pool(personal_file.c_str(), kPersonalPoolKind) != 0) return -1;
  KEL_TRACE(Logfile::ENG, 1, "    Loaded personal pool     (%d) %s (%d bsfs)\n\n", 0, personal_file.c_str(),
            cloud->Pool(0)->Count());
  if (glue != 0) {
    // The glue value travels in the argument that is the pool kind elsewhere. Failure to add this
    // pool is tolerated and only leaves out the trace line.
    const int n = cloud->Add_Pool("", glue);
    if (n >= 0) KEL_TRACE(Logfile::ENG, 1, "    %-24s (%d)\n\n", "Loaded temporary pool", n);
  }
  cloud->AddPathPools(sysvget(SPCH_PATH), language);
  return 0;
}
