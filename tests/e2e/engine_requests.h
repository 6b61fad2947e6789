#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

// Requests a session test sends through the client library, field by
// field, and what it reads back.
namespace engine_requests {

inline tq_request_field Text(uint32_t at, const char* text) { return {at, kTqFieldText, 0, text}; }
inline tq_request_field I32(uint32_t at, int32_t value) { return {at, kTqFieldI32, value, nullptr}; }
inline tq_request_field I16(uint32_t at, int32_t value) { return {at, kTqFieldI16, value, nullptr}; }

// Sends a request on client and waits for its reply: the reply (the
// connection's until its next reply), or null with a failure.
inline const _SPCH_MSG* Request(LibraryClient* client, int32_t type,
                                std::initializer_list<tq_request_field> fields = {}) {
  _SPCH_MSG* reply = nullptr;
  const int rc = spch_request(client->record(), type, fields.size() ? fields.begin() : nullptr,
                              static_cast<int>(fields.size()), LibraryClient::kReplySeconds, &reply);
  EXPECT_EQ(rc, kTqClientOk) << spch_message_name(type);
  return reply;
}

// Request, checking that the reply has the type expected.
inline const _SPCH_MSG* Ask(LibraryClient* client, int32_t type, int32_t reply_type,
                            std::initializer_list<tq_request_field> fields = {}) {
  const _SPCH_MSG* reply = Request(client, type, fields);
  // The raw type: the library's reader folds the initialisation replies.
  const int32_t got = reply != nullptr ? static_cast<int32_t>(reply->type()) : -1;
  EXPECT_EQ(got, reply_type) << spch_message_name(type);
  return reply;
}

// Starts a recognizer on client for user, enrollment and task over audio,
// with the lock override given: the reply, or null with a failure.
inline const _SPCH_MSG* InitRecognizer(LibraryClient* client, const char* user,
                                       const char* enrollid, const char* task, const char* audio,
                                       int lock) {
  namespace init = tq_init_recognizer_msg;
  return Ask(
      client, TQ_INIT_RECOGNIZER, TQ_INIT_RECOGNIZER_REPLY,
      {Text(init::kUserId, user), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, enrollid),
       Text(init::kTask, task), Text(init::kAudioSource, audio), Text(init::kPassword, ""),
       Text(init::kLanguage, ""), I32(init::kOverrideLock, lock), I32(init::kResultMode, 0)});
}

// The utterances the client's enrollment has recorded (query-utterances);
// empty when the query fails.
inline std::vector<int32_t> RecordedUtterances(LibraryClient* client) {
  std::vector<int32_t> out;
  const _SPCH_MSG* r = Ask(client, TQ_QUERY_UTTERANCES, TQ_QUERY_UTTERANCES_REPLY);
  int n = 0;
  const int32_t* list = nullptr;
  if (r == nullptr || TqGetUtteranceList(r, &n, &list) != 0) return out;
  for (int i = 0; i < n; ++i) out.push_back(list[i]);
  return out;
}

