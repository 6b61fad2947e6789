#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "foundation/session_context.h"
#include "protocol/return_codes.h"
#include "server/session_hold.h"
#include "server/session_hooks.h"
#include "server/string_pool.h"

// Per-session objects of other subsystems; a session only points at them.
class Acadwo;
class Aud_Conv;
class BSI_Direct;
class BsfCloud;
class BsfTrans;
class CprCep;
class DC_Vocab_List;
class FM_Class;
class PAP_Out;
class RankData;
class Resolve;
class Script;
class TopicClass;
class Trainer;
class detailedMatch;
struct pcm_parms;

// The acoustic data loaded for a session. Filled and emptied by the decoder
// (Session::loadProtData, Session::unloadProtData); the session only holds it.
struct ProtDataRecord {
  std::string ProtAcousticId;       // empty: none
  std::string ProtId;               // acoustic id followed by the sampling rate
  const char* LabelerId = nullptr;  // not owned
  int32_t ProtUsers = 0;
  BsfTrans* ProtBsfTrans = nullptr;
  ::RankData* RankData = nullptr;
  ::Resolve* Resolve = nullptr;
  SessionRecoParms* RecoParms = nullptr;
  FM_Class* FM = nullptr;
  detailedMatch* DM = nullptr;
};

// Everything the engine keeps about one client session. Sessions are made
// by the session pool (one per task, user and enrollment id) or by main,
// and re-defined by each initialisation request for the same three ids.
//
// Text fields are copies in the session's string pool: a returned text is
// valid until the next Define_Session of the session. A session never owns
// the objects it points to; their creators free them.
//
// The statics inherited from SessionContext (getLogId, setLogId,
// get_codepage, set_codepage, getDBCS_Limits, setDBCS_Limits,
// getzv_tolower_, setzv_tolower_) act on the current session, or on the
// process-wide values when none is current.
class Session : public SessionContext, public Morvind {
 public:
  static constexpr std::size_t kNameBufSize = 512;
  static constexpr int32_t kUtteranceStep = 100;
  static constexpr int32_t kUtteranceFirstCapacity = 50;
  // The highest utterance number: a tag word holds it in 16 bits.
  static constexpr int32_t kLastUtterance = 0xffff;

  Session();
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Rewinds the string pool, clears every text field, sets the kind and
  // stores a copy of each text argument that is not null (enrollid also as
  // the session prefix; language followed by alphabet as LangAlpha when an
  // alphabet is given). Everything else keeps its value. 0, or
  // TQ_RC_BAD_VALUE (111), with the session left as it was, when a text (or
  // LangAlpha) is longer than the pool holds (SessionStringPool::kMaxText).
  int Define_Session(int kind, const char* language, const char* user, const char* enrollid,
                     const char* task, const char* topics, const char* alphabet,
                     const char* userpath, const char* taskpath, const char* sessionpath,
                     const char* audiosource);
  // What Define_Session would answer for these texts, without defining
  // anything: 0 or TQ_RC_BAD_VALUE.
  static int Check_Definition(const char* language, const char* user, const char* enrollid,
                              const char* task, const char* topics, const char* alphabet,
                              const char* userpath, const char* taskpath, const char* sessionpath,
                              const char* audiosource);

  // Utterance list: numbers in order of definition; discarded entries
  // hold -1 until the list is full, when the next definition drops them.
  void Define_Utterance(int n);
  // Moves index to the next live entry and returns its number, or -1 (index
  // at the count) when none is left. A walk starts with index -1.
  int Find_NextUtterance(int& index) const;
  void DiscardThisUtterance(int n);
  // Ignored for an index outside the list.
  void DiscardUtterance(int index);
  void ResetUtterances();
  const growable_array<int32_t>& utterances() const { return utterances_; }

