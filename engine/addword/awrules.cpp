/*
 * Compiles phone, class, rule and glottal stanzas into byte codes and rewrites phone strings with
 * them. Initialize has to succeed first; it numbers phones and classes before compiling the texts
 * that refer to them. matchPhones then walks the input through rulesOnPosition, where Rewrite
 * picks the rule lists for a phone, applyRules tests their contexts and matchr compares one
 * context with the string. In the Tphon pass left contexts look at output already written, right
 * contexts at the input. An undecided answer travels up the same path and ends the walk.
 */
#include "addword/awrules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"

namespace {

const char kRulesInit[] = "ruleSystem::Initialize";
const char kRulesTranslate[] = "ruleSystem::translatePhone";
const char kRulesResolve[] = "ruleSystem::rslvFile";

const char* const kRuleTypeNames[] = {"Tphon", "Onset", "Trailer"};

// Patterns with more optional elements than this are matched with a memo
// of (element, position) answers, so backtracking stays polynomial.
constexpr int kPlainBacktrackLimit = 4;

// Memo cell values.
constexpr uint8_t kMemoUnknown = 0;

// Shifts the answers to 1, 2 and 3, because kNoMatch is 0 and could not be told from a cell not
// yet computed.
uint8_t MemoOf(int r) { return r == ruleSystem::kNoMatch ? 1 : r == ruleSystem::kMatch ? 2 : 3; }
int AnswerOf(uint8_t m) {
  return m == 1 ? ruleSystem::kNoMatch : m == 2 ? ruleSystem::kMatch : ruleSystem::kUndecided;
}

int CodesLength(const uint8_t* s) {
  return static_cast<int>(std::strlen(reinterpret_cast<const char*>(s)));
}

}  // namespace

ruleSystem::ruleSystem() = default;
ruleSystem::~ruleSystem() = default;

bool ruleSystem::isMember(const uint8_t* codes, uint8_t code) {
  if (codes == nullptr) return false;
  for (; *codes != 0; ++codes)
    if (*codes == code) return true;
  return false;
}

