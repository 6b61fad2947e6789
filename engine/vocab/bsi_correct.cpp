/*
 * Carries out a client's correction of recognized words. The tags are checked first; with no
 * spelling the words are taken back, and several spellings go straight to Update_Cache. A single
 * spelling must also end up with a baseform and a vocabulary: kinds 2 and 8 try the baseforms at
 * hand, and the other route scores the word against its recording through Create_Bndy and
 * Construct_Baseform. One UtteranceMap serves all steps, and a frequent error leaves its spelling
 * and vocabulary in members that FrequentErrorStep reads during a later build.
 */
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "lm/cache_update.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/spell_check.h"

namespace {

const char kCorrect[] = "BSI_Direct::Correct_Word";
const char kCorrectError[] = "BSI_Direct::Correct_Word: Error!";

// Result codes of a correction.
constexpr int kNotValid = 1;
constexpr int kAdded = 41;
constexpr int kNotAdded = 42;
constexpr int kFrequentError = 52;
constexpr int kDiscarded = 70;
constexpr int kNoBaseform = 81;
constexpr int kInVocab = 82;

// Most baseforms the personal pool keeps for a word taken from the tree.
constexpr int kTreeLimit = 5;

// A tag holds the utterance in its upper 16 bits and the word in its lower 16: 0x00030005 is word
// 5 of utterance 3. The unsigned shift keeps a tag with the top bit set from giving a negative
// utterance.
int Utterance(int tag) { return static_cast<int>(static_cast<unsigned>(tag) >> 16); }
int Word(int tag) { return tag & 0xFFFF; }

// The tag map of one utterance: the recognizer's own while it holds that
// utterance, used in place, else the utterance's file, opened here and
// closed (written through a temporary file) when left.
class UtteranceMap {
 public:
  UtteranceMap() = default;
  ~UtteranceMap() { Close(); }
  // Not copyable, because map_ may point at own_ inside the same object and a copy would point
  // into the original.
  UtteranceMap(const UtteranceMap&) = delete;
  UtteranceMap& operator=(const UtteranceMap&) = delete;

  // The map, or null when the utterance has none that opens.
  TagMap* Open(int utterance) {
    // A returned map stays usable only until another utterance is opened or the object is closed.
    if (map_ != nullptr && utterance_ == utterance) return map_;
    Close();
    if (Tag_Setter.IsOpen() && Tag_Setter.Get_Open_Uttno() == utterance) {
      map_ = &Tag_Setter;
    } else {
      Session* s = sessionState();
      const char* name = s != nullptr ? s->Recognition("tag", utterance) : nullptr;
      // Both failures leave the object closed, so asking again for the same utterance tries again.
      if (name == nullptr) return nullptr;
      const std::string path = name;
      if (own_.Open_For_Query(path.c_str(), kStanzaReadWrite | kStanzaSafeWrite) != 0) return nullptr;
      map_ = &own_;
    }
    utterance_ = utterance;
    return map_;
  }
  void Close() {
    // The recognizer's map is only borrowed and stays open.
    if (map_ == &own_) own_.Close_File();
    map_ = nullptr;
    utterance_ = -1;
  }

 private:
  TagMap own_;
  TagMap* map_ = nullptr;
  int utterance_ = -1;
};

}  // namespace

