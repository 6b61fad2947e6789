// AWP_Class::Initialize: the builder's settings and data, in a fixed order.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "addword/acadwo.h"
#include "addword/aw_alloc.h"
#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

const char kInitialize[] = "AWP_Class::Initialize";

constexpr int kAnyInt = 2147483647;  // settings take -kAnyInt .. kAnyInt
constexpr int kAutoWithTokenizer = 1;
constexpr int kAutoBlanksOnly = 2;
constexpr int kAutoKeepGrammarFailure = 4;
constexpr int kAutoSoundsLike = 8;
constexpr int kAutoSoundsLikeSettable = 16;
// Serves as the default for optional texts, so that a missing entry can be told from one set to an
// empty value.
constexpr char kNotSet[] = "N.A.";

// Takes and releases the logger's lock itself, so it must be called without that lock held.
void AwHeader(int level, const char* title) {
  if (!LoggerP->Enabled(Logfile::AW, level)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::AW);
  LoggerP->Header(title);
  LoggerP->Unlock();
}

// value x 256 truncated toward zero, kept to its low 16 bits.
int16_t Scaled16(double value) {
  // Values from 128 up no longer fit a signed 16-bit number and keep only their bits: 200 becomes
  // 51200, held as -14336. The floors derived later read those bits as unsigned and so get 51200
  // back.
  const double t = std::trunc(value * 256.0);
  if (!std::isfinite(t) || t < INT32_MIN || t > INT32_MAX) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(t)));
}

// 256 x log10(p) truncated toward zero; -32768 for p 0 (or below).
int16_t LogWeight(double p) {
  // Written as a negation so that NaN also lands here. For other values, 0.1 gives -256 and 0.5
  // gives -77.
  if (!(p > 0.0)) return -32768;
  const double t = std::trunc(256.0 * std::log10(p));
  if (!std::isfinite(t) || t <= -32768.0) return -32768;
  return t >= 32767.0 ? int16_t{32767} : static_cast<int16_t>(t);
}

// The settings of the "Phonetic Baseform Builder" stanza read by
// Initialize before the derived values, in this order; the first one
// missing or out of range fails the initialisation.
enum class SettingKind { kReal, kShort, kInt, kText, kStackScale, kTreeScale };
// One row of the table. The kind tells which of the three member pointers is set; the scales and
// texts use none, because their values do not go straight into a member.
struct PhoneticSetting {
  const char* key;
  SettingKind kind;
  float AWP_Class::*real = nullptr;
  int16_t AWP_Class::*short_value = nullptr;
  int32_t AWP_Class::*int_value = nullptr;
};
// The order of the rows decides which missing setting is met first. A new kind also needs its case
// in ReadPhoneticSettings.
const PhoneticSetting kPhoneticSettings[] = {
    {"Stack Scale", SettingKind::kStackScale},
    {"Add To Tree Scale", SettingKind::kTreeScale},
    {"Stack Limit", SettingKind::kShort, nullptr, &AWP_Class::stack_limit},
    {"Stack Limit 2", SettingKind::kShort, nullptr, &AWP_Class::stack_limit2},
    {"LM Weight", SettingKind::kReal, &AWP_Class::lm_weight},
    {"FM Weight", SettingKind::kReal, &AWP_Class::fm_weight},
    {"DM Weight", SettingKind::kReal, &AWP_Class::dm_weight},
    {"Acro Weight", SettingKind::kReal, &AWP_Class::acro_weight},
    {"Frontier Lim", SettingKind::kShort, nullptr, &AWP_Class::frontier_limit},
    {"Length Fail Lim", SettingKind::kInt, nullptr, nullptr, &AWP_Class::length_fail_lim},
    {"Questions_On", SettingKind::kText},
    {"Acronym Mix-in", SettingKind::kText},
    {"Separators", SettingKind::kText},
    {"Speech Use Factor", SettingKind::kReal, &AWP_Class::speech_use_factor},
    {"Number Of Trees", SettingKind::kInt, nullptr, nullptr, &AWP_Class::tree_count},
    {"Answer Lim", SettingKind::kShort, nullptr, &AWP_Class::answer_limit},
    {"DM Check Thresh", SettingKind::kReal, &AWP_Class::dm_check_thresh},
};

}  // namespace