// An optional file that does not resolve counts as success and leaves file null; one that resolves
// but does not open fails even when optional.
bool ruleSystem::OpenFile(Resolve& resolver, const char* tag, bool required,
                          std::unique_ptr<Stanza>& file, std::string& path) {
  const char* resolved = resolver.File(tag, !required);
  if (resolved == nullptr) {
    if (required) LogMessage(KDZAE0193W, kRulesResolve, "Failed to resolve %s", tag);
    return !required;
  }
  path = resolved;
  auto opened = std::make_unique<Stanza>("rules");
  if (opened->open(path.c_str(), kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, kRulesInit, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return false;
  }
  file = std::move(opened);
  return true;
}

int ruleSystem::Initialize(Resolve* resolver, int model_phones) {
  if (resolver == nullptr) return kFileFailed;
  model_phones_ = model_phones;
  resolver->SetStanza("Phonetic Baseform Builder");
  if (!OpenFile(*resolver, "Phone File", true, phones_file_, phones_path_) ||
      phones_file_ == nullptr)
    return kFileFailed;
  phone_count_ = phones_file_->Num_Stanzas();
  if (!OpenFile(*resolver, "Rules File", false, rules_file_, rules_path_) ||
      !OpenFile(*resolver, "Classes File", false, classes_file_, classes_path_) ||
      !OpenFile(*resolver, "Glottals File", false, glottals_file_, glottals_path_))
    return kFileFailed;
  class_count_ = classes_file_ != nullptr ? classes_file_->Num_Stanzas() : 0;
  rule_stanza_count_ = rules_file_ != nullptr ? rules_file_->Num_Stanzas() : 0;
  // Every phone code and any_phone_code stay below the word edge; class
  // codes are bytes.
  if (phone_count_ > kMaxPhones) return kCompileFailed;
  if (class_count_ > 255) return kFileFailed;
  // With 40 phones and 5 classes the any-phone code is 41 and there are 47 slots: 0 for rules that
  // never apply, 1 to 40 for phones, 41 for any phone, 42 to 46 for classes.
  any_phone_code_ = phone_count_ + 1;
  slot_count_ = class_count_ + phone_count_ + 2;

  // Runs downwards so that for a duplicate name the lowest stanza is stored last and wins; the
  // class loop below does the same.
  for (int i = phone_count_ - 1; i >= 0; --i)
    if (const char* name = phones_file_->Get(i, "Name"); name != nullptr)
      phone_codes_[name] = static_cast<uint8_t>(i + 1);
  for (int k = class_count_; k >= 1; --k)
    if (const char* name = classes_file_->Stanza_Name(k - 1); name != nullptr)
      class_codes_[name] = static_cast<uint8_t>(k);

  if (rules_file_ != nullptr) {
    static const MessageId* const kFailed[] = {&KDZAE0415W, &KDZAE0416W, &KDZAE0417W};
    static const char* const kFailedText[] = {"Failed to create Tphon rules.",
                                              "Failed to create Onset rules.",
                                              "Failed to create Trailer rules."};
    for (Rule_Type type : {Tphon, Onset, Trailer}) {
      const int rc = createRules(type);
      if (rc == kCompileFailed) LogMessage(*kFailed[type], kRulesInit, kFailedText[type]);
      if (rc != kOk) return rc;
    }
  }
  if (classes_file_ != nullptr && createClasses() != kOk) return kFileFailed;
  if (glottals_file_ != nullptr && createGlottals() != kOk) {
    LogMessage(KDZAE0418W, kRulesInit, "Failed to create Glottal rules.");
    return kCompileFailed;
  }
  return kOk;
}

// Brackets are peeled off by recursion, so [<V>] yields the class code of V with flags 2 + 16 =
// 18. Phone and class codes overlap in value, so a code has meaning only together with its flags.
bool ruleSystem::translatePhone(const std::string& token, uint8_t& code, uint8_t& flags) const {
  if (token.empty()) {
    code = 0;
    flags = kPhoneElement;
    return true;
  }
  // Tested before the class branch, which would otherwise look up a class named by the two
  // question marks.
  if (token == "<\?\?>") {  // escaped: not a trigraph
    code = static_cast<uint8_t>(any_phone_code_);
    flags = kPhoneElement;
    return true;
  }
  if (token == "$") {
    code = kWordEdge;
    flags = kPhoneElement | kWordEdgeElement;
    return true;
  }
  if (token[0] == '[') {
    if (token.size() < 2 || token.back() != ']') {
      LogMessage(KDZAE0419W, kRulesTranslate, "Missing ']' in definition of phone '%s'.",
                 AsText(token.c_str()));
      return false;
    }
    if (!translatePhone(token.substr(1, token.size() - 2), code, flags)) return false;
    flags |= kOptionalElement;
    return true;
  }
  if (token[0] == '<') {
    if (token.size() < 2 || token.back() != '>') {
      LogMessage(KDZAE0420W, kRulesTranslate, "Missing '>' in definition of class '%s'.",
                 AsText(token.c_str()));
      return false;
    }
    const auto it = class_codes_.find(token.substr(1, token.size() - 2));
    if (it == class_codes_.end()) {
      LogMessage(KDZAE0421W, kRulesTranslate, "Failed to find class for '%s'.",
                 AsText(token.c_str()));
      return false;
    }
    code = it->second;
    flags = kClassElement;
    return true;
  }
  const auto it = phone_codes_.find(token);
  if (it == phone_codes_.end()) {
    LogMessage(KDZAE0423W, kRulesTranslate, "Failed to find phone for '%s'.",
               AsText(token.c_str()));
    return false;
  }
  code = it->second;
  flags = kPhoneElement;
  return true;
}

// With AA as phone 1, B as phone 2 and V as class 3, the text AA [B] <V> becomes codes 1 2 3 0 and
// flags 33 17 34 0, with optionals 1. A null text gives the empty sequence, which matches
// everywhere as a context and writes nothing as new phones.
bool ruleSystem::createPhoneSequence(const char* text, Sequence& out) const {
  out = Sequence{};
  if (text == nullptr) return true;
  if (std::strlen(text) > static_cast<std::size_t>(kMaxText)) return false;
  std::vector<uint8_t> codes, flags;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (static_cast<int>(codes.size()) == kMaxTokens) return false;
    uint8_t code = 0, flag = 0;
    if (!translatePhone(std::string(start, static_cast<std::size_t>(p - start)), code, flag))
      return false;
    if ((flag & kOptionalElement) == 0) flag |= kPlainElement;
    if ((flag & kOptionalElement) != 0) ++out.optionals;
    codes.push_back(code);
    flags.push_back(flag);
  }
  codes.push_back(0);
  flags.push_back(0);
  out.codes = std::move(codes);
  out.flags = std::move(flags);
  return true;
}