// Needs a halted decoder. The result is one of the codes above or, for a failed build outside
// continuous speech, the code of Construct_Baseform. cacheUpdated is cleared at the start and set
// to 1 on the paths that update the cache.
int BSI_Direct::Correct_Word(int client, int n, const int* tags, int kind, int mustBeKnown, int m,
                             const char* const* spellings, const char* const* soundsLikes, int* cacheUpdated) {
  const char* first_spelling = m > 0 && spellings != nullptr && spellings[0] != nullptr ? spellings[0] : "";
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x correct-word %s\n", client, first_spelling);
  if (LoggerP->Enabled(Logfile::VOC, 1)) LoggerP->Header("Correcting a Word");
  if (cacheUpdated != nullptr) *cacheUpdated = 0;

  if (DecoderRunning()) {
    LogMessage(KDZAE0058W, kCorrect, "Engine not halted when processing spelling '%s'.", AsText(first_spelling));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", kCorrectError, "Engine not halted.  First spelling:",
              first_spelling);
    return kNotValid;
  }
  if (n <= 0 || tags == nullptr || tags[0] == -1 || tags[n - 1] == -1) {
    LogMessage(KDZAE0059W, kCorrect, "Invalid tags specified when processing spelling '%s'.",
               AsText(first_spelling));
    return kNotAdded;
  }

  UtteranceMap utterance_map;
  // All tags are looked at before anything is changed, so one discarded word refuses the whole
  // correction.
  for (int i = 0; i < n; ++i) {
    TagMap* map = utterance_map.Open(Utterance(tags[i]));
    // Stays 0 when the tag names no word, so such a tag is traced here but not refused.
    int discarded = 0;
    // The reply's word code cannot tell a tag that names no recognized
    // word from a word that was not added: the trace stream says which.
    const bool named = map != nullptr && map->Query_Discard(Word(tags[i]), &discarded) == 0;
    if (!named) {
      const std::string u = std::to_string(Utterance(tags[i]));
      const std::string why =
          map == nullptr
              ? "utterance " + u + " has no tag map (no such utterance, or its files are gone)"
              : "utterance " + u + " has no word " + std::to_string(Word(tags[i]));
      LoggerP->Print("%s: tag 0x%X names no recognized word: %s", kCorrect,
                     static_cast<unsigned>(tags[i]), why.c_str());
      LoggerP->Flush();
    }
    if (discarded == 1) {
      LogMessage(KDZAE0060W, kCorrect, "Discarded tag %d specified when processing spelling '%s'.", tags[i],
                 AsText(first_spelling));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %s.\n", kCorrectError, "Dicarded tag", tags[i],
                "specified. First spelling:", first_spelling);
      LoggerP->Flush();
      return kDiscarded;
    }
  }

  // No spelling: the words are taken back, one utterance at a time.
  if (m <= 0 || *first_spelling == '\0') {
    for (int i = 0; i < n;) {
      int j = i;
      while (j + 1 < n && Utterance(tags[j + 1]) == Utterance(tags[i])) ++j;
      TagMap* map = utterance_map.Open(Utterance(tags[i]));
      if (map != nullptr) Update_Cache(client, map, 0, nullptr, nullptr, Word(tags[i]), Word(tags[j]));
      i = j + 1;
    }
    if (cacheUpdated != nullptr) *cacheUpdated = 1;
    return 0;
  }

  const int utterance = Utterance(tags[0]);
  const int first = Word(tags[0]);
  const int last = Word(tags[n - 1]);
  if (Utterance(tags[n - 1]) != utterance) {
    LogMessage(KDZAE0061W, kCorrect, "Specified tags span utterance boundary when processing spelling '%s'.",
               AsText(first_spelling));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s (%d:%d-%d:%d) %s %s.\n", kCorrectError, "Specified tags", utterance, first,
              Utterance(tags[n - 1]), last, "span utterance boundary. First spelling:", first_spelling);
    return kNotAdded;
  }

  // Opened again because the check loop leaves the map on the utterance of the last tag it looked
  // at.
  TagMap* map = utterance_map.Open(utterance);
  const char* vocab_name = nullptr;
  DC_Vocab_List* list = Session::getVocabList();
  DC_Vocab* vocab = nullptr;
  if (map != nullptr && map->Get_Vocab(first, &vocab_name) == 0 && vocab_name != nullptr && list != nullptr)
    vocab = list->Find(vocab_name, client, 0);
  if (vocab == nullptr || !vocab->Type(DC_Vocab::kDictation)) {
    LogMessage(KDZAE0062W, kCorrect,
               "Specified tag (%d:%d) not associated with any vocabulary owned by client when processing "
               "spelling '%s'.",
               utterance, first, AsText(first_spelling));
    return kNotAdded;
  }
  // The vocabulary's name outlives changes to the map.
  const std::string name = vocab_name;

  // Several spellings only reach the cache; no baseform is looked for or built.
  if (m > 1) {
    Update_Cache(client, map, m, const_cast<const char**>(spellings), const_cast<const char**>(soundsLikes), first,
                 last);
    if (cacheUpdated != nullptr) *cacheUpdated = 1;
    return 0;
  }

  // One spelling.
  const std::string spelling = first_spelling;
  const char* spelling_list[1] = {spelling.c_str()};
  DC_Vocab* holder = nullptr;
  // The holder is used further down only when the word is known.
  const bool known = list->FindWord(name.c_str(), client, spelling.c_str(), holder) > 0;
  std::string sounds_like = soundsLikes != nullptr && soundsLikes[0] != nullptr ? soundsLikes[0] : "";
  SpellCheck* tree = cloud_ != nullptr ? cloud_->getSpellCheck() : nullptr;
  // The tree's first baseform is copied out: the tree reuses its buffer.
  std::string tree_phones;
  std::string tree_sounds;
  bool tree_looked = false;
  auto look_up_tree = [&]() {
    tree_looked = true;
    const unsigned char* b = tree != nullptr ? tree->Match(spelling.c_str()) : nullptr;
    if (b == nullptr) return;
    // The first byte is the length and the phones follow. Empty phones after a lookup mean the
    // tree has nothing to offer.
    tree_phones.assign(reinterpret_cast<const char*>(b + 1), b[0]);
    if (tree->Soundslike() != nullptr) tree_sounds = tree->Soundslike();
  };
  if (!known && mustBeKnown) {
    // A word that must be known but is in no vocabulary has to be in the tree, and the tree's
    // sounds-like then replaces the caller's.
    look_up_tree();
    if (tree_phones.empty()) return kNoBaseform;
    sounds_like = tree_sounds;
  }
  // Captures by reference, so it sends the sounds-like as it stands at the time of the call,
  // including one taken from the tree.
  auto update_cache = [&]() {
    const char* sounds_list[1] = {sounds_like.c_str()};
    Update_Cache(client, map, 1, spelling_list, sounds_list, first, last);
    if (cacheUpdated != nullptr) *cacheUpdated = 1;
  };

  AddwordBuilder* builder = Builder();
  // These kinds first try to settle the word without building a pronunciation. Kind 2 goes on to
  // the build if that does not add the word; kind 8 stops.
  if (kind == 2 || kind == 8) {
    if (known) {
      update_cache();
    } else {
      DC_Vocab* personal = vocab->OwnerVocab() != nullptr ? vocab->OwnerVocab()->PersonalWords() : nullptr;
      if (personal == nullptr) {
        LogMessage(KDZAE0063W, kCorrect,
                   "Vocabulary '%s' associated with tag (%d:%d) has no appendix when processing spelling '%s'.",
                   AsText(name.c_str()), utterance, first, AsText(spelling.c_str()));
        return kNotAdded;
      }
      iterator_ = BsfCloudIterator{};
      bool has_baseform = cloud_ != nullptr && cloud_->Find_Baseform(iterator_, spelling.c_str(), 0, 0, 0, 0) >= 0;
      if (!has_baseform) {
        // The lookup may have been done already for mustBeKnown.
        if (!tree_looked) look_up_tree();
        if (!tree_phones.empty() && personal_pool_ != nullptr) {
          // The caller's sounds-like is preferred, and the tree's fills in when it is empty.
          const std::string& stored_sounds = sounds_like.empty() ? tree_sounds : sounds_like;
          has_baseform = personal_pool_->Add(spelling.c_str(), stored_sounds.c_str(),
                                             reinterpret_cast<const unsigned char*>(tree_phones.data()), kTreeLimit,
                                             static_cast<int>(tree_phones.size())) >= 0;
        }
      }
      // Both are needed for success: a baseform in some pool and a place in the personal
      // vocabulary.
      if (has_baseform && personal->Update(spelling.c_str(), -1) == 0) {
        update_cache();
        return kAdded;
      }
    }
  }

  if (kind == 8) return kNotAdded;
  if (builder == nullptr) return kNotAdded;

  const bool continuous = reco_parms_ != nullptr && reco_parms_->ContinuousSpeech() != 0;
  // Continuous speech needs build mode 3 exactly, other speech any mode above 0. With mode 1 the
  // recording is used only when speech is not continuous.
  const bool acoustic = continuous ? build_mode_ == 3 : build_mode_ > 0;
  std::string recording;
  int window_start = 0;
  short end_offset = 0;
  short pre_silence = 0;
  if (acoustic) {
    Session* s = sessionState();
    const char* cep = s != nullptr ? s->Recognition("cep", utterance) : nullptr;
    // With no recording name the string stays empty, Create_Bndy refuses it, and the result is
    // kNotAdded.
    if (cep != nullptr) recording = cep;
    // Also hands the start window to the builder, so it must come before the builder is asked to
    // check or build. The end and silence offsets count from the start of that window: with a
    // window from 200, an end at 260 gives 60.
    if (Create_Bndy(map, recording.c_str(), first, last, &window_start, &end_offset, &pre_silence, builder) != 0)
      return kNotAdded;
  }

  if (known) {
    if (acoustic &&
        builder->Check_Pronunciation(spelling.c_str(), recording.c_str(), end_offset, window_start, cloud_) == 0)
      return kInVocab;
    // A word corrected again and again must be recorded by the user.
    if (holder->Frequent_Errors(spelling.c_str(), 0) == 1) {
      // Kept for FrequentErrorStep, which compares this spelling with the one built later.
      frequent_error_spelling_ = spelling;
      frequent_error_vocab_ = holder;
      return kFrequentError;
    }
  }
  // Without a recording to match there is nothing to build from, so an unknown word gets the same
  // answer as a frequent error.
  if (!acoustic) return known ? kInVocab : kFrequentError;

  // Kind 4 replaces the baseforms the word has; the other kinds add to them.
  const int rc =
      Construct_Baseform(kind == 4, spelling.c_str(), sounds_like.c_str(), recording.c_str(), end_offset, pre_silence);
  if (rc == 0) {
    // A word no vocabulary holds joins the family of the tag's vocabulary.
    (known ? holder : vocab)->Update(spelling.c_str(), -1);
    if (known) return kInVocab;
    update_cache();
    return kAdded;
  }
  // A failed build takes nothing from a known word. For an unknown one, continuous speech hides
  // the cause behind kFrequentError, while otherwise the code is passed on, such as 46 for a score
  // not above the threshold.
  if (known) return kInVocab;
  return continuous ? kFrequentError : rc;
}
