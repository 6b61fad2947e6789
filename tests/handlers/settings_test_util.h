/*
 * Replaces the engine parts behind the settings handlers with objects that note calls as text and
 * give answers a test set beforehand in their public fields. A test installs a FakeSettingsBackEnd
 * through InstalledSettingsBackEnd and gets a session with a scripted front end and trainer from
 * PooledSession. It then builds a request with SetBinaryRequest or QueryBinaryRequest and takes
 * the reply apart with ReadBinaryReply. The installed back end and the pooled session are shared
 * state, so both wrappers undo their changes when they go out of scope.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend/knob.h"
#include "frontend/sig_pro.h"
#include "frontend/trainer.h"
#include "handler_test_util.h"
#include "handlers/settings_back_end.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "server/session.h"
#include "server/session_pool.h"

// Helpers of the settings and binary-item tests: a recording decoder and
// audio back end, a scripted front end and trainer, and requests.
namespace settings_test {

// The length decides, not a NUL, so binary data with zero bytes is kept whole. Null gives an empty
// string whatever n says.
inline std::string Bytes(const void* data, std::size_t n) {
  return data ? std::string(static_cast<const char*>(data), n) : std::string();
}

// The decoder, grammar host and audio driver as the settings see them:
// every call noted as a text, answers scripted.
class FakeSettingsBackEnd : public SettingsBackEnd {
 public:
  // The call is noted even when it is scripted to fail, but the value is stored only on success,
  // so a refused set leaves the earlier answer of Decoder_Query in place.
  int Decoder_Set(int id, int value) override {
    Note("dc set " + std::to_string(id) + " " + std::to_string(value));
    if (decoder_set_rc == 0) decoder[id] = value;
    return decoder_set_rc;
  }
  // An id that was never set reads as 0, and asking for it adds no entry to the map.
  int Decoder_Query(int id, int* value) override {
    Note("dc query " + std::to_string(id));
    *value = decoder.count(id) ? decoder[id] : 0;
    return 0;
  }
  void Decoder_Enable_Session(int appid, int state) override {
    Note("dc enable " + std::to_string(appid) + " " + std::to_string(state));
  }
  int Set_Nbest_Depth(int depth) override {
    Note("nbest " + std::to_string(depth));
    nbest = depth;
    return 0;
  }
  // Leaves no note, so a test that compares the whole call list must not expect one.
  int Query_Nbest_Depth(int* depth) override {
    *depth = nbest;
    return 0;
  }
  void Viterbi_Set(int id, int value) override {
    Note("viterbi " + std::to_string(id) + " " + std::to_string(value));
  }
  // Keeps no value: Audio_Query answers audio_value for each item, whatever was set here.
  int Audio_Set(int item, int value) override {
    Note("pap set " + std::to_string(item) + " " + std::to_string(value));
    return audio_set_rc;
  }
  int Audio_Query(int item, int* value) override {
    Note("pap query " + std::to_string(item));
    *value = audio_value;
    return audio_query_rc;
  }
  // A negative length is kept as an empty text in sources, while the note shows the number as
  // given: -1 yields "source -1".
  int Set_Audio_Source(int16_t length, const void* text) override {
    sources.push_back(Bytes(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    Note("source " + std::to_string(length));
    return source_rc;
  }
  // The text pointer works both ways: on entry it names the source asked for, or is null, and on
  // success it points into query_source, which must then stay unchanged while the caller reads it.
  // A scripted failure leaves both outputs as they were.
  int Query_Audio_Source(int16_t* length, void** text) override {
    const char* asked = *text ? static_cast<const char*>(*text) : "";
    Note(std::string("query source ") + asked);
    if (query_source_rc != 0) return query_source_rc;
    *length = static_cast<int16_t>(query_source.size());
    *text = query_source.data();
    return 0;
  }
  // Compares whole texts, so "dc set 5 1" does not match a noted "dc set 5 10".
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  std::vector<std::string> calls;
  std::vector<std::string> sources;  // texts given to Set_Audio_Source
  std::map<int, int> decoder;
  int decoder_set_rc = 0;
  int nbest = 0;
  int audio_set_rc = 0;
  int audio_query_rc = 0;
  int audio_value = 0;
  int source_rc = 0;
  int query_source_rc = 0;
  std::string query_source;
};

class InstalledSettingsBackEnd {
 public:
  // Does not own b, which must outlive this object. The back end found here comes back in the
  // destructor, so nested installs have to end in reverse order, as scopes do.
  explicit InstalledSettingsBackEnd(SettingsBackEnd* b) : previous_(InstallSettingsBackEnd(b)) {}
  ~InstalledSettingsBackEnd() { InstallSettingsBackEnd(previous_); }
  InstalledSettingsBackEnd(const InstalledSettingsBackEnd&) = delete;
  InstalledSettingsBackEnd& operator=(const InstalledSettingsBackEnd&) = delete;

 private:
  SettingsBackEnd* previous_;
};

// A front end whose states are scripted; every call is noted.
class ScriptedFrontEnd : public SigPro {
 public:
  // Only notes the bytes. The mnr field stays as scripted, so a later query does not return what
  // was set here.
  int Set_Mnr_Value(int16_t length, void* means) override {
    calls.push_back("set mnr " + Bytes(means, static_cast<std::size_t>(length)));
    return set_mnr_rc;
  }
  // The override lets a test report a length that disagrees with the data, for example 10 with a
  // null pointer when mnr is empty.
  int Query_Mnr_Value(int16_t* length, void** means) override {
    calls.push_back("query mnr");
    *length = mnr_length_override ? mnr_length : static_cast<int16_t>(mnr.size());
    *means = mnr.empty() ? nullptr : mnr.data();
    return 0;
  }
  int restorePitchState(int16_t length, void* state) override {
    calls.push_back("restore pitch " + Bytes(state, static_cast<std::size_t>(length)));
    return restore_pitch_rc;
  }
  int savePitchState(int16_t* length, void** state) override {
    calls.push_back("save pitch");
    if (save_pitch_rc != 0) return save_pitch_rc;
    *length = static_cast<int16_t>(pitch.size());
    *state = pitch.empty() ? nullptr : pitch.data();
    return 0;
  }
  void setMllr(int on) override { calls.push_back("mllr " + std::to_string(on)); }
  int Set_Silence_Detection(int mode) override {
    calls.push_back("silence " + std::to_string(mode));
    silence_mode = mode;
    return 0;
  }
  void Query_Silence_Detection(int* mode) override { *mode = silence_mode; }
  int Reload_Acoustics(int16_t reload, int flags) override {
    calls.push_back("reload " + std::to_string(reload) + " " + std::to_string(flags));
    return reload_rc;
  }

  std::vector<std::string> calls;
  std::string mnr;
  bool mnr_length_override = false;
  int16_t mnr_length = 0;
  std::string pitch;
  int set_mnr_rc = 0;
  int restore_pitch_rc = 0;
  int save_pitch_rc = 0;
  int silence_mode = 0;
  int reload_rc = 0;
};

// A trainer holding one state blob (or none) and taking one back.
class ScriptedTrainer : public Trainer {
 public:
  // No blob and an empty blob differ: without has_blob the answer is kNoState and the outputs stay
  // untouched, while an empty blob succeeds with size 0.
  int saveState(int32_t* size, const uint8_t** data) override {
    if (!has_blob) return kNoState;
    *size = blob_size_override ? blob_size : static_cast<int32_t>(blob.size());
    *data = reinterpret_cast<const uint8_t*>(blob.data());
    return 0;
  }
  int restoreState(int32_t size, const uint8_t* data) override {
    restored.push_back(Bytes(data, static_cast<std::size_t>(size)));
    return restore_rc;
  }
  bool has_blob = false;
  std::string blob;
  bool blob_size_override = false;
  int32_t blob_size = 0;
  std::vector<std::string> restored;
  int restore_rc = 0;
};

// A pooled session of its own language with a scripted front end and
// trainer. The pool keeps its sessions for the process, so the objects
// are taken out of the session again when this goes.
class PooledSession {
 public:
  PooledSession(const std::string& language, const std::string& name)
      : session_(sessionPile.getSession("settings-test", name.c_str(), name.c_str())) {
    session_->Define_Session(0, language.c_str(), name.c_str(), name.c_str(), "settings-test",
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The session gets plain pointers to members of this object, which is why the destructor takes
    // them out and copying is forbidden.
    session_->setLabel_Source(&front_end);
    session_->setTrainer(&trainer);
  }
  ~PooledSession() {
    session_->setLabel_Source(nullptr);
    session_->setTrainer(nullptr);
    // Keeps a language of its own, so later look-ups of "no language"
    // never land here.
    session_->Define_Session(0, "settings-retired", nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
  }
  PooledSession(const PooledSession&) = delete;
  PooledSession& operator=(const PooledSession&) = delete;

  Session* get() const { return session_; }

  ScriptedFrontEnd front_end;
  ScriptedTrainer trainer;

 private:
  Session* session_;
};

// A TQ_SET_BINARY request with its data copied into the data area.
inline handler_test::Request SetBinaryRequest(int appid, int16_t synch, int16_t item,
                                              const std::string& data) {
  // Sized from the data with 64 bytes to spare, because spch_copy_mem below puts the data into the
  // message itself.
  handler_test::Request q(TQ_SET_BINARY, appid, synch, data.size() + 64);
  _SPCH_MSG* m = q.get();
  uint32_t fill = 0;
  m->SetI16(tq_binary_msg::kItem, item);
  m->SetI16(tq_binary_msg::kLength, static_cast<int16_t>(data.size()));
  // The field holds the 32-bit value spch_copy_mem returns for the copied data, not a pointer to
  // the caller's string.
  m->SetU32(tq_binary_msg::kValue, spch_copy_mem(m, data.size(), data.data(), &fill));
  return q;
}

inline handler_test::Request QueryBinaryRequest(int appid, int16_t synch, int16_t item) {
  handler_test::Request q(TQ_QUERY_BINARY, appid, synch);
  q.I16(tq_binary_msg::kItem, item);
  return q;
}

// A binary reply's code, item and data.
struct BinaryAnswer {
  // The -1 defaults stay when there is no reply, which keeps that case apart from a reply with
  // code 0.
  int rc = -1;
  int item = -1;
  std::string data;
};
inline BinaryAnswer ReadBinaryReply(const _SPCH_MSG* reply) {
  BinaryAnswer a;
  if (!reply) return a;
  a.rc = reply->rc();
  int length = 0;
  const void* value = nullptr;
  // Data stays empty both when the value cannot be read and when its length is 0, so a test that
  // must tell these apart needs rc or item as well.
  if (TqGetBinaryItemValue(reply, &a.item, &length, &value) == 0 && length > 0)
    a.data = Bytes(value, static_cast<std::size_t>(length));
  return a;
}

}  // namespace settings_test