// positive is 1 or 0 to equal kMatch or kNoMatch, so callers apply a negation by comparing it with
// matchr's answer. A bare !NOT negates the empty pattern, which matches everything, so that
// context never holds.
bool ruleSystem::Context(const char* value, bool reversed, Sequence& out, int& positive) const {
  positive = 1;
  if (value != nullptr && std::strncmp(value, "!NOT", 4) == 0) {
    positive = 0;
    value += value[4] != '\0' ? 5 : 4;
  }
  if (!createPhoneSequence(value, out)) return false;
  // Left contexts are read outwards from the phone, so they are stored nearest element first: 1 2
  // 0 becomes 2 1 0. The ending 0 stays out of the reversal.
  if (reversed) {
    std::reverse(out.codes.begin(), out.codes.end() - 1);
    std::reverse(out.flags.begin(), out.flags.end() - 1);
  }
  return true;
}

int ruleSystem::createRules(Rule_Type type) {
  std::vector<std::vector<rule_info>>& table = type == Tphon   ? tphon_rules_
                                               : type == Onset ? onset_rules_
                                                               : trailer_rules_;
  table.assign(static_cast<std::size_t>(slot_count_), {});
  for (int i = 0; i < rule_stanza_count_; ++i) {
    const char* kind = rules_file_->Get(i, "Type");
    if (kind == nullptr || std::strcmp(kind, kRuleTypeNames[type]) != 0) continue;
    rule_info rule;
    rule.type = type;
    const char* phone = rules_file_->Get(i, "Phone");
    uint8_t code = 0, flags = 0;
    if (!translatePhone(phone != nullptr ? phone : "", code, flags)) return kCompileFailed;
    // Class slots follow the any-phone slot. The edge needs its own test below because 254 can
    // fall inside the table: with 250 phones and 10 classes it is the slot of class 3 (251 + 3).
    int slot = (flags & kClassElement) != 0 ? any_phone_code_ + code : code;
    // A rule on the word edge or without a phone never applies.
    if (slot >= slot_count_ || (flags & kWordEdgeElement) != 0) slot = 0;
    // An Onset rule has nothing before its phone and a Trailer rule nothing after it, so that
    // context is left empty and always matches.
    if (type != Onset &&
        !Context(rules_file_->Get(i, "Left_context"), true, rule.left, rule.left_positive))
      return kCompileFailed;
    if (type != Trailer &&
        !Context(rules_file_->Get(i, "Right_context"), false, rule.right, rule.right_positive))
      return kCompileFailed;
    if (!createPhoneSequence(rules_file_->Get(i, "New_phones"), rule.new_phones) ||
        !WritesModelPhones(rule.new_phones, "Rules File", true))
      return kCompileFailed;
    table[static_cast<std::size_t>(slot)].push_back(std::move(rule));
  }
  return kOk;
}

// Builds the members of each class and the inverse, the classes of each phone. Only codes of real
// phones may be members; a 0 inside a list would end isMember's scan early.
int ruleSystem::createClasses() {
  class_members_.assign(static_cast<std::size_t>(class_count_) + 1, std::vector<uint8_t>{0});
  for (int k = 1; k <= class_count_; ++k) {
    Sequence members;
    if (!createPhoneSequence(classes_file_->Get(k - 1, "Phones"), members)) return kFileFailed;
    for (int j = 0; j < members.size(); ++j)
      if ((members.flags[j] & (kClassElement | kWordEdgeElement)) != 0 || members.codes[j] < 1 ||
          members.codes[j] > phone_count_)
        return kFileFailed;
    class_members_[static_cast<std::size_t>(k)] = std::move(members.codes);
  }
  // Classes are collected in ascending order, so a phone in classes 5 and 2 gets 2 5 0 and Rewrite
  // tries class 2 first.
  phone_classes_.assign(static_cast<std::size_t>(phone_count_) + 1, std::vector<uint8_t>{});
  for (int p = 1; p <= phone_count_; ++p) {
    std::vector<uint8_t>& classes = phone_classes_[static_cast<std::size_t>(p)];
    for (int k = 1; k <= class_count_; ++k)
      if (isMember(class_members_[static_cast<std::size_t>(k)].data(), static_cast<uint8_t>(p)))
        classes.push_back(static_cast<uint8_t>(k));
    classes.push_back(0);
  }
  return kOk;
}