// A null resolve or trans keeps the one from an earlier call, but the owner is always replaced.
// The acoustic part runs first, as the phonetic part may fall back on it.
int AWP_Class::Initialize(Resolve* resolve, BsfTrans* trans, Session* owner, short type) {
  session = owner;
  if (resolve != nullptr) resolver = resolve;
  if (trans != nullptr) translator = trans;
  acoustic_available = 0;
  if (resolver == nullptr) {
    LogMessage(KDZAE0243W, kInitialize, "Failed to find Resolve file.");
    return kSettings;
  }
  resolver->SetStanza("Acoustic Baseform Builder");
  if (type != kTreeOnly) AwHeader(1, "Add Word:  Initializing acoustic addword");
  // The default has to be in place before InitializeAcoustic, which passes this member as its own
  // default.
  speech_noise_ratio = 1.5f;
  if (type == kTreeOnly) {
    // Tree-only use skips the acoustic part, and acoustic_available stays 0. From here on it is an
    // ordinary phonetic setup.
    type = kPhonetic;
  } else if (const int rc = InitializeAcoustic(type); rc != kOk) {
    return rc;
  }
  // Set before InitializePhonetic, which may change it to kAcoustic.
  mode_ = type;
  if (mode_ != kPhonetic) {
    KEL_TRACE(Logfile::AW, 1, "No phonetic baseforms will be built by awpclass\n");
    return kOk;
  }
  return InitializePhonetic(type);
}

// Loads the transition values and hands the session a new Acadwo. Without usable values this fails
// only for a purely acoustic type; for others it returns kOk with acoustic_available left at 0.
int AWP_Class::InitializeAcoustic(short type) {
  int count = 0;
  const void* image = LoadImage("Transition File", 4, count, type != kAcoustic);
  // Fewer values than the arcs squared would let the arc search read past
  // them: such a file counts as missing.
  const int32_t arcs = translator != nullptr ? translator->GetNumArcs() : 0;
  // The product is made in 64 bits: 50000 arcs squared is 2500000000, more than 32 bits hold.
  if (image != nullptr && static_cast<int64_t>(count) < static_cast<int64_t>(arcs) * arcs) {
    LogMessage(KDZAE0240W, kInitialize, "Bad data in %s.", "Transition File");
    image = nullptr;
  }
  if (image == nullptr) return type == kAcoustic ? kSettings : kOk;
  // The values are used in place when the image is aligned for int32_t, otherwise copied. In the
  // second case transition_data points into transition_copy, which must not be resized while the
  // pointer is in use.
  if (reinterpret_cast<uintptr_t>(image) % alignof(int32_t) == 0) {
    transition_data = static_cast<const int32_t*>(image);
  } else {
    transition_copy.resize(static_cast<std::size_t>(count));
    std::memcpy(transition_copy.data(), image, transition_copy.size() * sizeof(int32_t));
    transition_data = transition_copy.data();
  }
  float threshold = 10.0f, tail_scale = 0.3f;
  int max_dm_list = 1;
  resolver->Parameter("Acoustic Threshold", threshold, 10.0, -FLT_MAX, FLT_MAX);
  resolver->Parameter("Acoustic Tail Scale", tail_scale, 0.3, -FLT_MAX, FLT_MAX);
  resolver->Parameter("Max DM List", max_dm_list, 1, -kAnyInt, kAnyInt);
  resolver->Parameter("Speech/Noise Ratio", speech_noise_ratio, speech_noise_ratio, -FLT_MAX,
                      FLT_MAX);
  auto* acoustic = new Acadwo();
  if (session != nullptr) {
    // The session takes over the new object and hands back the one it held, which is then released
    // here. The comparison keeps the new object from being deleted if it comes back itself.
    Acadwo* previous = session->setAcadwo(acoustic);
    if (previous != nullptr && previous != acoustic) {
      previous->Free();
      delete previous;
    }
    acoustic->setSession(session);
    acoustic->Init(translator, transition_data, threshold, tail_scale, max_dm_list);
  } else {
    // Nobody would hold it.
    delete acoustic;
  }
  acoustic_available = 1;
  return kOk;
}

