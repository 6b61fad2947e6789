/*
 * Adds a pronunciation for a spelling in one of four ways, chosen by mode bits and tried in a
 * fixed order. Phones named in the text, or made by the builder from a recording, go straight into
 * a pool through StoreIn. The other two ways need a halted decoder and a build mode other than 0,
 * and hand over to Construct_Tree_Baseform or, once the word is located in the recording, to
 * Construct_Baseform. Builder codes are turned into reply codes by MapBuilderCode on the way out.
 */
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"
#include "vocab/bsi_direct.h"

namespace {

const char kBuild[] = "BSI_Direct::Build_Baseform";

// Request mode bits.
constexpr int kModeReplace = 0x1;
// Tested before kModeAcoustic, so with both bits set the phones in the text win.
constexpr int kModePhonetic = 0x2;
constexpr int kModeAcoustic = 0x4;
// Read here only with kModePhonetic; the tree path passes the whole mode on and tests this bit
// itself.
constexpr int kModePersonal = 0x8;
constexpr int kModeTreeOnly = 0x10;

constexpr int kPhoneBuffer = 200;

// TQ codes of refused texts.
constexpr int kIllegalSoundsLike = 45;
constexpr int kSpellingTooLong = 48;

// TQ code of each builder code 0..57.
constexpr int kCodeTable[58] = {
    0,  60, 62, 64, 62, 40, 40, 62, 62, 62,  // 0-9
    64, 61, 63, 0,  62, 61, 40, 40, 61, 47,  // 10-19
    45, 47, 60, 46, 40, 40, 61, 47, 62, 40,  // 20-29
    61, 44, 45, 40, 62, 47, 47, 47, 47, 61,  // 30-39
    40, 47, 64, 43, 64, 64, 46, 47, 64, 40,  // 40-49
    50, 51, 52, 53, 54, 64, 64, 64,          // 50-57
};

void WarnNoBuilder() {
  LogMessage(KDZAE0044W, kBuild, "Acoustic Addword not enabled, no Acoustic-File entry in task file.");
}

void WarnRepetitions(int repetitions) {
  LogMessage(KDZAE0045W, kBuild, "Acoustic Addword only using the first of the %d utterances specified.",
             repetitions);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BSI_Direct::Build_Baseform: Warning!",
            "Only using the first of the", repetitions, "utterances");
}

}  // namespace

// Codes outside 0..57 pass unchanged, so a function may mix builder codes with finished ones: 31
// becomes 44, while 63 stays 63. Map a code once only, since a second pass would turn 45 into 64.
int MapBuilderCode(int code) {
  if (code < 0 || code > 57) return code;
  return kCodeTable[code];
}

// A missing pool gives -1, the same as a failed add, so callers need one check only. An identical
// baseform is traced and its code handed on for the caller to tell apart.
int BSI_Direct::StoreIn(BsfPool* pool, const char* spelling, const char* soundsLike, const unsigned char* phones,
                        int limit, int length) {
  if (pool == nullptr) return -1;
  const int rc = pool->Add(spelling, soundsLike, phones, limit, length);
  if (rc == BsfPool::kSameBaseform) KEL_TRACE(Logfile::AW, 1, "Identical baseform already exists\n");
  return rc;
}