bool ruleSystem::WritesModelPhones(const Sequence& sequence, const char* tag, bool class_keeps_phone) const {
  // A rule's class element writes the phone it replaces; anything else is
  // written as its code, and the searches index the model's tables with it
  // (a glottal class names no phone).
  for (int j = 0; j < sequence.size(); ++j) {
    const uint8_t code = sequence.codes[static_cast<std::size_t>(j)];
    const bool a_class = (sequence.flags[static_cast<std::size_t>(j)] & kClassElement) != 0;
    if (a_class && class_keeps_phone) continue;
    if (a_class || code < 1 || code >= model_phones_) {
      LogMessage(KDZAE0240W, kRulesInit, "Bad data in %s.", tag);
      return false;
    }
  }
  return true;
}

int ruleSystem::createGlottals() {
  Sequence phones;
  if (!createPhoneSequence(glottals_file_->Get("Glottals", "Phones"), phones) ||
      !WritesModelPhones(phones, "Glottals File", false))
    return kCompileFailed;
  glottal_phones_ = std::move(phones.codes);
  const int n = glottals_file_->Num_Stanzas();
  for (int i = 1; i < n; ++i) {
    // Each context starts afresh: a negation belongs to its own stanza.
    glott_info g;
    if (!Context(glottals_file_->Get(i, "Left_context"), true, g.left, g.left_positive) ||
        !Context(glottals_file_->Get(i, "Right_context"), false, g.right, g.right_positive))
      return kCompileFailed;
    glottal_rules_.push_back(std::move(g));
  }
  return kOk;
}

// The class flag is tested first because the same number can be a class and a phone. With 40
// phones the any-phone code 41 accepts 1 to 40 through x < code.
bool ruleSystem::Hits(uint8_t code, uint8_t flags, uint8_t x) const {
  if ((flags & kClassElement) != 0) {
    return code < class_members_.size() && isMember(class_members_[code].data(), x);
  }
  return x == code || (code == any_phone_code_ && x < code);
}

// Only an optional element that hits recurses: it first takes the phone and, if that fails, is
// skipped at the same position. For pattern [A] A on the single phone A with kEndsWord, taking it
// leaves the plain A at the end, kNoMatch; skipping lets the plain A hit, kMatch.
int ruleSystem::MatchFrom(const Sequence& pattern, int pi, const uint8_t* text, int idx, int step,
                          unsigned short options, std::vector<uint8_t>* memo, int base,
                          int width) const {
  for (;;) {
    // Tested before the end of the text, so a pattern used up exactly at the end matches even when
    // more phones may follow.
    if (pi >= pattern.size()) return kMatch;
    const uint8_t code = pattern.codes[static_cast<std::size_t>(pi)];
    const uint8_t flags = pattern.flags[static_cast<std::size_t>(pi)];
    const bool at_end = step > 0 ? text[idx] == 0 : idx < 0;
    if (at_end) {
      // The start of the word is known, its end only with kEndsWord; until then even an optional
      // element or $ stays undecided.
      if (step > 0 && (options & kEndsWord) == 0) return kUndecided;
      if ((flags & kWordEdgeElement) != 0) return kMatch;
      if ((flags & kOptionalElement) != 0) {
        ++pi;
        continue;
      }
      return kNoMatch;
    }
    const bool hit = Hits(code, flags, text[idx]);
    if ((flags & kPlainElement) != 0) {
      if (!hit) return kNoMatch;
      ++pi;
      idx += step;
      continue;
    }
    if ((flags & kOptionalElement) == 0) return kNoMatch;
    if (hit) {
      int r;
      if (memo != nullptr) {
        const std::size_t cell =
            static_cast<std::size_t>(pi + 1) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(idx + step - base);
        if ((*memo)[cell] == kMemoUnknown)
          (*memo)[cell] = MemoOf(
              MatchFrom(pattern, pi + 1, text, idx + step, step, options, memo, base, width));
        r = AnswerOf((*memo)[cell]);
      } else {
        r = MatchFrom(pattern, pi + 1, text, idx + step, step, options, nullptr, base, width);
      }
      // kUndecided is returned too, without trying the skip: the reading that takes the phone may
      // still turn out to match.
      if (r != kNoMatch) return r;
    }
    ++pi;
  }
}

