// Baseforms for spellings the store does not know: per token reused from
// another pool, spelled out or built by the letter-to-sound search, stored
// in the user pool; then the whole text glued by the store.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addword/awpclass.h"
#include "foundation/codepage.h"
#include "foundation/logfile.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"

namespace {

constexpr int kAutoSpellOut = 1;  // "Allow Auto Addword": spell out short unknown tokens
constexpr int kShortToken = 4;    // tokens below this many characters may be spelled out
constexpr int kLongAcronym = 5;   // acronyms of this many characters are also read as words

// The session's sounds-like conversion; without a pronunciation service
// the text is sounded out as it is.
bool LookupSoundslike(Session* session, const std::string& text, int use_library,
                      std::string* sounds_like, std::string* converted) {
  BSI_Direct* service = session != nullptr ? session->getBSI_Dir() : nullptr;
  if (service == nullptr) {
    // With no service there is no sounds-like to hand back. The cleared string lets Check_Baseform
    // keep the one it reused or spelled out, if it has one.
    sounds_like->clear();
    *converted = text;
    return true;
  }
  return service->Make_Soundslike(text.c_str(), sounds_like, converted, use_library) == 0;
}

// Splits at blanks only. Runs of blanks and blanks at the ends give no empty tokens: " ab  c"
// gives "ab" and "c", and an all-blank text gives none.
std::vector<std::string> LookupTokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t end = std::min(text.find(' ', i), text.size());
    if (end > i) tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// A stored baseform is counted: byte 0 holds the length and the phones follow it, so 3 7 9 4
// becomes the three bytes 7 9 4.
std::string BaseformPhones(const uint8_t* b) {
  return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b + 1), b[0]);
}

}  // namespace

// Asks BestTreeBaseformB for one rank after another and adds what it gives to the pool. The return
// value counts the ranks tried, while stored counts those the pool took. The body runs before
// pron_count is tested, so rank 0 is asked for even when the count is 0.
int AWP_Class::AddBaseformsToPool(const char* word, const char* soundslike, int pool, int top_n,
                                  const int* found_ids, int found_count, BsfCloud* cloud,
                                  int* stored) {
  if (stored != nullptr) *stored = 0;
  BsfPool* target = cloud != nullptr ? cloud->Pool(pool) : nullptr;
  int i = 0;
  do {
    const std::string phones = BestTreeBaseformB(word, top_n, i);
    ++i;
    // In a do loop continue still goes through the pron_count test, so an empty rank is passed
    // over without ending the loop.
    if (phones.empty() || target == nullptr) continue;
    // i has already moved on, so 1 means the first rank. Only that one is compared with the
    // baseforms the store had; later ranks go straight to the pool.
    if (i == 1) {
      bool identical = false;
      for (int f = 0; f < found_count && !identical; ++f)
        identical = BaseformPhones(cloud->PPhones(found_ids[f])) == phones;
      if (identical) {
        KEL_TRACE(Logfile::AW, 1, "Addword: identical baseform for %s found!\n", word);
        continue;
      }
    }
    const int rc = target->Add(word, soundslike, reinterpret_cast<const unsigned char*>(phones.c_str()),
                               kMaxPerSpelling, -1);
    if (rc > 0 && stored != nullptr) ++*stored;
  } while (i < pron_count);
  return i;
}