// The order matters throughout: settings before the tables sized by them, weights before their
// logs, flags normalised before they are used. Lookups apply to the stanza set last, so it is set
// again after calls that may have moved it.
int AWP_Class::InitializePhonetic(short) {
  if (translator == nullptr) {
    LogMessage(KDZAE0403W, kInitialize, "Unable to find phones.");
    return kSettings;
  }
  AwHeader(1, "Add Word:  Initializing normal addword");
  // Check_Baseform and Do_Word_LM_only refuse to work unless this is 1, so an initialisation that
  // fails part way leaves the builder closed.
  loaded = 0;
  silence_phone = translator->silence_phone;
  phone_count = translator->GetPhoneNum();
  // Enough bytes for the bit numbers 0 to phone_count + 1: with 50 phones, 51 / 8 + 1 is 7 bytes,
  // or 56 bits.
  bigram_row_bytes = (phone_count + 1) / 8 + 1;

  // Without the build-time settings there can be no phonetic search. If the acoustic part is ready
  // the builder goes on with that alone and reports success.
  if (ReadBuildtimeSettings() != kOk) {
    if (acoustic_available == 1) {
      mode_ = kAcoustic;
      return kOk;
    }
    return kSettings;
  }
  if (const int rc = ReadPhoneticSettings(); rc != kOk) return rc;
  if (const int rc = MakeTables(); rc != kOk) return rc;

  // These lookups rely on the stanza ReadPhoneticSettings has set. That call has also made sure
  // the three texts exist; here only the exact words "Phones" and "Yes" switch an option on.
  const char* questions = resolver->Lookup("Questions_On");
  questions_on_phones = questions != nullptr && std::strcmp(questions, "Phones") == 0 ? 1 : 0;
  const char* mix_in = resolver->Lookup("Acronym Mix-in");
  acronym_mix_in = mix_in != nullptr && std::strcmp(mix_in, "Yes") == 0 ? 1 : 0;
  // Has to come before the log weights are made: weight 0 gives the trees log 1, which is 0, and
  // the acronym outputs -32768.
  if (acronym_mix_in == 0) acro_weight = 0.0f;

  // The value's first and last characters delimit the separators.
  const char* value = resolver->Lookup("Separators");
  // A value of four characters such as '-.' with its quotes gives two separators. Below three
  // characters there are none, and the blank stays as separator_char.
  const int n = value != nullptr ? static_cast<int>(std::strlen(value)) - 2 : 0;
  // Element 0 is the count and the characters follow, so the count is limited to what an int16_t
  // holds.
  separators.assign(1, 0);
  separator_char = ' ';
  if (n >= 1) {
    separators[0] = static_cast<int16_t>(std::min(n, 32767));
    for (int i = 0; i < separators[0]; ++i)
      separators.push_back(static_cast<unsigned char>(value[1 + i]));
    // The first separator is the one Check_Baseform puts between spelled-out letters.
    separator_char = value[1];
  }

  if (const int rc = rules->Initialize(resolver, phone_count); rc != ruleSystem::kOk) return rc;

  // Equals kScoreMin-like bottom plus the scale, with the 16 bits read as unsigned: a scale of 10
  // is 2560 and gives -30208, one of 200 is 51200 and gives 18432.
  stack_floor = static_cast<int16_t>(static_cast<uint16_t>(stack_scale) - 32768u);
  tree_floor = static_cast<int16_t>(static_cast<uint16_t>(tree_scale) - 32768u);
  lts_log_weight = LogWeight(1.0 - static_cast<double>(acro_weight));
  acro_log_weight = LogWeight(acro_weight);

  // Set again because the rules were initialised with the same resolver in between.
  resolver->SetStanza("Phonetic Baseform Builder");
  if (resolver->Parameter("No Answer Multiplier", no_answer_multiplier, Resolve::kRequiredReal,
                          -FLT_MAX, FLT_MAX) != 0 ||
      resolver->Parameter("PS2 Time Limit", ps2_time_limit, Resolve::kRequiredReal, -FLT_MAX,
                          FLT_MAX) != 0)
    return kSettings;
  time_limit = ps2_time_limit;
  no_answer_time_limit = ps2_time_limit * no_answer_multiplier;
  // The negated test also catches NaN, which a plain greater-than would let through.
  // no_answer_limit is copied only after this cap.
  if (!(no_answer_time_limit <= static_cast<float>(kMaxNoAnswerSeconds))) {
    KEL_TRACE(Logfile::AW, 1, "Max Addword Timeout Limited to:  %6.3f\n",
              static_cast<double>(kMaxNoAnswerSeconds));
    no_answer_time_limit = static_cast<float>(kMaxNoAnswerSeconds);
  }
  no_answer_limit = no_answer_time_limit;
  bigrams_present = resolver->FileQ("Bigrams") != nullptr ? 1 : 0;

  // A bad value here does not fail the initialisation; it only turns automatic addword off.
  if (ReadTestreeSettings() != kOk) allow_auto_ = 0;
  if (topn_prons > max_prons) topn_prons = max_prons;
  // Must run before the flags are taken apart below, since it may add or drop the tokenizer bit.
  NormaliseAutoAddword();
  snlk_settable = allow_auto_ & kAutoSoundsLikeSettable;
  snlk_use = allow_auto_ & kAutoSoundsLike;
  OpenYqsnlk();
  ReadTokenizerSettings(allow_auto_);

  // One entry more than max_prons: when getProb inserts into a full list, the last pronunciation
  // is pushed into this spare one.
  const int32_t entries = max_prons >= 0 ? max_prons + 1 : 0;
  prons = static_cast<Pron*>(AwAlloc(static_cast<std::size_t>(entries), sizeof(Pron)));
  if (prons == nullptr) return kAllocation;
  prons_size = entries;
  grammar_capacity = kGrammarSlots;
  grammars.fill(nullptr);
  FindGrammarDirectory();

  // ReadTestreeSettings has moved to another stanza, and the phone file belongs to this one.
  resolver->SetStanza("Phonetic Baseform Builder");
  if (rslv_file("Phone File", phone_file, 0) != kOk) return kSettings;
  if (phone_inventory.Initialize(phone_file.c_str()) != 0) {
    LogMessage(KDZAE0246W, kInitialize, "Failed to initialize phones file '%s'.",
               AsFileName(phone_file.c_str()));
    return kTrees;
  }
  if (const int rc = Read_Delayed(); rc != kOk) {
    LogMessage(KDZAE0250W, kInitialize, "Failed with return code %d initializing data files.", rc);
    return rc;
  }
  TraceRunTimeParameters();
  return kOk;
}

