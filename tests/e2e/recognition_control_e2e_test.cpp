#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_test_base.h"
#include "fixtures/planted_labels.h"
#include "fixtures/scoped_env.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/toy_acoustic_data.h"
#include "foundation/stanza.h"
#include "planted_speech.h"
#include "protocol/connection_msgs.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "server/tag_map.h"

// Recognized words through the running engine: the next word of a toy
// recording comes back with its tag, and the client corrects it.
namespace recognition_control_e2e_test {

constexpr int kWaitMs = 15000;

constexpr int kRanks = planted_speech::kRanks;

bool WritePlantedWord(const std::string& tree, const std::string& word, const std::string& path) {
  return planted_speech::WritePlantedWords(tree, {word}, 0, path);
}

// Labels of a toy-pool word as a labeler ranks speech whose sounds are
// alike: below each frame's planted label come the alloarcs of every toy
// phone, then the other phones'. Cleanly planted labels rank no other toy
// phone, so the fast match lists the planted word alone and the search has
// no alternative to keep; here the other toy words stay within reach.
bool WriteAlikeWord(const std::string& tree, const std::string& word, const std::string& path) {
  Session session;
  fixtures::ToyAcousticData data;
  if (data.Load(session, tree + "/ro/langs/en_US/models/vec39.aid") != 0) return false;
  const fixtures::StaticPool pool = fixtures::toy_text::Pool();
  std::vector<int16_t> phones;
  for (std::size_t i = 0; i < pool.spellings.size() && phones.empty(); ++i)
    if (pool.spellings[i] == word)
      for (unsigned char phone : pool.baseforms[i]) phones.push_back(phone);
  if (phones.empty()) return false;
  std::vector<int16_t> lower;
  for (int p = fixtures::toy_text::kA; p < fixtures::toy_text::kPhones; ++p)
    lower.push_back(static_cast<int16_t>(p));
  fixtures::PlantedLabels planted(data.trans(), kRanks, lower);
  planted.Silence(planted_speech::kLeadSilence);
  planted.Phones(phones);
  planted.Silence(planted_speech::kTrailSilence);
  std::ofstream out(path, std::ios::binary);
  const std::string bytes = planted.StoredLabels(planted_speech::kHangover);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

class RecognitionControlE2E : public EngineTest {
 protected:
  // The demo tree, the planted labels of word in its audio directory
  // ("<word>.fes"), and the engine, which replays them at the model's
  // width.
  void StartWithLabels(const std::string& word, bool alike = false) {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    const std::string labels = engine_.base() + "/run/audio/" + word + ".fes";
    ASSERT_TRUE(alike ? WriteAlikeWord(engine_.base(), word, labels)
                      : WritePlantedWord(engine_.base(), word, labels));
    env_.Set("NRANKS", std::to_string(kRanks));
    StartEngine();
  }

  // A recognizer client of the demo user over the audio source; null (with
  // a failure) otherwise. *session gets the session directory.
  std::unique_ptr<LibraryClient> Recognizer(int appid, const std::string& audio,
                                            std::string* session) {
    std::unique_ptr<LibraryClient> client = Attached(appid);
    if (client == nullptr || !Initialised(*client, audio, session)) return nullptr;
    return client;
  }
  // Initialises an attached client as that recognizer; false (with a
  // failure) otherwise.
  bool Initialised(LibraryClient& client, const std::string& audio, std::string* session) {
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, audio.c_str()},
    };
    _SPCH_MSG* reply = nullptr;
    EXPECT_EQ(spch_request(client.record(), TQ_INIT_RECOGNIZER, init, 4, 30, &reply), 0);
    if (reply == nullptr || reply->rc() != 0) {
      ADD_FAILURE() << "init rc " << (reply ? reply->rc() : -1) << "\n" << engine_.LogText();
      return false;
    }
    const char* path = nullptr;
    if (TqGetSessionId(reply, &path) == 0 && path) *session = path;
    return true;
  }