// Takes the alternatives Check_4_Acronyms makes of the spelling one by one: first their tokens get
// pronunciations, then the whole text is glued for target_pool. last holds the result of the
// latest step and is returned when positive, otherwise kOk.
int AWP_Class::Check_Baseform(const char* spelling, int target_pool, int pool_kind, int pool_set,
                              BsfCloud* cloud) {
  if (mode_ != kPhonetic || loaded != 1 || cloud == nullptr || spelling == nullptr)
    return kNotAllowed;
  const int cap = std::clamp(cloud->GetMaxGlueSize(), 0, kMaxFoundIds);
  char replaced[kSpellingBytes];
  if (replaceExotics(spelling, replaced, kSpellingBytes) != kOk) return kTooLong;
  translation_output first;
  if (Check_4_Acronyms(replaced, &first) < 0) return kTooLong;

  // The store's lookups fill its temporary pool: that is the user pool the
  // tokens' pronunciations go to.
  const int user_pool = cloud->TempPoolNum();
  BsfPool* user = cloud->Pool(user_pool);
  const int use_library = snlk_use != 0 ? 1 : 0;
  int last = kOk;
  // AddBaseformsToPool loops up to the pron_count a search leaves behind, so this has to follow
  // directly on a Do_Word_LM_only that returned kOk.
  auto store = [&](const std::string& under, const std::string& sounds, const int* ids, int n) {
    int stored = 0;
    AddBaseformsToPool(under.c_str(), sounds.c_str(), user_pool, topn_prons, ids, n, cloud,
                       &stored);
    last = stored;
    return stored;
  };

  for (translation_output* alt = &first; alt != nullptr; alt = alt->next.get()) {
    // A copy, because a token that could not be built is blanked out of it before the glue step.
    std::string text = alt->text;
    const std::vector<std::string> tokens = LookupTokens(text);
    const bool single = tokens.size() == 1;
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      const std::string& token = tokens[j];
      // A lone token is stored under the caller's own spelling, so when the text equals the
      // spelling no glue step is needed.
      const std::string under = single ? std::string(spelling) : token;
      const int length = static_cast<int>(token.size());
      int kind = j < static_cast<std::size_t>(kMaxTokens) ? alt->kinds[j] : 0;

      BsfCloudIterator it;
      const int id = cloud->Find_Baseform(it, token.c_str(), pool_kind, 0, pool_set, 0);
      const bool found = id > 0;
      const bool unknown = id < 0;
      // The bits of an id from 20 up are its pool number: 0x300005 >> 20 is 3. Tokens already in
      // the user pool are neither copied nor searched again.
      const bool in_user = id >= 0 && (id >> 20) == user_pool;
      std::string token_sounds;
      if (found && !in_user)
        if (const char* s = cloud->SoundsLike(id); s != nullptr) token_sounds = s;

      // Kind 0 leaves a known token to the glue step. A known acronym stays kind 1 only below four
      // characters, and an unknown one becomes kind 2, which is read both letter by letter and as
      // a word.
      if (found && kind == 1) {
        kind = length < kShortToken ? 1 : 0;
      } else if (unknown && kind == 0 && length < kShortToken && (allow_auto_ & kAutoSpellOut) != 0) {
        kind = 2;
      } else if (unknown && kind == 1) {
        kind = 2;
      }

      int found_ids[kMaxFoundIds];
      int found_count = 0;
      if (found && kind != 0 && !in_user) {
        // Read them all before the user pool grows.
        found_ids[found_count++] = id;
        // Collects the other baseforms of the same token. An id seen before ends the loop, as does
        // a full array, so a repeating iterator cannot keep it running.
        for (int b = cloud->Find_Baseform(it, nullptr, 0, 0, 0, 0);
             b >= 0 && found_count < kMaxFoundIds &&
             std::find(found_ids, found_ids + found_count, b) == found_ids + found_count;
             b = cloud->Find_Baseform(it, nullptr, 0, 0, 0, 0))
          found_ids[found_count++] = b;
        for (int f = 0; f < found_count && user != nullptr; ++f) {
          const std::string phones = BaseformPhones(cloud->PPhones(found_ids[f]));
          if (phones.empty()) continue;
          const char* sounds = cloud->SoundsLike(found_ids[f]);
          last = user->Add(token.c_str(), sounds, reinterpret_cast<const unsigned char*>(phones.data()),
                           kMaxPerSpelling, static_cast<int>(phones.size()));
        }
      }

      if ((unknown || kind != 0) && !in_user) {
        std::string word = token;
        if (kind != 0 && (allow_auto_ & kAutoSpellOut) != 0) {
          word.clear();
          for (std::size_t c = 0; c < token.size(); ++c) {
            if (!word.empty()) word += separator_char;
            word += token[c];
            // Both bytes of a double-byte character stay together, with no separator between them.
            // With '-' as separator, "abc" becomes "a-b-c".
            if (dbcsleadbyte(static_cast<unsigned char>(token[c])) != 0 && c + 1 < token.size())
              word += token[++c];
          }
          // The spelled-out form replaces a sounds-like reused from the store.
          token_sounds = word;
        }
        std::string made_sounds, converted;
        const bool made = LookupSoundslike(session, word, use_library, &made_sounds, &converted);
        // With sounds-like generation on, a failed conversion is retried with each generated text
        // appended after a '~'. This path then returns at once, so later tokens, other
        // alternatives and the glue step are not reached.
        if (!made && snlk_use != 0) {
          const int answers = GenerateSoundslike(word.c_str());
          bool any = false;
          for (int a = 0; a < answers; ++a) {
            std::string sounds, spoken;
            const std::string request =
                word + "~" + soundslike_texts[static_cast<std::size_t>(a)].data();
            if (!LookupSoundslike(session, request, use_library, &sounds, &spoken)) continue;
            if (Do_Word_LM_only(spoken.c_str()) != kOk) continue;
            if (store(under, sounds, found_ids, found_count) > 0) any = true;
          }
          return any ? kOk : kNoSoundslike;
        }
        bool built = false;
        if (made) {
          last = Do_Word_LM_only(converted.c_str());
          // The converted sounds-like only fills a gap: a reused or spelled-out one takes
          // precedence.
          if (token_sounds.empty()) token_sounds = made_sounds;
          if (last == kOk) {
            store(under, token_sounds, found_ids, found_count);
            built = true;
          }
        }
        if (!built) {
          // The token goes from the text the store glues.
          for (char c : word)
            if (const std::size_t at = text.find(c); at != std::string::npos) text[at] = ' ';
          const std::vector<std::string> rest = LookupTokens(text);
          text = rest.empty() ? std::string() : rest.front();
          // Also keeps the token from being read as a word just below.
          kind = 0;
        }
        if ((kind == 1 && length >= kLongAcronym) || kind == 2) {
          // Searches the token itself, not the spelled-out word, and so replaces the earlier
          // search's results. Those were stored above, before this call.
          last = Do_Word_LM_only(token.c_str());
          if (last == kOk) store(under, std::string(), found_ids, found_count);
        }
      }
    }

    if (tokens.size() > 1 || text != spelling) {
      // The glued phones are collected first and added afterwards, so the lookup is finished
      // before the target pool changes. cap bounds how many are kept.
      std::vector<std::string> glued;
      BsfCloudIterator it;
      for (int b = cloud->Find_Baseform(it, text.c_str(), pool_kind, 1, pool_set, 0);
           b >= 0 && static_cast<int>(glued.size()) < cap;
           b = cloud->Find_Baseform(it, nullptr, 0, 0, 0, 0)) {
        std::string phones = BaseformPhones(cloud->PPhones(b));
        if (!phones.empty()) glued.push_back(std::move(phones));
      }
      BsfPool* target = cloud->Pool(target_pool);
      for (const std::string& phones : glued)
        if (target != nullptr)
          last = target->Add(spelling, text.c_str(),
                             reinterpret_cast<const unsigned char*>(phones.data()), kMaxPerSpelling,
                             static_cast<int>(phones.size()));
      // From here pron_count tells the number of glued baseforms and no longer that of the last
      // search.
      pron_count = static_cast<int>(glued.size());
    }
  }
  return last > 0 ? last : kOk;
}
