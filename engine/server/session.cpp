#include "server/session.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "foundation/logfile.h"

#if defined(KEL_POISON_CURRENT) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define KEL_HAVE_SANITIZER_STACK 1
#endif
#endif
#ifndef KEL_HAVE_SANITIZER_STACK
#define KEL_HAVE_SANITIZER_STACK 0
#endif

namespace {
DC_Vocab_List* g_vocab_list = nullptr;
}  // namespace

DC_Vocab_List* Session::getVocabList() { return g_vocab_list; }

DC_Vocab_List* Session::setVocabList(DC_Vocab_List* p) {
  DC_Vocab_List* previous = g_vocab_list;
  g_vocab_list = p;
  return previous;
}

Session::Session()
    : zv_v_tolower_C_(getzv_tolower_C()),
      zv_v_tolower_850_(getzv_tolower_850()),
      zv_v_tolower_1252_(getzv_tolower_1252()) {}

Session::~Session() {
  // Held past its end only by the pool's own end or a given-up request:
  // its holders hold nothing from now on.
  for (SessionHold* h : holds_) h->session_ = nullptr;
  holds_.clear();
}

int Session::setinit_dec(int v) {
  decoder_open_.Take(v == 0 ? this : nullptr);
  return Swap(&init_dec_, v);
}

int Session::setinit_pap(int v) {
  audio_open_.Take(v == 0 ? this : nullptr);
  return Swap(&init_pap_, v);
}

int Session::Holds(HoldKind kind) const {
  int n = 0;
  for (const SessionHold* h : holds_) n += h->kind() == kind ? 1 : 0;
  return n;
}

SessionHold::SessionHold(SessionHold&& other) noexcept : kind_(other.kind_) {
  Take(other.session_);
  other.Release();
}

SessionHold& SessionHold::operator=(SessionHold&& other) noexcept {
  if (this != &other) {
    kind_ = other.kind_;
    Take(other.session_);
    other.Release();
  }
  return *this;
}

void SessionHold::Take(const Session* session) {
  if (session == session_) return;
  if (session_ != nullptr) std::erase(session_->holds_, this);
  session_ = const_cast<Session*>(session);
  if (session_ != nullptr) session_->holds_.push_back(this);
}

int Session::Define_Session(int kind, const char* language, const char* user, const char* enrollid,
                            const char* task, const char* topics, const char* alphabet,
                            const char* userpath, const char* taskpath, const char* sessionpath,
                            const char* audiosource) {
  Morvind::Sequence(Trace, 2, "Session Define_Session");
  // All or nothing: every text must fit before the pool is rewound.
  if (int rc = Check_Definition(language, user, enrollid, task, topics, alphabet, userpath,
                                taskpath, sessionpath, audiosource))
    return rc;
  const char* args[] = {language, user,     enrollid, task,        topics,
                        alphabet, userpath, taskpath, sessionpath, audiosource};

  // Texts of the previous definition may be passed back in; they would be
  // overwritten by the rewind, so those are copied out first.
  std::optional<std::string> saved[std::size(args)];
  for (std::size_t i = 0; i < std::size(args); ++i)
    if (args[i] && pool_.Contains(args[i])) {
      saved[i].emplace(args[i]);
      args[i] = saved[i]->c_str();
    }
  language = args[0];
  user = args[1];
  enrollid = args[2];
  task = args[3];
  topics = args[4];
  alphabet = args[5];
  userpath = args[6];
  taskpath = args[7];
  sessionpath = args[8];
  audiosource = args[9];

  pool_.Reset();
  for (const char** f :
       {&user_id_, &enroll_id_, &task_id_, &topics_, &script_id_, &language_, &client_language_,
        &alphabet_, &user_path_, &task_path_, &session_path_, &bsf_directory_, &cep_directory_,
        &tag_directory_, &session_prefix_, &audio_source_, &lang_alpha_, &acoustic_id_})
    *f = nullptr;
  is_enrollment_ = kind;

  Set(&language_, language);
  Set(&user_id_, user);
  Set(&enroll_id_, enrollid);
  session_prefix_ = enroll_id_;
  Set(&task_id_, task);
  Set(&topics_, topics);
  Set(&alphabet_, alphabet);
  Set(&user_path_, userpath);
  Set(&task_path_, taskpath);
  Set(&session_path_, sessionpath);
  Set(&audio_source_, audiosource);
  if (alphabet_) lang_alpha_ = pool_.Store(language_ ? language_ : "", alphabet_);
  return 0;
}

