#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/sysvars.h"
#include "server/session.h"
#include "userdata/id_check.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/topic_class.h"

namespace {

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// A directory made for derived files, or one already there that is a real
// directory rather than a link to somewhere else.
bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0775) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DC_Vocab* TopicClass::loadTopic(DC_Vocab* base, char* name) {
  static constexpr char kRoutine[] = "TopicClass::loadTopic";
  KEL_TRACE(Logfile::ENG, 2, "\n    %-24s %s\n", "Load topic", Text(name));
  Session* session = sessionState();
  if (base == nullptr || session == nullptr || name == nullptr) return nullptr;
  // Topic names come from the client: each must be one path component
  // before it names a file or directory.
  if (!userdata::IsValidId(userdata::IdKind::kTopic, name)) {
    KEL_TRACE(Logfile::ENG, 2, "\t\tFailed to open tid file for topic %s.\n", name);
    return nullptr;
  }
  const char* base_version = Text(base->Get_Version());

  const std::string tid_path = std::string(Text(session->getTaskPath())) + "/../topics/" + name + ".tid";
  std::string vid_path;
  auto vid = std::make_unique<Resolve>("VID-File", 6, 20);
  {
    Resolve tid("tid", 2, 0);
    if (tid.open(tid_path.c_str(), kStanzaReadOnly) != 0) {
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(tid_path.c_str()));
      KEL_TRACE(Logfile::ENG, 2, "\t\tFailed to open tid file for topic %s.\n", name);
      return nullptr;
    }
    tid.SetStanza("Static Vocabularies");
    const char* file = tid.File("text");
    if (file == nullptr) return nullptr;
    vid_path = file;
    if (vid->open(vid_path.c_str(), kStanzaReadOnly) != 0) {
      tid.close();
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(vid_path.c_str()));
      KEL_TRACE(Logfile::ENG, 2, "\t\tFailed to open vid file for topic %s.\n", name);
      return nullptr;
    }
    tid.close();
  }

  // Derived once per topic and base version; the derived vid is consulted
  // before the topic's own for the tree and the word map.
  const char* rw = sysvget(SPCH_RW);
  const std::string derived = std::string(Text(rw)) + "/topics/" + name + "/" + base_version + ".vid";
  const bool version_usable = userdata::IsValidId(base_version);
  if (!version_usable || rw == nullptr || rw[0] == '\0') {
    KEL_TRACE(Logfile::ENG, 2, "\t\tFailed to apply topic %s to base %s.\n", name, base_version);
    return nullptr;
  }
  if (::access(derived.c_str(), R_OK) != 0 || vid->open(derived.c_str(), kStanzaReadOnly) != 0) {
    if (applyTopic(base, name, derived.c_str(), *vid) != 0) {
      KEL_TRACE(Logfile::ENG, 2, "\t\tFailed to apply topic %s to base %s.\n", name, base_version);
      return nullptr;
    }
    KEL_TRACE(Logfile::ENG, 2, "\nNow load newly created topic ...\n");
    if (vid->open(derived.c_str(), kStanzaReadOnly) != 0) {
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(derived.c_str()));
      return nullptr;
    }
  }
  KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "", derived.c_str());
  vid->SetStanza("Vocabulary");

  auto* v = new DC_Vocab("text", DC_Vocab::kTopic | DC_Vocab::kPermanent);
  v->SetOwnerVocab(base);
  const int number = Vocab_List.Add(v, 0);
  if (number < 0) {
    delete v;
    return nullptr;
  }
  const char* version = nullptr;
  if (vid->Parameter("Vocabulary-Name", version, nullptr) != 0 || version == nullptr) {
    Vocab_List.Drop(number);
    return nullptr;
  }
  const std::string version_copy(version);
  BsfCloud* cloud = session->getBaseformCloud();
  const int added = cloud != nullptr ? cloud->Add_Pool(vid_path.c_str(), 0) : -1;
  const auto pool = static_cast<short>(added);
  if (pool < 0) {
    Vocab_List.Drop(number);
    return nullptr;
  }
  // From here the vocabulary owns the resolver whose buffers its tables use.
  Resolve* keeper = vid.release();
  const int rc = v->DefineStatic(keeper, nullptr, pool, 1);
  if (rc != 0) {
    // A failure before the tables were taken leaves the pool to us.
    if (v->PoolBits() == 0 && cloud != nullptr) cloud->Remove_Pool(pool);
    Vocab_List.Drop(number);
    return nullptr;
  }
  v->Set_Version(version_copy.c_str());
  KEL_TRACE(Logfile::ENG, 2, "    %-24s (%d) %s\n", "Loaded topic pool", pool, vid_path.c_str());
  keeper->close();
  return v;
}

int TopicClass::applyTopic(DC_Vocab* base, const char* name, const char* derivedPath, Resolve& topicVid) {
  static constexpr char kRoutine[] = "TopicClass::applyTopic";
  auto scratch = std::make_unique<DC_Vocab>("apply topic", DC_Vocab::kLoadOnly);
  Resolve fresh("new vid", 2, 0);
  KEL_TRACE(Logfile::ENG, 2, "\nConstructing files for topic %s against base %s\n", Text(name),
            Text(base != nullptr ? base->Get_Version() : nullptr));
  if (base == nullptr || name == nullptr || derivedPath == nullptr) return -1;

  const std::string topics = std::string(Text(sysvget(SPCH_RW))) + "/topics";
  if (!MakeDirectory(topics) || !MakeDirectory(topics + "/" + name)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s\n", "TopicClass::applyTopic: Error!", "Cannot make directory for",
              Text(name));
    return -1;
  }
  if (fresh.open(derivedPath, kStanzaReadWrite | kStanzaCreate) != 0) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(derivedPath));
    return -1;
  }
  // The topic's ids are checked against its own pool once that is loaded
  // for the derivation, not against the session's pools.
  const int rc = scratch->DefineStatic(&topicVid, nullptr, -1, 1);
  // The load-only copy never owns the caller's resolver.
  scratch->Drop_Resolver();
  if (rc != 0) {
    fresh.close();
    ::unlink(derivedPath);
    return -1;
  }
  if (scratch->applyTopic(base, topicVid.FileName(), fresh) != 0) {
    fresh.close();
    ::unlink(derivedPath);
    return -1;
  }
  fresh.close();
  return 0;
}