int ruleSystem::matchr(const Sequence& pattern, const uint8_t* text, int idx, int step,
                       unsigned short options) const {
  if (pattern.size() == 0) return kMatch;
  // Four optional elements give at most 16 take-or-skip paths, few enough to walk without a memo.
  if (pattern.optionals <= kPlainBacktrackLimit)
    return MatchFrom(pattern, 0, text, idx, step, options, nullptr, 0, 0);
  // Positions a walk can reach: down to -1 leftwards, up to the terminator
  // rightwards.
  const int base = step > 0 ? idx : -1;
  // Leftwards from index 3 the columns cover -1 to 3, width 5; rightwards from index 2 with 3
  // phones left they cover 2 to 5, width 4. The extra memo row is for the element index just past
  // the pattern.
  const int width = step > 0 ? CodesLength(text + idx) + 1 : idx + 2;
  std::vector<uint8_t> memo(
      static_cast<std::size_t>(pattern.size() + 1) * static_cast<std::size_t>(width), kMemoUnknown);
  return MatchFrom(pattern, 0, text, idx, step, options, &memo, base, width);
}

// The first rule whose two contexts hold wins, so list order is priority. An undecided right
// context ends the search, because a later rule must not be taken while an earlier one may still
// apply.
int ruleSystem::applyRules(const std::vector<rule_info>& list, const uint8_t* src, int position,
                           const uint8_t* dst, int out, unsigned short options,
                           const rule_info** applied) const {
  for (const rule_info& rule : list) {
    if (matchr(rule.left, dst, out - 1, -1, options) != rule.left_positive) continue;
    const int right = matchr(rule.right, src, position + 1, 1, options);
    if (right == kUndecided) return kUndecided;
    if (right != rule.right_positive) continue;
    *applied = &rule;
    return kMatch;
  }
  return kNoMatch;
}

// Goes from specific to general; a match or an undecided answer at one level keeps the broader
// ones from being tried. Codes outside the phone file's range get only the any-phone rules.
int ruleSystem::Rewrite(const std::vector<std::vector<rule_info>>& table, const uint8_t* src,
                        int position, const uint8_t* dst, int out, unsigned short options,
                        const rule_info** applied) const {
  if (table.empty()) return kNoMatch;
  const uint8_t phone = src[position];
  if (phone >= 1 && phone <= phone_count_) {
    const int r = applyRules(table[phone], src, position, dst, out, options, applied);
    if (r != kNoMatch) return r;
    if (phone < phone_classes_.size()) {
      for (const uint8_t* k = phone_classes_[phone].data(); *k != 0; ++k) {
        const int rc = applyRules(table[static_cast<std::size_t>(any_phone_code_ + *k)], src,
                                  position, dst, out, options, applied);
        if (rc != kNoMatch) return rc;
      }
    }
  }
  return applyRules(table[static_cast<std::size_t>(any_phone_code_)], src, position, dst, out,
                    options, applied);
}

const std::vector<std::vector<ruleSystem::rule_info>>& ruleSystem::Table(Rule_Type type) const {
  return type == Tphon ? tphon_rules_ : type == Onset ? onset_rules_ : trailer_rules_;
}

int ruleSystem::rulesOnPosition(Rule_Type table, const uint8_t* src, int position, uint8_t* dst,
                                int dst_size, short& out, unsigned short options) const {
  const rule_info* rule = nullptr;
  const int r = Rewrite(Table(table), src, position, dst, out, options, &rule);
  if (r == kUndecided) return r;
  const uint8_t phone = src[position];
  // Without a match the phone itself is copied; a rule with empty new phones has n = 0 and deletes
  // it.
  const int n = r == kMatch ? rule->new_phones.size() : 1;
  // The extra 1 is room for the ending 0. Returning before any write leaves dst ended where the
  // previous step ended it.
  if (out + n + 1 > dst_size) return kOutputFull;
  if (r == kMatch) {
    // A class element stands for the replaced phone: new phones <V> X applied to phone 7, with X
    // as 9, write 7 9.
    for (int j = 0; j < n; ++j)
      dst[out + j] = (rule->new_phones.flags[static_cast<std::size_t>(j)] & kClassElement) != 0
                         ? phone
                         : rule->new_phones.codes[static_cast<std::size_t>(j)];
  } else {
    dst[out] = phone;
  }
  out = static_cast<short>(out + n);
  dst[out] = 0;
  return r;
}