int AWP_Class::ReadBuildtimeSettings() {
  resolver->SetStanza("Added At Buildtime");
  struct Setting {
    const char* key;
    int16_t* value;
  } const settings[] = {
      {"Number Letter Outputs", &letter_output_count},
      {"Additional Acro Outputs", &acro_output_count},
      {"Max Outputs Per Letter", &max_outputs_per_letter},
      {"Map Size", &map_size},
      {"Tree Format", &tree_format},
  };
  // All of these are required. The first that cannot be read ends the loop, and the later members
  // keep their old values.
  for (const Setting& s : settings)
    if (resolver->Parameter(s.key, *s.value, Resolve::kRequiredInt, -kAnyInt, kAnyInt) != 0)
      return kSettings;
  return kOk;
}

int AWP_Class::ReadPhoneticSettings() {
  resolver->SetStanza("Phonetic Baseform Builder");
  // The two scales are read as reals into locals, because the members hold them times 256 in 16
  // bits.
  float stack_scale_value = 0.0f, tree_scale_value = 0.0f;
  for (const PhoneticSetting& s : kPhoneticSettings) {
    int rc = 0;
    switch (s.kind) {
      case SettingKind::kReal:
        rc = resolver->Parameter(s.key, this->*s.real, Resolve::kRequiredReal, -FLT_MAX, FLT_MAX);
        break;
      case SettingKind::kStackScale:
      case SettingKind::kTreeScale:
        rc = resolver->Parameter(
            s.key, s.kind == SettingKind::kStackScale ? stack_scale_value : tree_scale_value,
            Resolve::kRequiredReal, -FLT_MAX, FLT_MAX);
        break;
      case SettingKind::kShort:
        rc = resolver->Parameter(s.key, this->*s.short_value, Resolve::kRequiredInt, -kAnyInt,
                                 kAnyInt);
        break;
      case SettingKind::kInt:
        rc = resolver->Parameter(s.key, this->*s.int_value, Resolve::kRequiredInt, -kAnyInt,
                                 kAnyInt);
        break;
      // Only the presence of the text is checked here; InitializePhonetic looks the value up again
      // and interprets it.
      case SettingKind::kText: {
        const char* text = nullptr;
        rc = resolver->Parameter(s.key, text, nullptr);
        break;
      }
    }
    if (rc != 0) return kSettings;
  }
  if (answer_limit > kAnswerLimitCap) answer_limit = kAnswerLimitCap;
  stack_scale = Scaled16(stack_scale_value);
  tree_scale = Scaled16(tree_scale_value);
  return kOk;
}