  // The session's own numbering, so that no other session's start or
  // recording renumbers it. A recognizer and an enrollment joined in one
  // session number apart: recognitions count up (the last number given or
  // set, and whether the next recognition microphone-on keeps it), an
  // enrollment reads the script sentence its client set. A recognizer's
  // fresh start clears the count; every enrollment start clears the
  // sentence and the last completed. Sessions that write into one
  // directory take their recognition numbers from one count
  // (server/session_dir_users.h): taken orders when utterance was given.
  struct Turn {
    int32_t utterance = 0;
    bool keep = false;
    int32_t sentence = 0;
    int32_t last_completed = 0;  // the enrollment's last sentence completed
    uint64_t taken = 0;          // 0: no number taken since the count began
  };
  Turn& turn() { return turn_; }
  const Turn& turn() const { return turn_; }

  // Whose switch of input file the session's audio reads: that client's
  // serial (server/clients.h), 0 for the input the audio opened with. That
  // input is kept as a setting text at the first switch, so that the
  // recording of a client that switched nothing goes back to it.
  struct InputSwitch {
    uint64_t by = 0;
    std::string opened_with;
  };
  InputSwitch& input_switch() { return input_switch_; }

  // Data file names (data_names.cpp). Each is built into the session's name
  // buffer and stays valid until the next naming call on this session. Null
  // when the name cannot be formed: a missing directory or id, an id that
  // is not a valid path component, or a name longer than 511 bytes.
  //
  // Recognition data file of a type ("pcm", "fes", ...) and utterance.
  const char* Recognition(const char* type, int utterance);
  // Enrollment data file; null for a type it does not name.
  const char* Enrollment(const char* type, int utterance);
  // <UserPath>/<id>.<type> with the language as id for "adw" and "adp", else
  // the enrollment id. With fd, opened read-only (the caller closes it) and,
  // with size, its size; null when it cannot be opened or sized. label, when
  // given, traces the name.
  const char* Find(const char* type, const char* label, int* fd, int* size);
  // UserPath (traced under label when both are set).
  const char* Path(const char* label);

  // Acoustic data (through the decoder, session_hooks.h).
  int loadProtData(int deferred, const char* path);
  void unloadProtData(int deferred);
  // Speaker initialisations of the decoder so far (it counts them).
  void countSpeakerInitialize() { ++speaker_count_; }
  void countSpeakerClose() { --speaker_count_; }
  int getSpeakerCount() const { return speaker_count_; }

  // Language of replies: the client's language when set and not empty, else
  // the session's.
  const char* replyLanguage() const override;

  static Session* getGlobalSession();
  // Always -1.
  static int getSessionId() { return -1; }

  int isEnrollment() const { return is_enrollment_; }
  int getSessionDir() const { return session_dir_; }
  void setSessionDir(int n) { session_dir_ = n; }

  // Setters store a pool copy; a null argument leaves the field unchanged.
  // 0, or TQ_RC_BAD_VALUE (111), with the field unchanged, for a text longer
  // than SessionStringPool::kMaxText.
  const char* getUserId() const { return user_id_; }
  int setUserId(const char* t) { return Set(&user_id_, t); }
  const char* getEnrollId() const { return enroll_id_; }
  int setEnrollId(const char* t) { return Set(&enroll_id_, t); }
  const char* getTaskId() const { return task_id_; }
  int setTaskId(const char* t) { return Set(&task_id_, t); }
  const char* getTopics() const { return topics_; }
  int setTopics(const char* t) { return Set(&topics_, t); }
  const char* getScriptId() const { return script_id_; }
  int setScriptId(const char* t) { return Set(&script_id_, t); }
  const char* getClientLanguage() const { return client_language_; }
  int setClientLanguage(const char* t) { return Set(&client_language_, t); }
  const char* getSessionPath() const { return session_path_; }
  int setSessionPath(const char* t) { return Set(&session_path_, t); }
  const char* getBsfDirectory() const { return bsf_directory_; }
  int setBsfDirectory(const char* t) { return Set(&bsf_directory_, t); }
  const char* getCepDirectory() const { return cep_directory_; }
  int setCepDirectory(const char* t) { return Set(&cep_directory_, t); }
  const char* getTagDirectory() const { return tag_directory_; }
  int setTagDirectory(const char* t) { return Set(&tag_directory_, t); }
  const char* getAcousticId() const { return acoustic_id_; }
  int setAcousticId(const char* t) { return Set(&acoustic_id_, t); }