int BSI_Direct::Build_Baseform(const char* recording, int repetitions, int mode, const char* spelling,
                               const char* text, int* first, int* second) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Build_Baseform");
  if (spelling == nullptr) spelling = "";
  if (text == nullptr) text = "";
  if (recording == nullptr) recording = "";
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS * add-pron %s\n", spelling);
  if (LoggerP->Enabled(Logfile::AW, 1)) LoggerP->Header("Adding a Pronunciation");
  KEL_TRACE(Logfile::AW, 1, "Build_Baseform for '%s', mode = %d\n", spelling, mode);
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
  // The number of baseforms the pool is told to keep for the spelling: just the new one on a
  // replace, otherwise up to 5.
  const int limit = (mode & kModeReplace) ? 1 : 5;
  // No lookup finds a longer spelling: stored, it would only fill the pool.
  if (std::strlen(spelling) > static_cast<std::size_t>(BsfCloud::kMaxSpelling)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BSI_Direct::Build_Baseform: Error!",
              "Spelling longer than", BsfCloud::kMaxSpelling, "characters");
    return kSpellingTooLong;
  }

  if (mode & kModePhonetic) {
    std::string copy = text;
    char* cursor = copy.data();
    std::string sounds;
    // A leading ~ marks a sounds-like given ahead of the phone names. Without one, the sounds-like
    // carried by the spelling itself is used, if there is any.
    if (copy[0] == '~') {
      const char* token = stretok(cursor, " \t", "~");
      if (token != nullptr) sounds = token;
    }
    if (sounds.size() > static_cast<std::size_t>(kMaxSoundslike)) return kIllegalSoundsLike;
    if (sounds.empty()) {
      const char* extracted = extractSoundslike(spelling);
      // extractSoundslike gives the spelling back when it carries none.
      if (extracted != nullptr && std::string(extracted) != spelling) sounds = extracted;
    }
    BsfTrans* trans = cloud_ != nullptr ? cloud_->getBsfTrans() : nullptr;
    std::string phones;
    for (const char* name = stretok(cursor, " \t", nullptr); name != nullptr; name = stretok(cursor, " \t", nullptr)) {
      const int phone = trans != nullptr ? trans->Phone(name) : -1;
      // Each phone must fit one byte and must not be 0, because the list is handed on as a C
      // string with length -1. One unknown name refuses the whole text.
      if (phone <= 0 || phone > 255) return 45;
      phones.push_back(static_cast<char>(phone));
    }
    if (phones.empty()) return 45;

    BsfPool* pool = (mode & kModePersonal) ? personal_pool_ : (cloud_ != nullptr ? cloud_->TempPool() : nullptr);
    // Only logged here: StoreIn answers -1 for the null pool, and the call then ends with 63.
    if (pool == nullptr) {
      LogMessage(KDZAE0042W, kBuild, "Mode specified is 0x%x, but no personal or temp pool exists.", mode);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s 0x%x, %s.\n", "BSI_Direct::Build_Baseform: Error!", "Mode specified is",
                mode, "but no personal or temp pool exists");
    }
    if (StoreIn(pool, spelling, sounds.c_str(), reinterpret_cast<const unsigned char*>(phones.c_str()), limit, -1) < 0) {
      LogMessage(KDZAE0043W, kBuild, "Failed to add spelling '%s' to pool.", AsText(spelling));
      return 63;
    }
    return 0;
  }

  AddwordBuilder* builder = Builder();
  if (mode & kModeAcoustic) {
    if (builder == nullptr) {
      WarnNoBuilder();
      return 40;
    }
    if (repetitions > 1) WarnRepetitions(repetitions);
    // The builder runs the same matches as the decoder.
    ActiveSearchDecoder().dc_iter(-1);
    unsigned char phones[kPhoneBuffer] = {};
    int length = 0;
    unsigned f = 0;
    unsigned s = 0;
    const int rc = Acoustic_Construct_Baseform(recording, phones, &length, &f, &s);
    if (rc != 0) return MapBuilderCode(rc);
    // Passed out only on success; after a failure the caller finds the zeros set at the start.
    if (first != nullptr) *first = static_cast<int>(f);
    if (second != nullptr) *second = static_cast<int>(s);
    BsfPool* temp = cloud_ != nullptr ? cloud_->TempPool() : nullptr;
    if (temp == nullptr)
      LogMessage(KDZAE0046W, kBuild, "No temporary pool available for acoustic addword of spelling '%s'.",
                 AsText(spelling));
    // The length is checked before the bytes are used, as these phones are stored by count and not
    // up to a zero byte.
    if (length < 0 || length > kPhoneBuffer || StoreIn(temp, spelling, "", phones, limit, length) < 0) {
      LogMessage(KDZAE0047W, kBuild, "Failed to add spelling '%s' to temp pool for acoustic addword.",
                 AsText(spelling));
      return 63;
    }
    return 0;
  }

  // The phonetic and acoustic ways have returned by now, so only the tree and recording ways are
  // refused while the decoder runs.
  if (DecoderRunning()) {
    LogMessage(KDZAE0048W, kBuild, "Engine not halted when adding spelling '%s'.", AsText(spelling));
    return 1;
  }
  // Build mode 0 stores nothing, yet answers 0 as long as a builder exists.
  if (build_mode_ == 0) return builder == nullptr ? 40 : 0;
  if (builder == nullptr) {
    WarnNoBuilder();
    return 40;
  }
  if (repetitions > 1) WarnRepetitions(repetitions);

  if (mode & kModeTreeOnly) {
    // Stays in force when the builder does not allow automatic adding, so that case is logged and
    // mapped like a failed build.
    int rc = AddwordBuilder::kNotAllowed;
    if (builder->AllowAutoAddword() > 0) {
      // The auto state is raised for this one build and put back whatever its result, so later
      // builds see the state they had.
      const int state = builder->AutoState();
      builder->SetAutoState(1);
      rc = Construct_Tree_Baseform(mode, spelling, text);
      builder->SetAutoState(state);
    }
    if (rc == 0) return 0;
    LogMessage(KDZAE0051W, kBuild, "Failed to auto-add spelling '%s', return code %d.", AsText(spelling), rc);
    // The tree path returns raw builder codes, but also 63 for a failed save, which the mapping
    // leaves alone.
    return MapBuilderCode(rc);
  }

  // Filled in by Makebdy; the first and third are passed on as f1 and f2.
  short frames[3] = {0, 0, 0};
  const int rc = builder->Makebdy(recording, frames[0], frames[1], frames[2], 0);
  if (rc != 0) {
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s '%s', rc = %d.\n", "BSI_Direct::Build_Baseform:",
              "Failed to locate word in utterance, spelling", spelling, rc);
    return MapBuilderCode(rc);
  }
  // This result is already mapped, so it is returned as it is.
  return Construct_Baseform(mode & kModeReplace, spelling, text, recording, frames[0], frames[2]);
}

// Returns the raw builder code, which Build_Baseform maps. The output pointers are checked first
// because the builder writes through them directly, and the length is set even when it fails.
int BSI_Direct::Acoustic_Construct_Baseform(const char* recording, unsigned char* phones, int* length,
                                            unsigned* first, unsigned* second) {
  AddwordBuilder* builder = Builder();
  if (builder == nullptr || phones == nullptr || length == nullptr || first == nullptr || second == nullptr)
    return AddwordBuilder::kNotAllowed;
  if (recording == nullptr) recording = "";
  int n = 0;
  const int rc = builder->MakeWord(recording, phones, n, *first, *second);
  *length = n;
  if (rc != 0) {
    LogMessage(KDZAE0057W, "BSI_Direct::Acoustic_Construct_Baseform", "Failed to make word from file '%s', return code %d.",
               AsFileName(recording), rc);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Acoustic_Construct_Baseform: Error!",
              "Failed to make word from file", recording);
  }
  return rc;
}
