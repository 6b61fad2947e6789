// The personal files a user archive restores, read as a base vocabulary's
// personal family and correction table are set up, then written back.
// Input: two little-endian 16-bit lengths (added-word file, personal
// spellings file), those two files' bytes, and the rest as the ".crc"
// corrections table. A spellings length of 0 means no spellings file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/phone_translator_files.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_caller.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// A vocabulary whose words 1..n get lexemes and whose corrections table is
// set up directly.
class Family : public DC_Vocab {
 public:
  Family(const char* name, int type, const std::vector<std::string>& spellings) : DC_Vocab(name, type) {
    Spellings()->Initialize(0, 0, kWlAppendable | kWlSorted);
    for (const std::string& s : spellings) Spellings()->AddSorted(s.c_str(), 0, 0);
  }
  int Build(int n) {
    std::vector<int> words;
    for (int w = 1; w <= n; ++w) words.push_back(w);
    int missing = 0;
    return FindBsfs(n, words.data(), 0, nullptr, &missing, nullptr);
  }
  // The limit has to be in place before the set-up call, which then runs with 3.
  void Corrections(Resolve* resolve, const std::string& prefix) {
    correction_limit_ = 3;
    SetUpCorrections(resolve, prefix.c_str());
  }
  int Count() const { return corrections_count_; }
  int Capacity() const { return corrections_capacity_; }
};

// State shared by all inputs. The session and the cloud are handed raw pointers to other members,
// so those members must live as long as the two are in use.
struct World {
  std::string dir;
  Session session;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<BsfCloud> cloud;
  std::string stanza;
};

// Builds the world on the first call and returns the same one afterwards. It is never freed, so
// the pointers given to the session stay valid between inputs. A failed step traps at once, before
// any input is tried.
World& Setup() {
  static World* world = [] {
    auto* w = new World;
    w->dir = fuzz_util::ScratchDirectory("/tmp/personal_files_fuzz.XXXXXX");
    setSessionState(&w->session);
    std::string text;
    Check(acoustic_fixture::WriteTranslatorFiles(w->dir, acoustic_fixture::ToyTranslatorFiles(), &text));
    const std::string prm = w->dir + "/model.prm";
    Check(fuzz_util::WriteAll(prm, text.data(), text.size()));
    w->trans = std::make_unique<BsfTrans>(nullptr);
    Check(w->trans->Initialize(nullptr, prm.c_str(), nullptr) == 0);
    w->cloud = std::make_unique<BsfCloud>(&w->session, nullptr);
    w->cloud->setBsfTrans(w->trans.get());
    w->session.setBaseformCloud(w->cloud.get());
    w->session.getProtData().ProtBsfTrans = w->trans.get();
    Check(w->cloud->Add_Pool("", 1) == 0);
    // Toy phones: a 3, b 4, c 5, d 6.
    const struct {
      const char* spelling;
      std::vector<unsigned char> phones;
    } words[] = {{"a", {3}}, {"bad", {4, 3, 6}}, {"cab", {5, 3, 4}}, {"dab", {6, 3, 4}}, {"dab", {6, 3, 3}}};
    // "dab" goes in twice, ending in phone 4 and then in phone 3, so one spelling has two
    // pronunciations. Both additions must succeed.
    for (const auto& word : words)
      Check(w->cloud->TempPool()->Add(word.spelling, "", word.phones.data(), 10,
                                      static_cast<int>(word.phones.size())) > 0);
    const std::string functions = "a\ncab\n";
    Check(fuzz_util::WriteAll(w->dir + "/functions.txt", functions.data(), functions.size()));
    // The description names functions.txt without a directory, and both files are written side by
    // side in the scratch directory.
    w->stanza = w->dir + "/base.vid";
    const std::string vid = "Vocabulary:\n  Function-Words = functions.txt\n";
    Check(fuzz_util::WriteAll(w->stanza, vid.data(), vid.size()));
    return w;
  }();
  return *world;
}