  // Set by Define_Session only.
  const char* getLanguage() const { return language_; }
  const char* getAlphabet() const { return alphabet_; }
  const char* getUserPath() const { return user_path_; }
  const char* getTaskPath() const { return task_path_; }
  const char* getSessionPrefix() const { return session_prefix_; }
  const char* getAudioSource() const { return audio_source_; }
  const char* getLangAlpha() const { return lang_alpha_; }

  int getScriptLength() const { return script_length_; }
  void setScriptLength(int n) { script_length_ = n; }

  // Object pointers; each setter returns the previous pointer.
  BsfCloud* getBaseformCloud() const { return baseform_cloud_; }
  BsfCloud* setBaseformCloud(BsfCloud* p) { return Swap(&baseform_cloud_, p); }
  // The engine's one vocabulary table, shared by every session; set by
  // the table itself.
  static DC_Vocab_List* getVocabList();
  static DC_Vocab_List* setVocabList(DC_Vocab_List* p);
  TopicClass* getTopicClass() const { return topic_class_; }
  TopicClass* setTopicClass(TopicClass* p) { return Swap(&topic_class_, p); }
  growable_array<char*>* getExcludePhrases() const { return exclude_phrases_; }
  growable_array<char*>* setExcludePhrases(growable_array<char*>* p) {
    return Swap(&exclude_phrases_, p);
  }
  BSI_Direct* getBSI_Dir() const { return bsi_dir_; }
  BSI_Direct* setBSI_Dir(BSI_Direct* p) { return Swap(&bsi_dir_, p); }
  LabelSource* getLabel_Source() const { return label_source_; }
  LabelSource* setLabel_Source(LabelSource* p) { return Swap(&label_source_, p); }
  Trainer* getTrainer() const { return trainer_; }
  Trainer* setTrainer(Trainer* p) { return Swap(&trainer_, p); }
  SessionKnob* getKnob() const { return knob_; }
  SessionKnob* setKnob(SessionKnob* p) { return Swap(&knob_, p); }
  Script* getScript() const { return script_; }
  Script* setScript(Script* p) { return Swap(&script_, p); }
  Acadwo* getAcadwo() const { return acadwo_; }
  Acadwo* setAcadwo(Acadwo* p) { return Swap(&acadwo_, p); }
  CprCep* getCprCep() const { return cpr_cep_; }
  CprCep* setCprCep(CprCep* p) { return Swap(&cpr_cep_, p); }
  PAP_Out* getPAP_Out() const { return pap_out_; }
  PAP_Out* setPAP_Out(PAP_Out* p) { return Swap(&pap_out_, p); }
  Aud_Conv* getCompress() const { return compress_; }
  Aud_Conv* setCompress(Aud_Conv* p) { return Swap(&compress_, p); }
  pcm_parms* getPCMParms() const { return pcm_parms_; }
  pcm_parms* setPCMParms(pcm_parms* p) { return Swap(&pcm_parms_, p); }
  LabelBufferHead* getlabelBuf() const { return label_buf_; }
  // Also records this session as the owner of a buffer that is not null.
  LabelBufferHead* setlabelBuf(LabelBufferHead* p);

  ProtDataRecord& getProtData() { return prot_data_; }
  ::Resolve* getResolve() const { return prot_data_.Resolve; }
  ::Resolve* setResolve(::Resolve* p) { return Swap(&prot_data_.Resolve, p); }
  ::RankData* getRankData() const { return prot_data_.RankData; }
  ::RankData* setRankData(::RankData* p) { return Swap(&prot_data_.RankData, p); }
  FM_Class* getFM() const { return prot_data_.FM; }
  FM_Class* setFM(FM_Class* p) { return Swap(&prot_data_.FM, p); }
  detailedMatch* getDM() const { return prot_data_.DM; }
  detailedMatch* setDM(detailedMatch* p) { return Swap(&prot_data_.DM, p); }
  // Null when none is loaded.
  const char* getProtId() const {
    return prot_data_.ProtId.empty() ? nullptr : prot_data_.ProtId.c_str();
  }
  SessionRecoParms* getRecoParms() const { return prot_data_.RecoParms; }
  void setLabelerId(const char* id) { prot_data_.LabelerId = id; }