  // Sends a request and returns its reply (owned by the connection until
  // the next one), or null.
  static const _SPCH_MSG* Request(LibraryClient& c, int32_t type,
                                  const std::vector<tq_request_field>& fields) {
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), type, fields.empty() ? nullptr : fields.data(),
                     static_cast<int>(fields.size()), 30, &reply) != 0)
      return nullptr;
    return reply;
  }

  static int SaveAudio(LibraryClient& c) {
    return Rc(Request(c, TQ_SET,
                      {{tq_item_msg::kItem, kTqFieldI16, TQ_SAVE_AUDIO, nullptr},
                       {tq_item_msg::kValue, kTqFieldI32, 1, nullptr}}));
  }
  static int DefineWords(LibraryClient& c) {
    namespace vw = tq_vocab_words_msg;
    static const _TQ_VOCWORD words[] = {{1, 4, "bad"}, {2, 4, "cab"}, {3, 4, "dab"}};
    return Rc(Request(c, TQ_DEFINE_VOCAB,
                      {{vw::kVocab, kTqFieldText, 0, "words"},
                       {vw::kCount, kTqFieldI16, 3, nullptr},
                       {vw::kWords, kTqFieldVocWords, 3, nullptr, words}}));
  }
  static int Vocab(LibraryClient& c, int32_t type, const char* name) {
    return Rc(Request(c, type, {{tq_vocab_name_msg::kVocab, kTqFieldText, 0, name}}));
  }

  // The first word of the next result of type (other messages skipped), or
  // an empty spelling when none came.
  struct Word {
    std::string spelling;
    uint32_t tag = 0;
  };
  static Word NextResult(LibraryClient& c, int32_t type, std::vector<int>* seen) {
    Word w;
    for (;;) {
      SpchMsgPtr m = c.Next(kWaitMs);
      if (m == nullptr) return w;
      seen->push_back(static_cast<int>(m->type()));
      if (m->type() != static_cast<uint32_t>(type)) continue;
      int count = 0;
      const _TQ_WORD* words = nullptr;
      if (TqGetFirmWords(m.get(), &count, &words) == 0 && count > 0 && words) {
        w.spelling = words[0].spelling ? words[0].spelling : "";
        w.tag = words[0].tag;
      }
      return w;
    }
  }

  fixtures::ScopedEnv env_;

  static std::string Seen(const std::vector<int>& types) {
    std::string s;
    for (int t : types) s += " " + std::to_string(t);
    return s;
  }
};

TEST_F(RecognitionControlE2E, TheNextWordOfPlantedLabelsIsTheirWordWithItsTag) {
  StartWithLabels("cab");
  std::string session;
  auto client = Recognizer(0x3201, "fes;audlinux.so;;cab.fes", &session);
  ASSERT_TRUE(client);
  ASSERT_EQ(SaveAudio(*client), 0);
  ASSERT_EQ(DefineWords(*client), 0) << engine_.LogText();
  ASSERT_EQ(Vocab(*client, TQ_ENABLE_VOCAB, "words"), 0);
  const _SPCH_MSG* on = Request(*client, TQ_MIC_ON, {});
  ASSERT_EQ(Rc(on), 0) << engine_.LogText();
  const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
  EXPECT_EQ(Rc(Request(*client, TQ_RECOGNIZE_NEXT_WORD, {})), 0);
  std::vector<int> seen;
  const Word w = NextResult(*client, TQ_RECOGNIZED_WORD, &seen);
  EXPECT_EQ(w.spelling, "cab") << "messages" << Seen(seen) << "\n" << engine_.LogText();
  EXPECT_EQ(w.tag, (static_cast<uint32_t>(utterance) << 16) | 1u);
}