int AWP_Class::MakeTables() {
  // A negative count turned into size_t would ask for an enormous table, so it is refused first.
  if (letter_output_count < 0 || acro_output_count < 0 || map_size < 0) return kAllocation;
  const std::size_t outputs =
      static_cast<std::size_t>(letter_output_count) + static_cast<std::size_t>(acro_output_count);
  survivors.assign(outputs + 1, 0);
  // One slot per output, the letter outputs and the additional acronym outputs together. Outputs
  // count from 1, so output n is found at n - 1.
  output_phones.assign(outputs, nullptr);
  letter_output_lists.assign(static_cast<std::size_t>(map_size), nullptr);
  return kOk;
}

// Unlike the required settings, these have defaults, and reading goes on after a problem, so one
// bad value does not keep the others from being read.
int AWP_Class::ReadTestreeSettings() {
  resolver->SetStanza("Testree Control");
  int problems = 0;
  problems |= resolver->Parameter("Min LO Score", min_lo_score, 0.02, -DBL_MAX, DBL_MAX);
  problems |= resolver->Parameter("Min Path Score", min_path_score, 0.005, -DBL_MAX, DBL_MAX);
  problems |= resolver->Parameter("Path Score Scale", path_score_scale, 0.2, -DBL_MAX, DBL_MAX);
  problems |= resolver->Parameter("Max Prons", max_prons, 3, -kAnyInt, kAnyInt);
  problems |= resolver->Parameter("TopN Prons", topn_prons, 3, -kAnyInt, kAnyInt);
  problems |= resolver->Parameter("Allow Auto Addword", allow_auto_, 0, -kAnyInt, kAnyInt);
  problems |= resolver->Parameter("Max Delta", max_delta, 1.0, -DBL_MAX, DBL_MAX);
  return problems != 0 ? kSettings : kOk;
}

// Settles the two mode bits so that a positive setting has exactly one of them. Both set leaves
// blanks only, so 3 becomes 2; neither set adds the tokenizer, so 8 becomes 9. A setting of 0
// stays 0.
void AWP_Class::NormaliseAutoAddword() {
  int f = allow_auto_;
  const int modes = f & (kAutoWithTokenizer | kAutoBlanksOnly);
  if (modes == (kAutoWithTokenizer | kAutoBlanksOnly))
    f &= ~kAutoWithTokenizer;
  else if (modes == 0 && f > 0)
    f |= kAutoWithTokenizer;
  allow_auto_ = f;
  auto_state_ = f > 0 ? 1 : 0;
  // -1 marks the session's choice as still open, and one made already is kept. The result is 1
  // when automatic addword is off or bit 4 is set, otherwise 0: 9 gives 0 and 13 gives 1.
  if (session != nullptr && session->getfail_grammar_if_missing_baseforms() == -1)
    session->setfail_grammar_if_missing_baseforms((f & kAutoKeepGrammarFailure) != 0 || f == 0 ? 1
                                                                                               : 0);
}