  int16_t getSamplingRate() const { return sampling_rate_; }
  void setSamplingRate(int16_t rate) { sampling_rate_ = rate; }

  // Settings; each setter returns the previous value.
  int getsilvoc() const { return silvoc_; }
  int setsilvoc(int v) { return Swap(&silvoc_, v); }
  int getattn_vocab() const { return attn_vocab_; }
  int setattn_vocab(int v) { return Swap(&attn_vocab_, v); }
  int getattn_optional() const { return attn_optional_; }
  int setattn_optional(int v) { return Swap(&attn_optional_, v); }
  int getfail_grammar_if_missing_baseforms() const { return fail_grammar_; }
  int setfail_grammar_if_missing_baseforms(int v) { return Swap(&fail_grammar_, v); }
  // What the recording under way saves (an enrollment's own set at its
  // microphone-on), and what recognizer clients asked to save, which each
  // recognition microphone-on starts from.
  int getsave_audio() const { return save_audio_; }
  int setsave_audio(int v) { return Swap(&save_audio_, v); }
  int getasked_save_audio() const { return asked_save_audio_; }
  void setasked_save_audio(int v) { asked_save_audio_ = v; }
  int getenroll_type() const { return enroll_type_; }
  int setenroll_type(int v) { return Swap(&enroll_type_, v); }
  // An open decoder (init_dec 0) or audio session (init_pap 0) holds the
  // session.
  int getinit_dec() const { return init_dec_; }
  int setinit_dec(int v);
  int getinit_pap() const { return init_pap_; }
  int setinit_pap(int v);
  double getmsecs_per_frame() const { return msecs_per_frame_; }
  double setmsecs_per_frame(double v) { return Swap(&msecs_per_frame_, v); }

  int getNewCall() const { return new_call_; }
  void setNewCall(int v) { new_call_ = v; }

  const unsigned char* getzv_v_tolower_C() const { return zv_v_tolower_C_; }
  const unsigned char* getzv_v_tolower_850() const { return zv_v_tolower_850_; }
  const unsigned char* getzv_v_tolower_1252() const { return zv_v_tolower_1252_; }

  const SessionStringPool& stringPool() const { return pool_; }

  // Holds on the session (session_hold.h): any at all, and those of a kind.
  bool Held() const { return !holds_.empty(); }
  int Holds(HoldKind kind) const;