// A flush event ahead of the audio is cut back to the time since the
// microphone went on: the decoder reads "now" on the clock the
// microphone-on time base came from, not on one minutes apart from it.
TEST_F(RecognitionControlE2E, AFlushAheadOfTheAudioIsCutBackToNow) {
  StartWithLabels("cab");
  std::string session;
  auto client = Recognizer(0x3205, "fes;audlinux.so;;cab.fes", &session);
  ASSERT_TRUE(client);
  ASSERT_EQ(Vocab(*client, TQ_ENABLE_VOCAB, "text"), 0) << engine_.LogText();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Rc(Request(*client, TQ_MIC_ON, {})), 0) << engine_.LogText();
  namespace m = tq_event_notify_msg;
  // The latest time a client can name, continue and flush.
  const _SPCH_MSG* r = Request(*client, TQ_EVENT_NOTIFY,
                               {{m::kEventId, kTqFieldI32, 0x51, nullptr},
                                {m::kTime, kTqFieldI32, -1, nullptr},
                                {m::kFlags, kTqFieldI32, 2 | 8, nullptr}});
  ASSERT_EQ(Rc(r), 0) << engine_.LogText();
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  const std::string needle = "An event cannot flush into the future, id 0x51";
  ASSERT_TRUE(engine_.WaitForLog(needle)) << engine_.LogText();
  const std::string log = engine_.LogText();
  const std::string::size_type at = log.find("current time ", log.find(needle));
  ASSERT_NE(at, std::string::npos) << log;
  const long now = std::strtol(log.c_str() + at + 13, nullptr, 10);
  // 10 ms a frame, with slack for the engine's own steps.
  EXPECT_GE(now, 0);
  EXPECT_LE(now, since.count() / 10 + 50) << log;
}

// A dictated "cab" over the "text" vocabulary, its utterance ended.
struct Dictated {
  std::unique_ptr<LibraryClient> client;
  std::string session;
  int32_t tag = 0;
  int utterance = 0;
};

class DictatedWordE2E : public RecognitionControlE2E {
 protected:
  void DictateCab(Dictated* d, bool alike = false) {
    StartWithLabels("cab", alike);
    d->client = Recognizer(0x3202, "fes;audlinux.so;;cab.fes", &d->session);
    ASSERT_TRUE(d->client);
    LibraryClient* client = d->client.get();
    ASSERT_EQ(SaveAudio(*client), 0);
    ASSERT_EQ(Vocab(*client, TQ_ENABLE_VOCAB, "text"), 0) << engine_.LogText();
    const _SPCH_MSG* on = Request(*client, TQ_MIC_ON, {});
    ASSERT_EQ(Rc(on), 0) << engine_.LogText();
    const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    EXPECT_EQ(Rc(Request(*client, TQ_RECOGNIZE_NEXT_WORD, {})), 0);
    std::vector<int> seen;
    const Word w = NextResult(*client, TQ_RECOGNIZED_TEXT, &seen);
    ASSERT_FALSE(w.spelling.empty()) << "messages" << Seen(seen) << "\n" << engine_.LogText();
    EXPECT_EQ(w.spelling, "cab");
    EXPECT_EQ(w.tag >> 16, static_cast<uint32_t>(utterance));
    // Let the utterance end before it is corrected.
    for (int i = 0; i < 200 && Rc(Request(*client, TQ_MIC_OFF, {})) == 0; ++i) {
    }

    d->tag = static_cast<int32_t>(w.tag);
    d->utterance = utterance;
  }
};