// Low byte first: 0x34 0x12 gives 0x1234. The result lies between 0 and 65535, whatever the input
// holds.
uint16_t Length(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 18)) return 0;
  World& world = Setup();
  const char* bytes = reinterpret_cast<const char*>(data) + 4;
  std::size_t left = size - 4;
  // Lengths are cut to what remains, so the three parts never overlap or pass the end. With size
  // 10 and lengths 4 and 9, the word file gets 4 bytes, the spellings 2 and the corrections none.
  const std::size_t word_bytes = std::min<std::size_t>(Length(data), left);
  left -= word_bytes;
  const std::size_t spelling_bytes = std::min<std::size_t>(Length(data + 2), left);
  left -= spelling_bytes;

  const std::string word_file = world.dir + "/text.wrd";
  const std::string spellings_file = world.dir + "/text.spl";
  const std::string prefix = world.dir + "/text";
  Check(fuzz_util::WriteAll(word_file, bytes, word_bytes));
  ::unlink(spellings_file.c_str());
  // The directory outlives each input, so the optional files are removed first. Otherwise an input
  // without them would read those of an earlier one.
  if (spelling_bytes > 0) Check(fuzz_util::WriteAll(spellings_file, bytes + word_bytes, spelling_bytes));
  ::unlink((prefix + ".crc").c_str());
  if (left > 0) Check(fuzz_util::WriteAll(prefix + ".crc", bytes + word_bytes + spelling_bytes, left));

  Vocab_List.Cleanup();
  auto* base = new Family("text", DC_Vocab::kDictation, {"???", "a", "bad", "cab"});
  Check(Vocab_List.Add(base, 0) >= 0);
  // Asks for lexemes for "a" and "bad" only; "cab" is in the word list but is not requested.
  Check(base->Build(2) == 0);
  Check(LM.Define_Vocab(base->Number(), "text", base->Total_Words(), base->Type(~0)) == 0);
  auto* personal = new DC_Vocab("text", 0);
  Check(Vocab_List.Add(personal, 0) >= 0);

  int count = 0;
  // The result is not checked, since damaged files may be refused. The conditions below must hold
  // either way.
  personal->DefineAppendix(word_file.c_str(), spelling_bytes > 0 ? spellings_file.c_str() : nullptr, base, &count);
  DC_Vocab* prons = base->PersonalPronunciations();
  Check(prons != nullptr && base->PersonalWords() == personal);
  for (DC_Vocab* v : {personal, prons}) {
    // Having at least one lexeme makes index 0 valid for the loop below.
    Check(v->Total_Lexeme() >= 1 && v->Total_Words() >= 1 && v->Total_Words() <= v->Total_Lexeme());
    // Lexemes must be grouped by ascending word number: 0, 1, 1, 2 passes, while 0, 2, 1 traps.
    for (int l = 1; l < v->Total_Lexeme(); ++l) Check(v->Wordnum(l) >= v->Wordnum(l - 1));
  }

  Resolve resolve("Static-Vocab", 6, 20);
  Check(resolve.open(world.stanza.c_str(), kStanzaReadOnly) == 0);
  resolve.SetStanza("Vocabulary");
  base->Corrections(&resolve, prefix);
  Check(base->Count() >= 0 && base->Count() <= base->Capacity());
  // "bad" is asked for three times, so repeated lookups of one spelling are covered too.
  for (const char* spelling : {"a", "bad", "cab", "bad", "bad"}) {
    const int hit = base->Frequent_Errors(spelling, 0);
    Check(hit == 0 || hit == 1);
  }
  // Corrections was called only on the base, so this lookup runs on a vocabulary that this code
  // gave no table.
  personal->Frequent_Errors("dab", 0);

  // Written back the ways the engine writes them.
  personal->Save("w", nullptr);
  base->Flush();
  // Must come after the writing back, as `base` and `personal` are handed to the list and not used
  // again once it is cleared.
  Vocab_List.Cleanup();
  return 0;
}