void AWP_Class::ReadTokenizerSettings(int flags) {
  // Leaves the member alone when the entry is missing, and reports whether it holds a value
  // afterwards.
  auto read = [this](const char* key, std::optional<std::string>& into) {
    const char* value = nullptr;
    resolver->Parameter(key, value, kNotSet);
    if (value != nullptr && std::strcmp(value, kNotSet) != 0) into = value;
    return into.has_value();
  };
  if ((flags & kAutoWithTokenizer) != 0) {
    bool any = read("Break-Join-Left", break_join_chars);
    // The read stands before the || so that it is carried out even when an earlier one found
    // something.
    any = read("Remove-Join-Left-Right", remove_join_chars) || any;
    any = read("Remove-Characters", remove_chars) || any;
    any = read("Tokenize-Characters", tokenize_chars) || any;
    // The defaults come as a set: they apply only when none of the four entries is given. Setting
    // just one leaves the others without a value.
    if (!any) {
      remove_join_chars = "\"`'";
      remove_chars = "~,;!?:\\-^[]{}()|_";
      tokenize_chars = "#$%*+.@><=&/";
    }
  }
  // The replacement pair is read whatever the flags say, and has no defaults.
  read("Replace-Characters", replace_chars);
  read("Replacement-Characters", replacement_chars);
}

// The path comes from the language's section of the configuration named by SPCH_CFG. Without a
// configuration, a language or an entry, it is built from the SPCH_RO directory: for a language xx
// it ends in /langs/xx/addword.
void AWP_Class::FindGrammarDirectory() {
  const char* language =
      session != nullptr && session->getLanguage() != nullptr ? session->getLanguage() : "";
  grammar_directory.clear();
  if (const char* config = getreg("SPCH_CFG"); config != nullptr && *language != '\0') {
    Stanza file("config");
    if (file.open(config, kStanzaReadOnly) == 0) {
      if (const char* path = file.Get(language, "Addword-FST-Grammar-Path"); path != nullptr)
        grammar_directory = path;
      file.close();
    }
  }
  if (grammar_directory.empty())
    grammar_directory = std::string(sysvget(SPCH_RO)) + "/langs/" + language + "/addword";
  KEL_TRACE(Logfile::AW, 2, "    %-24s %s\n", "Addword grammars", grammar_directory.c_str());
  // Its outcome never fails the initialisation.
  LoadFSTGrammars(grammar_directory.c_str());
}

// The lock is dropped before the second header and taken again after it, because AwHeader locks
// for itself.
void AWP_Class::TraceRunTimeParameters() const {
  if (!LoggerP->Enabled(Logfile::AW, 2)) return;
  AwHeader(2, "Add Word:  Run-Time Parameters ----------------------");
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::AW);
  // The scales are stored times 256, so they are divided back for the log.
  LoggerP->Log("    Scale factor       :  %6.3f\n", stack_scale / 256.0);
  LoggerP->Log("    Add to tree factor :  %6.3f\n", tree_scale / 256.0);
  LoggerP->Log("    Stack Limit        :  %6d\n", stack_limit);
  LoggerP->Log("    Stack Limit 2      :  %6d\n", stack_limit2);
  LoggerP->Log("    Time Limit - 1 SP  :  %6.3f\n", static_cast<double>(ps2_time_limit));
  LoggerP->Log("    Time Limit - 2 SP  :  %6.3f\n", static_cast<double>(time_limit));
  LoggerP->Log("    No answer multipler:  %6.3f\n", static_cast<double>(no_answer_multiplier));
  LoggerP->Log("    LM Weight          :  %6.3f\n", static_cast<double>(lm_weight));
  LoggerP->Log("    FM Weight          :  %6.3f\n", static_cast<double>(fm_weight));
  LoggerP->Log("    DM Weight          :  %6.3f\n", static_cast<double>(dm_weight));
  LoggerP->Log("    Frontier Limit     :  %6d\n", frontier_limit);
  LoggerP->Log("    Answer Limit       :  %6d\n", answer_limit);
  LoggerP->Unlock();
  AwHeader(2, "Add Word:  Compile-Time Parameters ------------------");
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::AW);
  LoggerP->Log("    Max baseform length:  %6d\n", kMaxBaseformLength);
  LoggerP->Log("    Root LM Score      :  %10.10f\n", 0.0);
  LoggerP->Log("    Root Match Score   :  %10.10f\n", 0.1953125);
  LoggerP->Unlock();
}