TEST_F(DictatedWordE2E, ADictatedWordIsCorrected) {
  Dictated d;
  ASSERT_NO_FATAL_FAILURE(DictateCab(&d));
  LibraryClient* client = d.client.get();
  const int32_t tag = d.tag;
  const int utterance = d.utterance;
  const std::string& session = d.session;
  {
    namespace m = tq_word_correction_msg;
    const char* spelling[] = {"dab"};
    const char* pron[] = {""};
    const _SPCH_MSG* r = Request(*client, TQ_WORD_CORRECTION,
                                 {{m::kTagCount, kTqFieldI16, 1, nullptr},
                                  {m::kTags, kTqFieldI32List, 1, nullptr, &tag},
                                  {m::kSpellingCount, kTqFieldI16, 1, nullptr},
                                  {m::kSpellings, kTqFieldTexts, 1, nullptr, spelling},
                                  {m::kPronunciations, kTqFieldTexts, 1, nullptr, pron},
                                  {m::kPronActions, kTqFieldI16, 0, nullptr}});
    ASSERT_EQ(Rc(r), 0) << engine_.LogText();
    TagMap map;
    // The session path is the engine's, relative to its run directory.
    const std::string file = engine_.run_dir() + "/" +
                             (session.rfind("./", 0) == 0 ? session.substr(2) : session) + "/" +
                             std::to_string(utterance) + ".tag";
    ASSERT_EQ(map.Open_For_Query(file.c_str(), kStanzaReadOnly), 0) << file;
    const char* spelled = nullptr;
    EXPECT_EQ(map.Get_Spelling(tag & 0xffff, &spelled), 0);
    EXPECT_EQ(std::string(spelled ? spelled : ""), "dab");
    map.Close_File();
  }
}

// Over labels of "cab" whose sounds are alike, the alternates of the
// dictated word hold the word itself first, then other toy words.
TEST_F(DictatedWordE2E, ADictatedWordsAlternatesListOtherToyWords) {
  Dictated d;
  ASSERT_NO_FATAL_FAILURE(DictateCab(&d, true));
  LibraryClient* client = d.client.get();
  const int32_t tag = d.tag;
  namespace m = tq_query_alternates_msg;
  const _SPCH_MSG* r = Request(
      *client, TQ_QUERY_ALTERNATES,
      {{m::kCount, kTqFieldI16, 1, nullptr}, {m::kTags, kTqFieldI32List, 1, nullptr, &tag}});
  ASSERT_EQ(Rc(r), 0) << engine_.LogText();
  std::vector<std::vector<std::string>> phrases;
  for (;;) {
    int count = 0;
    const _TQ_WORD* words = nullptr;
    if (TqGetNextAlternate(r, &count, &words) != 0 || count <= 0 || !words) break;
    std::vector<std::string> phrase;
    for (int i = 0; i < count; ++i) {
      phrase.push_back(words[i].spelling ? words[i].spelling : "");
      // The decoded word carries its own tag, every alternative word the
      // first queried one: here both are the dictated word's.
      EXPECT_EQ(static_cast<int32_t>(words[i].tag), tag) << phrase.back();
    }
    phrases.push_back(phrase);
  }
  ASSERT_FALSE(phrases.empty());
  EXPECT_EQ(phrases[0], (std::vector<std::string>{"cab"}));
  bool other = false;
  for (std::size_t k = 1; k < phrases.size(); ++k)
    for (const std::string& w : phrases[k]) other = other || w == "a" || w == "bad" || w == "dab";
  EXPECT_TRUE(other) << "alternative phrases: " << phrases.size() - 1;
}