 private:
  friend class SessionHold;
  template <class T>
  static T Swap(T* field, T value) {
    T prev = *field;
    *field = value;
    return prev;
  }
  int Set(const char** field, const char* text) {
    if (!text) return 0;
    // The pool only rewinds at a definition: a text set again as it is
    // (each start of a session already defined) takes no more room.
    if (*field != nullptr && std::strcmp(*field, text) == 0) return 0;
    const char* copy = pool_.Store(text);
    if (!copy) return TQ_RC_BAD_VALUE;
    *field = copy;
    return 0;
  }
  // Formats into the name buffer; null when it does not fit.
  const char* Name(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // The name of a data file kept beside a traced run, or the plain
  // <SessionPath>/<utterance>.<type>.
  const char* LogDirectoryName(const char* type, int utterance);

  SessionStringPool pool_;
  int is_enrollment_ = 0;
  int session_dir_ = -1;
  const char* user_id_ = nullptr;
  const char* enroll_id_ = nullptr;
  const char* task_id_ = nullptr;
  const char* topics_ = nullptr;
  const char* script_id_ = nullptr;
  const char* language_ = nullptr;
  const char* client_language_ = nullptr;
  const char* alphabet_ = nullptr;
  const char* user_path_ = nullptr;
  const char* task_path_ = nullptr;
  const char* session_path_ = nullptr;
  const char* bsf_directory_ = nullptr;
  const char* cep_directory_ = nullptr;
  const char* tag_directory_ = nullptr;
  const char* session_prefix_ = nullptr;
  const char* audio_source_ = nullptr;
  const char* lang_alpha_ = nullptr;
  const char* acoustic_id_ = nullptr;
  int script_length_ = 0;
  const unsigned char* zv_v_tolower_C_;
  const unsigned char* zv_v_tolower_850_;
  const unsigned char* zv_v_tolower_1252_;
  ProtDataRecord prot_data_;
  InputSwitch input_switch_;
  int16_t sampling_rate_ = 0;
  int silvoc_ = -1;
  int attn_vocab_ = -1;
  int attn_optional_ = 1;
  int fail_grammar_ = -1;
  int save_audio_ = 0;
  int asked_save_audio_ = 0;
  int enroll_type_ = 0;
  int init_dec_ = 1;
  int init_pap_ = 1;
  double msecs_per_frame_ = 0.0;
  BsfCloud* baseform_cloud_ = nullptr;
  TopicClass* topic_class_ = nullptr;
  LabelBufferHead* label_buf_ = nullptr;
  BSI_Direct* bsi_dir_ = nullptr;
  LabelSource* label_source_ = nullptr;
  Trainer* trainer_ = nullptr;
  SessionKnob* knob_ = nullptr;
  Script* script_ = nullptr;
  Acadwo* acadwo_ = nullptr;
  CprCep* cpr_cep_ = nullptr;
  PAP_Out* pap_out_ = nullptr;
  Aud_Conv* compress_ = nullptr;
  pcm_parms* pcm_parms_ = nullptr;
  growable_array<char*>* exclude_phrases_ = nullptr;
  growable_array<int32_t> utterances_{0, kUtteranceStep};
  Turn turn_;
  int new_call_ = 1;
  char name_buf_[kNameBufSize];
  int speaker_count_ = 0;
  // Every hold on this session; a holder adds and removes its own.
  mutable std::vector<SessionHold*> holds_;
  SessionHold decoder_open_{HoldKind::Decoder};
  SessionHold audio_open_{HoldKind::Audio};
};

// The current session, or null. The current session is the current
// SessionContext; a context that is not a Session does not count.
Session* sessionState();
// Makes session current (null: none); returns the previous current session.
Session* setSessionState(Session* session);

// "Current" lives only inside a request. The loop's turns run outside any
// request (OutsideRequests) with no session current; a request makes its
// sender's session current for itself (RequestScope) and puts back what was
// there. A read of the current session outside a request, with no work
// scope having named one, would act for whichever client was served last:
// it finds none, is counted, and a build with KEL_POISON_CURRENT stops the
// process so that tests catch the reader.
class OutsideRequests {
 public:
  OutsideRequests();
  ~OutsideRequests();
  OutsideRequests(const OutsideRequests&) = delete;
  OutsideRequests& operator=(const OutsideRequests&) = delete;

 private:
  Session* previous_;
  bool outside_before_;
};

class RequestScope {
 public:
  // session: the sender's own session, or null for none.
  explicit RequestScope(Session* session);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  Session* previous_;
  bool outside_before_;
};

// Reads of the current session made outside every request since the start.
uint64_t Outside_Request_Reads();
// True in a build that stops the process at such a read.
bool Outside_Reads_Abort();

// Makes a session current for a scope and restores the one before.
class CurrentSession {
 public:
  explicit CurrentSession(Session* session) : previous_(setSessionState(session)) {}
  ~CurrentSession() { setSessionState(previous_); }
  CurrentSession(const CurrentSession&) = delete;
  CurrentSession& operator=(const CurrentSession&) = delete;

 private:
  Session* previous_;
};