// src and dst must not overlap, since the undecided tail is taken over with memcpy, and dst[0,
// start) must hold no 0, since the edge passes measure dst from index 0.
int ruleSystem::matchPhones(const uint8_t* src, uint8_t* dst, int dst_size, int start,
                            short& decided, short& length, unsigned short options) const {
  dst_size = std::min(dst_size, static_cast<int>(INT16_MAX));
  decided = length = static_cast<short>(start);
  if (dst == nullptr || start < 0 || start >= dst_size || start > INT16_MAX) return kOutputFull;
  dst[start] = 0;
  int result = 0;
  short out = static_cast<short>(start);
  bool stopped = false;
  for (int pos = 0; src[pos] != 0; ++pos) {
    const int r = rulesOnPosition(Tphon, src, pos, dst, dst_size, out, options);
    if (r == kOutputFull) return kOutputFull;
    if (r != kUndecided) continue;
    // The rest waits for the letters still to come.
    decided = out;
    // The tail is copied unchanged so dst holds the whole string, but it stays outside decided:
    // with five input phones, three copied and the fourth undecided, decided is 3 and length 5
    // when start is 0.
    const int rest = CodesLength(src + pos);
    if (out + rest + 1 > dst_size) return kOutputFull;
    std::memcpy(dst + out, src + pos, static_cast<std::size_t>(rest) + 1);
    out = static_cast<short>(out + rest);
    length = out;
    result = 1;
    stopped = true;
    break;
  }
  if (!stopped) decided = length = out;

  if ((options & kOnsetPass) != 0 && (options & kNoEdgePasses) == 0 && dst[0] != 0) {
    const rule_info* rule = nullptr;
    const int r = Rewrite(onset_rules_, dst, 0, dst, 0, options, &rule);
    if (r == kUndecided) {
      decided = 0;
      result = 1;
    } else if (r == kMatch) {
      const int n = rule->new_phones.size();
      const int len = CodesLength(dst);
      if (len - 1 + n + 1 > dst_size) return kOutputFull;
      // Saved because the new phones, or the move itself when n is 0, overwrite index 0. The len
      // bytes moved are the other len - 1 phones and the ending 0.
      const uint8_t first = dst[0];
      // The new phones take the first phone's place.
      std::memmove(dst + n, dst + 1, static_cast<std::size_t>(len));
      for (int j = 0; j < n; ++j)
        dst[j] = (rule->new_phones.flags[static_cast<std::size_t>(j)] & kClassElement) != 0
                     ? first
                     : rule->new_phones.codes[static_cast<std::size_t>(j)];
      // The clamp covers an undecided first phone that an Onset rule deletes: 0 + 0 - 1 would give
      // -1.
      decided = static_cast<short>(std::max(0, decided + n - 1));
      length = static_cast<short>(length + n - 1);
    }
  }

  // kEndsWord rules out an undecided answer here, so only a match needs handling. dst is both
  // input and left context, and the new phones simply overwrite the last phone, as nothing follows
  // it.
  if ((options & kEndsWord) != 0 && (options & kNoEdgePasses) == 0 && dst[0] != 0) {
    const int last = CodesLength(dst) - 1;
    short out_last = static_cast<short>(last);
    const uint8_t last_phone = dst[last];
    const rule_info* rule = nullptr;
    const int r = Rewrite(trailer_rules_, dst, last, dst, last, options, &rule);
    if (r == kMatch) {
      const int n = rule->new_phones.size();
      if (last + n + 1 > dst_size) return kOutputFull;
      for (int j = 0; j < n; ++j)
        dst[last + j] = (rule->new_phones.flags[static_cast<std::size_t>(j)] & kClassElement) != 0
                            ? last_phone
                            : rule->new_phones.codes[static_cast<std::size_t>(j)];
      out_last = static_cast<short>(last + n);
      dst[out_last] = 0;
    } else {
      out_last = static_cast<short>(last + 1);
    }
    decided = length = out_last;
  }
  return result;
}

// Tests the gap before each phone: the left context starts at p - 1 and the right one at p itself,
// unlike applyRules, which steps over the phone being rewritten. The earliest position wins, then
// file order. glottals points into this object, so it must not outlive it.
int ruleSystem::nextGlottals(const uint8_t* phones, int start, int& position,
                             const uint8_t*& glottals) const {
  if (phones == nullptr || start < 0 || start > CodesLength(phones)) return 0;
  for (int p = start; phones[p] != 0; ++p) {
    for (const glott_info& g : glottal_rules_) {
      if (matchr(g.left, phones, p - 1, -1, kEndsWord) != g.left_positive) continue;
      if (matchr(g.right, phones, p, 1, kEndsWord) != g.right_positive) continue;
      position = p;
      glottals = glottal_phones_.data();
      return 1;
    }
  }
  return 0;
}