// The phrase alternatives of a dictated word belong to its session: once
// the recognizer ends, a new one has none to give.
TEST_F(DictatedWordE2E, PhraseAlternativesEndWithTheirSession) {
  Dictated d;
  ASSERT_NO_FATAL_FAILURE(DictateCab(&d, true));
  namespace m = tq_query_phrase_alternatives_msg;
  namespace r = tq_query_phrase_alternatives_reply_msg;
  auto ask = [&](LibraryClient& c, int16_t* count, uint32_t* found) {
    const _SPCH_MSG* reply = Request(c, TQ_QUERY_PHRASE_ALTERNATIVES, {{m::kFlags, kTqFieldI32, 0, nullptr}});
    ASSERT_NE(reply, nullptr) << engine_.LogText();
    ASSERT_EQ(Rc(reply), 0) << engine_.LogText();
    *count = reply->I16(r::kCount);
    *found = reply->U32(r::kFlags);
  };
  int16_t count = -1;
  uint32_t found = 0;
  // The session ends with its client, its alternatives not yet asked for.
  ASSERT_EQ(Rc(Request(*d.client, TQ_TERMINATE_RECOGNIZER, {})), 0) << engine_.LogText();
  EXPECT_TRUE(d.client->Detach());
  d.client.reset();
  std::string session;
  std::unique_ptr<LibraryClient> next = Recognizer(0x3203, "fes;audlinux.so;;cab.fes", &session);
  ASSERT_TRUE(next);
  ASSERT_NO_FATAL_FAILURE(ask(*next, &count, &found));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(found, 8u);
}

// The words of an auto-complete reply; empty (with a failure) when the
// request is not answered with 0.
std::vector<std::string> Completions(LibraryClient& c, const char* prefix, int depth) {
  namespace m = tq_auto_complete_msg;
  std::vector<std::string> out;
  _SPCH_MSG* r = nullptr;
  const tq_request_field fields[] = {{m::kSpelling, kTqFieldText, 0, prefix},
                                     {m::kMaxDepth, kTqFieldI32, depth, nullptr}};
  if (spch_request(c.record(), TQ_AUTO_COMPLETE, fields, 2, 30, &r) != 0 || r == nullptr) {
    ADD_FAILURE() << "no reply for " << prefix;
    return out;
  }
  EXPECT_EQ(r->rc(), 0) << prefix;
  int count = 0;
  const char* const* texts = nullptr;
  if (TqGetSpellings(r, &count, &texts) == 0)
    for (int i = 0; i < count; ++i) out.push_back(texts[i] ? texts[i] : "");
  return out;
}

TEST_F(RecognitionControlE2E, TheRunningEngineAnswersControlsAndCompletesATextWord) {
  StartWithLabels("cab");
  std::string session;
  auto client = Recognizer(0x3203, "fes;audlinux.so;;cab.fes", &session);
  ASSERT_TRUE(client);
  // The toy "text" vocabulary holds a, bad, cab and dab.
  EXPECT_EQ(Completions(*client, "cab", 1), (std::vector<std::string>{"cab"}));
  EXPECT_EQ(Completions(*client, "x", 5), (std::vector<std::string>{}));

  const _SPCH_MSG* halt = Request(*client, TQ_HALT_RECOGNIZER, {});
  ASSERT_NE(halt, nullptr);
  EXPECT_EQ(halt->rc(), 0);
  EXPECT_EQ(halt->I32(tq_halt_recognizer_reply_msg::kWords), 0);
  const _SPCH_MSG* time =
      Request(*client, TQ_EVENT_TIME, {{tq_event_time_msg::kTime, kTqFieldI32, 1234, nullptr}});
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->rc(), 0);
  EXPECT_EQ(time->U32(tq_event_time_msg::kTime), 1234u);
  EXPECT_EQ(Rc(Request(*client, TQ_CORRECT_TEXT_CANCEL, {})), 1);
}

// The demo's "text" vocabulary carries its spelling map, so a prefix
// completes from its words.
TEST_F(RecognitionControlE2E, APrefixCompletesFromTheTextVocabulary) {
  StartWithLabels("cab");
  std::string session;
  auto client = Recognizer(0x3204, "fes;audlinux.so;;cab.fes", &session);
  ASSERT_TRUE(client);
  const struct {
    const char* prefix;
    int depth;
    std::vector<std::string> want;
  } cases[] = {
      {"ca", 5, {"cab"}},
      {"ba", 1, {"bad"}},
      {"d", 5, {"dab"}},
      {"cb", 5, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Completions(*client, c.prefix, c.depth), c.want) << c.prefix;
}

}  // namespace recognition_control_e2e_test