// A reply's text by reader, or "(none)".
inline std::string ReadText(int (*reader)(const _SPCH_MSG*, const char**), const _SPCH_MSG* m) {
  const char* text = nullptr;
  if (m == nullptr || reader(m, &text) != 0 || text == nullptr) return "(none)";
  return text;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file the engine removes in its own time (a lock at a session's end):
// true once path is gone, false when it is still there after wait_ms.
inline bool WaitGone(const std::string& path, int wait_ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (!Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !Exists(path);
}

// True once the engine lists no recognition or enrollment client to probe
// (a client's detach or kill is seen in the engine's own time), within
// wait_ms.
inline bool NoSessionClients(LibraryClient* probe, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (probe != nullptr && std::chrono::steady_clock::now() < until) {
    const _SPCH_MSG* r = Ask(probe, TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY);
    int count = -1;
    const char* const* apps = nullptr;
    if (r != nullptr && TqGetApplications(r, &count, &apps) == TQ_RC_OK && count == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Saves the session's speech data of flags (and the tags) into archive:
// the reply's code, -1 without a reply; the saved size in *size.
inline int SaveSpeechData(LibraryClient* c, const char* archive, int version, uint32_t flags,
                          const std::vector<uint32_t>& tags, uint32_t* size = nullptr) {
  namespace sd = tq_speech_data_msg;
  const auto n = static_cast<int32_t>(tags.size());
  const _SPCH_MSG* r = Request(c, TQ_SAVE_SPEECH_DATA,
                               {Text(sd::kArchive, archive),
                                I32(sd::kVersion, version),
                                I32(sd::kFlags, static_cast<int32_t>(flags)),
                                I32(sd::kCount, n),
                                {sd::kTags, kTqFieldI32List, n, nullptr, tags.data()}});
  if (size != nullptr) *size = r != nullptr ? r->U32(sd::kSize) : 0;
  return r != nullptr ? r->rc() : -1;
}
// Restores archive's speech data (flags 0x04 appends): the reply's code,
// -1 without a reply; the restored tags' offset in *offset.
inline int RestoreSpeechData(LibraryClient* c, const char* archive, uint32_t flags,
                             uint32_t* offset) {
  namespace sd = tq_speech_data_msg;
  const _SPCH_MSG* r = Request(c, TQ_RESTORE_SPEECH_DATA,
                               {Text(sd::kArchive, archive), I32(sd::kVersion, 1),
                                I32(sd::kFlags, static_cast<int32_t>(flags))});
  *offset = r != nullptr ? r->U32(sd::kTagOffset) : 0;
  return r != nullptr ? r->rc() : -1;
}

// Sets what the client's recordings save (TQ_SAVE_AUDIO): the reply's code,
// -1 without a reply.
inline int SaveAudio(LibraryClient& c, int32_t value) {
  const _SPCH_MSG* reply =
      Request(&c, TQ_SET, {I16(tq_item_msg::kItem, TQ_SAVE_AUDIO), I32(tq_item_msg::kValue, value)});
  return reply != nullptr ? reply->rc() : -1;
}

// Asks for a recorded utterance to be played: the reply's code, -1 without
// a reply (the playback's own statuses follow, see PlayStatuses).
inline int PlayUtterance(LibraryClient& c, int utterance) {
  const _SPCH_MSG* reply =
      Request(&c, TQ_PLAY_UTTERANCE, {I32(tq_play_utterance_msg::kUttno, utterance)});
  return reply != nullptr ? reply->rc() : -1;
}

// The statuses of the play-utterance notices until one ends the playback
// (any but 100; a failed one as its return code negated) or nothing comes
// for wait_ms.
inline std::vector<int> PlayStatuses(LibraryClient& c, int wait_ms) {
  std::vector<int> statuses;
  for (;;) {
    SpchMsgPtr m = c.Next(wait_ms);
    if (m == nullptr) break;
    if (m->type() != static_cast<uint32_t>(TQ_PLAY_UTTERANCE_STATUS)) continue;
    const int status = m->I16(tq_play_status_msg::kStatus);
    if (status != 100) {
      // A playback that failed stops with its code, given negated.
      statuses.push_back(m->rc() != 0 ? -m->rc() : status);
      break;
    }
    statuses.push_back(status);
  }
  return statuses;
}

// The demo's sentences as its audio directory holds them, with their words.
struct SpokenSentence {
  const char* wav;
  std::vector<std::string> words;
};
inline const std::vector<SpokenSentence>& DemoSentences() {
  static const std::vector<SpokenSentence> sentences = {
      {"demo_1.wav", {"bad", "cab"}},
      {"demo_2.wav", {"a", "dab"}},
      {"demo_3.wav", {"cab", "a", "bad"}},
      {"demo_4.wav", {"dab", "bad", "cab"}},
  };
  return sentences;
}

// The spellings of a result's words (a missing one as "").
inline std::vector<std::string> Spellings(int count, const _TQ_WORD* words) {
  std::vector<std::string> out;
  for (int i = 0; i < count && words != nullptr; ++i)
    out.emplace_back(words[i].spelling != nullptr ? words[i].spelling : "");
  return out;
}

// What a client heard of one recording: the firm words of the results in
// order, and whether the engine reported the utterance complete.
struct HeardUtterance {
  std::vector<std::string> words;
  bool completed = false;
  int number = -1;              // the microphone-on reply's utterance number
  int completed_number = -1;    // the completion's
  std::vector<int> tagged;      // the utterance part of each firm word's tag
};

// One recording: the microphone on, next-word after next-word until the
// utterance is completed (or nothing comes for wait_ms), the firm words of
// type's results. meanwhile, when given, runs once after the first word
// came, while the utterance goes on; at_mic_on once the microphone is on,
// before any word is asked for.
inline HeardUtterance Hear(LibraryClient& c, int32_t type, int wait_ms = 15000,
                           const std::function<void()>& meanwhile = nullptr,
                           const std::function<void()>& at_mic_on = nullptr) {
  HeardUtterance heard;
  const _SPCH_MSG* on = Request(&c, TQ_MIC_ON);
  if (on == nullptr || on->rc() != 0) {
    heard.words = {"<mic-on failed>"};
    return heard;
  }
  heard.number = on->I32(tq_mic_on_reply_msg::kUttno);
  if (at_mic_on) at_mic_on();
  bool ran = false;
  for (int asked = 0; asked < 20; ++asked) {
    const _SPCH_MSG* next = Request(&c, TQ_RECOGNIZE_NEXT_WORD);
    if (next == nullptr || next->rc() != 0) break;
    for (;;) {
      SpchMsgPtr m = c.Next(wait_ms);
      if (m == nullptr) return heard;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
        heard.completed = true;
        heard.completed_number = m->I32(tq_utterance_completed_msg::kUttno);
        return heard;
      }
      if (m->type() != static_cast<uint32_t>(type)) continue;
      int count = 0;
      const _TQ_WORD* firm = nullptr;
      if (TqGetFirmWords(m.get(), &count, &firm) == 0) {
        const std::vector<std::string> more = Spellings(count, firm);
        heard.words.insert(heard.words.end(), more.begin(), more.end());
        for (int i = 0; i < count; ++i) heard.tagged.push_back(static_cast<int>(firm[i].tag >> 16));
      }
      break;
    }
    if (meanwhile && !ran && !heard.words.empty()) {
      ran = true;
      meanwhile();
    }
  }
  return heard;
}

// The words of one recording (see Hear).
inline std::vector<std::string> SpokenWords(LibraryClient& c, int32_t type, int wait_ms = 15000) {
  return Hear(c, type, wait_ms).words;
}

// Opens the demo user's database on client and adds enrollid to it, in
// English at 22 kHz.
inline ::testing::AssertionResult AddDemoEnrollment(LibraryClient* client, const char* enrollid) {
  const _SPCH_MSG* r = Ask(client, TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
                           {Text(tq_init_database_msg::kUserId, "demo")});
  if (r == nullptr) return ::testing::AssertionFailure() << "no database reply";
  if (TqReturnRc(r) != TQ_RC_OK)
    return ::testing::AssertionFailure() << "database rc " << TqReturnRc(r);
  namespace add = tq_add_enrollid_msg;
  r = Ask(client, TQ_ADD_ENROLLID, TQ_ADD_ENROLLID_REPLY,
          {Text(add::kUserId, "demo"), Text(add::kEnrollId, enrollid),
           Text(add::kDescription, "Demo enrollment"), Text(add::kLanguage, "en_US"),
           I16(add::kSampleRate, 22)});
  if (r == nullptr) return ::testing::AssertionFailure() << "no add-enrollment reply";
  if (TqReturnRc(r) != TQ_RC_OK)
    return ::testing::AssertionFailure() << "add-enrollment rc " << TqReturnRc(r);
  return ::testing::AssertionSuccess();
}

// Adds a pronunciation of spelling from the recorded utterance (0 and 0
// repetitions: none, so the letters alone, or the pronunciation text): the
// reply's code, -1 without a reply.
inline int AddPronunciation(LibraryClient& c, const char* spelling, int utterance, int repetitions,
                            uint32_t options, const char* pronunciation = "") {
  namespace p = tq_pronunciation_msg;
  const tq_request_field fields[] = {
      {p::kSpelling, kTqFieldText, 0, spelling},
      {p::kPronunciation, kTqFieldText, 0, pronunciation},
      {p::kUttno, kTqFieldI32, utterance, nullptr},
      {p::kRepetitions, kTqFieldI16, repetitions, nullptr},
      {p::kOptions, kTqFieldI32, static_cast<int32_t>(options), nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c.record(), TQ_ADD_PRONUNCIATION, fields, 5, LibraryClient::kReplySeconds * 6,
                   &reply) != 0 ||
      reply == nullptr)
    return -1;
  return reply->rc();
}

// Removes the pronunciation of spelling (all of them when pronunciation is
// empty): the reply's code, -1 without a reply.
inline int RemovePronunciation(LibraryClient& c, const char* spelling,
                               const char* pronunciation = "") {
  namespace p = tq_pronunciation_msg;
  const tq_request_field fields[] = {Text(p::kSpelling, spelling),
                                     Text(p::kPronunciation, pronunciation)};
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c.record(), TQ_REMOVE_PRONUNCIATION, fields, 2, LibraryClient::kReplySeconds,
                   &reply) != 0 ||
      reply == nullptr)
    return -1;
  return reply->rc();
}

// The user-added spellings listed from offset 0, {"<no reply>"} or, when
// the listing is refused, {"<rc N>"}.
inline std::vector<std::string> ListedPronunciations(LibraryClient& c) {
  namespace p = tq_query_pronunciations_msg;
  const tq_request_field fields[] = {
      {p::kFlags, kTqFieldI32, 0, nullptr},
      {p::kStart, kTqFieldI32, 0, nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c.record(), TQ_QUERY_PRONUNCIATIONS, fields, 2, LibraryClient::kReplySeconds,
                   &reply) != 0 ||
      reply == nullptr)
    return {"<no reply>"};
  if (reply->rc() != 0) return {"<rc " + std::to_string(reply->rc()) + ">"};
  int n = 0;
  const char* const* spellings = nullptr;
  if (TqGetSpellings(reply, &n, &spellings) != 0) return {"<refused>"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(spellings[i] ? spellings[i] : "");
  return out;
}

// A speech user archive request (TQ_SAVE_SPEECH_USER or
// TQ_RESTORE_SPEECH_USER) for user and archive, checking the reply's type.
inline const _SPCH_MSG* SpeechUserRequest(LibraryClient* client, int32_t type, int32_t reply_type,
                                          const char* user, const char* archive) {
  namespace su = tq_speech_user_msg;
  return Ask(client, type, reply_type,
             {Text(su::kArchive, archive), Text(su::kUserId, user), Text(su::kEnrollId, ""),
              Text(su::kLanguage, ""), Text(su::kScript, ""), I32(su::kFlags, 0)});
}

// The user ids the engine lists, or {"<rc N>"}.
inline std::vector<std::string> UserIds(LibraryClient* client) {
  const _SPCH_MSG* r = Ask(client, TQ_QUERY_USERS, TQ_QUERY_USERS_REPLY);
  int count = 0;
  const char* const* ids = nullptr;
  if (r == nullptr || TqGetUserIds(r, &count, &ids) != TQ_RC_OK || ids == nullptr)
    return {"<rc " + std::to_string(r != nullptr ? TqReturnRc(r) : -1) + ">"};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.emplace_back(ids[i] ? ids[i] : "(null)");
  return out;
}

// The phone texts the engine lists for spelling; {"<rc N>"} on failure.
inline std::vector<std::string> QueryPronunciation(LibraryClient& c, const char* spelling) {
  namespace q = tq_query_pronunciation_msg;
  const tq_request_field fields[] = {
      {q::kSpelling, kTqFieldText, 0, spelling},
      {q::kVocab, kTqFieldText, 0, ""},
      {q::kFlags, kTqFieldI32, 0, nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  if (spch_request(c.record(), TQ_QUERY_PRONUNCIATION, fields, 3, LibraryClient::kReplySeconds,
                   &reply) != 0 ||
      reply == nullptr)
    return {"<no reply>"};
  if (reply->rc() != 0) return {"<rc " + std::to_string(reply->rc()) + ">"};
  int n = 0;
  const char* const* phones = nullptr;
  if (TqGetPhoneticPronunciations(reply, &n, &phones) != 0) return {"<refused>"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(phones[i] != nullptr ? phones[i] : "");
  return out;
}

// Defines the command vocabulary "words" of the four toy words and enables
// it: 0, else the first reply's code (-1 for no reply).
inline int UseToyWords(LibraryClient* c) {
  namespace vw = tq_vocab_words_msg;
  static const _TQ_VOCWORD kWords[] = {{1, 4, "a"}, {2, 4, "bad"}, {3, 4, "cab"}, {4, 4, "dab"}};
  const _SPCH_MSG* r = Request(c, TQ_DEFINE_VOCAB,
                               {Text(vw::kVocab, "words"), I16(vw::kCount, 4),
                                {vw::kWords, kTqFieldVocWords, 4, nullptr, kWords}});
  if (r == nullptr || r->rc() != 0) return r != nullptr ? r->rc() : -1;
  r = Request(c, TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "words")});
  return r != nullptr ? r->rc() : -1;
}

// Switches a recognizer's input to another WAVE file of the audio directory.
inline int SwitchInput(LibraryClient* c, const std::string& wav) {
  const std::string source = "SD:Input_File=" + wav;
  namespace b = tq_binary_msg;
  const auto length = static_cast<int32_t>(source.size() + 1);
  const _SPCH_MSG* r = Request(
      c, TQ_SET_BINARY,
      {I16(b::kItem, TQ_AUDIO_SOURCE), I16(b::kLength, length),
       {b::kValue, kTqFieldBytes, length, nullptr, source.c_str()}});
  return r != nullptr ? r->rc() : -1;
}

}  // namespace engine_requests