int Session::Check_Definition(const char* language, const char* user, const char* enrollid,
                              const char* task, const char* topics, const char* alphabet,
                              const char* userpath, const char* taskpath, const char* sessionpath,
                              const char* audiosource) {
  for (const char* a : {language, user, enrollid, task, topics, alphabet, userpath, taskpath,
                        sessionpath, audiosource})
    if (a && !SessionStringPool::Fits(std::strlen(a))) return TQ_RC_BAD_VALUE;
  // LangAlpha joins two of them.
  if (alphabet &&
      !SessionStringPool::Fits((language ? std::strlen(language) : 0) + std::strlen(alphabet)))
    return TQ_RC_BAD_VALUE;
  return 0;
}

void Session::Define_Utterance(int n) {
  for (int32_t i = 0; i < utterances_.size(); ++i)
    if (utterances_[i] == n) return;
  if (utterances_.capacity() == 0) utterances_.resize(kUtteranceFirstCapacity);
  // A full list first drops its discarded entries, so that a long session
  // that discards what it heard keeps a list as long as what it still holds.
  if (utterances_.size() == utterances_.capacity()) {
    int32_t kept = 0;
    for (int32_t i = 0; i < utterances_.size(); ++i)
      if (utterances_[i] != -1) utterances_[kept++] = utterances_[i];
    while (utterances_.size() > kept) utterances_.remove(utterances_.size() - 1);
  }
  utterances_.append(n);
}

int Session::Find_NextUtterance(int& index) const {
  ++index;
  while (index < utterances_.size() && utterances_[index] == -1) ++index;
  return index < utterances_.size() ? utterances_[index] : -1;
}

void Session::DiscardThisUtterance(int n) {
  for (int32_t i = 0; i < utterances_.size(); ++i)
    if (utterances_[i] == n) {
      utterances_[i] = -1;
      return;
    }
}

void Session::DiscardUtterance(int index) {
  if (index >= 0 && index < utterances_.size()) utterances_[index] = -1;
}

void Session::ResetUtterances() { utterances_.clear(); }

int Session::loadProtData(int deferred, const char* path) {
  return ActiveSessionDecoder().LoadProtData(*this, deferred, path);
}

void Session::unloadProtData(int deferred) {
  ActiveSessionDecoder().UnloadProtData(*this, deferred);
}

const char* Session::replyLanguage() const {
  if (client_language_ && client_language_[0] != '\0') return client_language_;
  return language_;
}

Session* Session::getGlobalSession() { return sessionState(); }

LabelBufferHead* Session::setlabelBuf(LabelBufferHead* p) {
  LabelBufferHead* prev = label_buf_;
  label_buf_ = p;
  if (p) p->session = this;
  return prev;
}

namespace {

bool g_outside_request = false;
uint64_t g_outside_reads = 0;

void NoteOutsideRead(const void* caller) {
  ++g_outside_reads;
  KEL_TRACE(Logfile::ENG, 1, "    Current session read outside a request (from %p).\n", caller);
#ifdef KEL_POISON_CURRENT
  LoggerP->Flush();
  std::fprintf(stderr, "kelmond: current session read outside a request (from %p)\n", caller);
#if KEL_HAVE_SANITIZER_STACK
  __sanitizer_print_stack_trace();
#endif
  std::abort();
#endif
}

}  // namespace

Session* sessionState() {
  SessionContext* current = SessionContext::Current();
  if (current == nullptr && g_outside_request) NoteOutsideRead(__builtin_return_address(0));
  return dynamic_cast<Session*>(current);
}

namespace {

// An exit from inside a turn (a caught signal) runs the destructors of
// statics, which serve nobody: they are no reader outside a request.
void EndOfProcess() { g_outside_request = false; }

}  // namespace

OutsideRequests::OutsideRequests()
    : previous_(setSessionState(nullptr)), outside_before_(g_outside_request) {
  // Registered once the statics are made, so it runs before their destructors.
  static const bool registered = std::atexit(EndOfProcess) == 0;
  (void)registered;
  g_outside_request = true;
}

OutsideRequests::~OutsideRequests() {
  g_outside_request = outside_before_;
  setSessionState(previous_);
}

RequestScope::RequestScope(Session* session)
    : previous_(setSessionState(session)), outside_before_(g_outside_request) {
  g_outside_request = false;
}

RequestScope::~RequestScope() {
  g_outside_request = outside_before_;
  setSessionState(previous_);
}

uint64_t Outside_Request_Reads() { return g_outside_reads; }

bool Outside_Reads_Abort() {
#ifdef KEL_POISON_CURRENT
  return true;
#else
  return false;
#endif
}

Session* setSessionState(Session* session) {
  return dynamic_cast<Session*>(SessionContext::SetCurrent(session));
}
