/*
 * Loads the liaison tables: the liaison phones, the phones that accept a liaison, and the spelling
 * and phone patterns for each class. LoadLiaisons reads the phones first, then calls LoadAcceptors
 * and LoadPatterns, each of which selects the stanzas it needs. Names are turned into numbers
 * through PhoneOrNone, so the phone inventory must be loaded before this runs. Pattern values pass
 * through Load_Liaison, which splits them at blanks and frames the spellings.
 */
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "vocab/bsf_trans.h"

namespace {

constexpr char kLiaisonRoutine[] = "BsfTrans::Initialize";

// Tabs and other white space are not separators; they stay part of a name or pattern.
bool IsBlank(char c) { return c == ' '; }

}  // namespace

int BsfTrans::LoadLiaisons(Resolve& resolver) {
  resolver.SetStanza("Liaisons");
  int16_t number = 0;
  resolver.Parameter("Number", number, 0, 0, 32767);
  // Without liaisons the load still succeeds, and the acceptor and pattern stanzas are not read.
  if (number == 0) return kOk;
  // The pattern arrays hold kMaxLiaisons entries and are indexed by class, so a larger number must
  // stop here.
  if (number > kMaxLiaisons) {
    LogMessage(KDZAE0023W, kLiaisonRoutine, "Exceeded limit of %d liasons.", kMaxLiaisons);
    return kBadData;
  }
  liaisons_enabled = 1;
  num_liaisons = number;
  for (int k = 1; k <= number; ++k) {
    const std::string key = "L" + std::to_string(k);
    const char* name = nullptr;
    resolver.Parameter(key.c_str(), name, "");
    const int16_t phone = PhoneOrNone(name);
    if (phone < 0) {
      LogMessage(KDZAE0024W, kLiaisonRoutine, "Invalid phone nunber for liason phone '%s'.", AsText(name));
      return kBadLiaisonPhone;
    }
    liaison_phones[k - 1] = static_cast<uint8_t>(phone);
  }
  const int result = LoadAcceptors(resolver);
  return result != kOk ? result : LoadPatterns(resolver);
}

int BsfTrans::LoadAcceptors(Resolve& resolver) {
  // One flag byte per phone, indexed by phone number. The flags pointer is taken after the resize,
  // which may move the storage.
  acceptor_flag_bytes_.assign(static_cast<std::size_t>(num_phones_), 0);
  acceptor_flags = acceptor_flag_bytes_.data();
  acceptor_list_.clear();
  auto accept = [this](const std::string& name) {
    const int16_t phone = PhoneOrNone(name.c_str());
    if (phone < 0) {
      LogMessage(KDZAE0025W, kLiaisonRoutine, "Invalid phone number for acceptor phone '%s'.",
                 AsText(name.c_str()));
      return false;
    }
    // A phone named twice is listed twice and counted twice in num_acceptors, while its flag is
    // simply set again.
    acceptor_list_.push_back(static_cast<uint8_t>(phone));
    acceptor_flag_bytes_[phone] = 1;
    return true;
  };
  int16_t wanted = 0;
  resolver.Parameter("Number of Acceptors", wanted, 0, 0, 32767);
  // A nonzero count takes that many names from one value: with 2 and "P T K", P and T are read and
  // K is ignored. A zero count switches to onset mode, where the acceptors come from O1, O2 and so
  // on in "Onset".
  if (wanted != 0) {
    const char* text = nullptr;
    resolver.Parameter("Acceptors", text, "");
    // A name ends at a blank; a leading blank or too few names leave empty
    // names, which are refused.
    for (int i = 0; i < wanted; ++i) {
      const char* end = text;
      while (*end != '\0' && !IsBlank(*end)) ++end;
      if (!accept(std::string(text, end))) return kBadData;
      text = end;
      while (IsBlank(*text)) ++text;
    }
  } else {
    onset_mode = 1;
    resolver.SetStanza("Onset");
    int16_t onsets = 0;
    resolver.Parameter("Number", onsets, 0, 0, 32767);
    for (int k = 1; k <= onsets; ++k) {
      const std::string key = "O" + std::to_string(k);
      const char* name = nullptr;
      resolver.Parameter(key.c_str(), name, "");
      if (!accept(name)) return kBadData;
    }
  }
  num_acceptors = static_cast<int16_t>(acceptor_list_.size());
  return kOk;
}

int BsfTrans::LoadPatterns(Resolve& resolver) {
  resolver.SetStanza("Generate");
  const char* value = nullptr;
  resolver.Parameter("Never", value, "");
  Load_Liaison(value, &generate_never_, false);
  for (int k = 1; k <= num_liaisons; ++k) {
    const std::string n = std::to_string(k);
    resolver.Parameter(("Always_L" + n).c_str(), value, "");
    Load_Liaison(value, &always_[k - 1], false);
    resolver.Parameter(("Terms__L" + n + "S").c_str(), value, "");
    Load_Liaison(value, &terms_s_[k - 1], false);
    resolver.Parameter(("Terms__L" + n + "P").c_str(), value, "");
    // Phone strings are kept raw: a frame of blanks or a stripped "." would change them.
    Load_Liaison(value, &terms_p_[k - 1], true);
  }
  resolver.SetStanza("Accept");
  resolver.Parameter("Never", value, "");
  Load_Liaison(value, &accept_never_, false);
  return kOk;
}

// A "." at either end leaves that end open; otherwise a blank there makes
// the pattern meet the blank around a framed spelling.
int BsfTrans::Load_Liaison(const char* value, PatternList* list, bool raw) {
  list->patterns.clear();
  if (value == nullptr) return 0;
  const char* p = value;
  while (*p != '\0') {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && !IsBlank(*end)) ++end;
    std::string token(p, end);
    p = end;
    if (!raw) {
      const bool open_start = token.front() == '.';
      // The size test makes a lone "." an open start only, so it becomes a single blank. In
      // general "ab .cd ef." yields " ab ", "cd " and " ef".
      const bool open_end = token.size() > 1 && token.back() == '.';
      if (open_end) token.pop_back();
      if (open_start) token.erase(0, 1);
      token = (open_start ? "" : " ") + token + (open_end ? "" : " ");
    }
    list->patterns.push_back(std::move(token));
  }
  return list->count();
}

// Each blank counts, so a run of two adds 2 and the result is not a count of words.
int BsfTrans::Number_of_Blank(const char* text) {
  int n = 0;
  if (text == nullptr) return 0;
  for (; *text != '\0'; ++text) n += IsBlank(*text);
  return n;
}
