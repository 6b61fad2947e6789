#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Resolve;
class Stanza;

// The phonological rules of the add-word builder. Up to four stanza files
// (phones, rules, classes, glottals), named by the builder's resolver, are
// compiled once into byte codes: phone i of the phone file (its i-th
// stanza from 0) is code i + 1, any_phone_code = phones + 1 stands for any
// phone, class k (k-th stanza of the classes file from 1) is class code k,
// and 254 is the word edge "$". Read-only after Initialize.
class ruleSystem {
 public:
  enum Rule_Type : int { Tphon = 0, Onset = 1, Trailer = 2 };

  // Element flags of a compiled sequence.
  static constexpr uint8_t kPhoneElement = 1;
  static constexpr uint8_t kClassElement = 2;
  static constexpr uint8_t kWordEdgeElement = 8;
  static constexpr uint8_t kOptionalElement = 16;  // written in square brackets
  static constexpr uint8_t kPlainElement = 32;
  static constexpr uint8_t kWordEdge = 254;

  // matchPhones options.
  static constexpr unsigned short kEndsWord =
      1;  // right contexts at the end are decided; Trailer pass
  static constexpr unsigned short kOnsetPass = 2;
  static constexpr unsigned short kNoEdgePasses = 4;  // neither Onset nor Trailer pass

  // Context matches.
  static constexpr int kNoMatch = 0;
  static constexpr int kMatch = 1;
  static constexpr int kUndecided = 255;

  // Initialize results.
  static constexpr int kOk = 0;
  static constexpr int kFileFailed = 1;
  static constexpr int kTableAlloc = 3;
  static constexpr int kCompileFailed = 4;
  // matchPhones when the output does not fit its buffer.
  static constexpr int kOutputFull = -1;

  // Limits of the compiled forms: longer texts and sequences do not
  // compile, and more phones leave no room below the word-edge code.
  static constexpr int kMaxText = 511;
  static constexpr int kMaxTokens = 512;
  static constexpr int kMaxPhones = 252;

  // A compiled phone sequence: codes and flags, each ended by a 0.
  struct Sequence {
    std::vector<uint8_t> codes{0};
    std::vector<uint8_t> flags{0};
    int optionals = 0;
    int size() const { return static_cast<int>(codes.size()) - 1; }
  };
  struct rule_info {
    Sequence left;  // reversed
    int left_positive = 1;
    Sequence right;
    int right_positive = 1;
    Sequence new_phones;
    Rule_Type type = Tphon;
  };
  struct glott_info {
    Sequence left;  // reversed
    int left_positive = 1;
    Sequence right;
    int right_positive = 1;
  };

  ruleSystem();
  ~ruleSystem();
  ruleSystem(const ruleSystem&) = delete;
  ruleSystem& operator=(const ruleSystem&) = delete;

  // Reads the files named in the resolver's "Phonetic Baseform Builder"
  // stanza; one of the results above. Every phone a rule or a glottal
  // stanza writes must be a phone of the model, 1 .. model_phones - 1
  // (kCompileFailed otherwise). The object may be deleted after a failure.
  int Initialize(Resolve* resolver, int model_phones);

  // Rewrites the 0-ended phone string src into dst from index start
  // (dst[0, start) serves as left context) in three passes: Tphon rules over
  // every phone, Onset rules on the first, Trailer rules on the last, by
  // options. dst holds dst_size bytes. decided is the length of the prefix
  // that later phones can no longer change, length the output's length
  // (both indexes of dst). Returns 1 when a rule could not be decided
  // because the string may still go on, else 0; kOutputFull when the
  // output does not fit (dst then holds a 0-ended prefix).
  int matchPhones(const uint8_t* src, uint8_t* dst, int dst_size, int start, short& decided,
                  short& length, unsigned short options) const;
  // The first position at or after start where a glottal context matches:
  // 1 with position and the glottal phones (0-ended), else 0.
  int nextGlottals(const uint8_t* phones, int start, int& position, const uint8_t*& glottals) const;
  // One Tphon step: rewrites position of src with table's rules into dst at
  // out, advancing out; 0 copied, 1 rewritten, 255 undecided (nothing
  // written), kOutputFull.
  int rulesOnPosition(Rule_Type table, const uint8_t* src, int position, uint8_t* dst, int dst_size,
                      short& out, unsigned short options) const;
  // Whether code occurs in the 0-ended codes.
  static bool isMember(const uint8_t* codes, uint8_t code);

  int phoneCount() const { return phone_count_; }
  int classCount() const { return class_count_; }
  int glottalCount() const { return static_cast<int>(glottal_phones_.size()) - 1; }
  uint8_t anyPhoneCode() const { return static_cast<uint8_t>(any_phone_code_); }
  // The compiled form of a text, for tests: false when it does not compile.
  bool createPhoneSequence(const char* text, Sequence& out) const;

 private:
  bool OpenFile(Resolve& resolver, const char* tag, bool required, std::unique_ptr<Stanza>& file,
                std::string& path);
  bool translatePhone(const std::string& token, uint8_t& code, uint8_t& flags) const;
  int createRules(Rule_Type type);
  int createClasses();
  int createGlottals();
  // Whether every phone the sequence writes is a model phone (a class
  // element writes the phone it replaces when class_keeps_phone, and is
  // refused otherwise); logs the file's bad data when not.
  bool WritesModelPhones(const Sequence& sequence, const char* tag, bool class_keeps_phone) const;
  // Compiles a context value: a leading "!NOT" and one more character negate it.
  bool Context(const char* value, bool reversed, Sequence& out, int& positive) const;
  bool Hits(uint8_t code, uint8_t flags, uint8_t x) const;
  // Matches pattern against text from index idx, stepping by step (-1 left,
  // +1 right): kMatch, kNoMatch or kUndecided.
  int matchr(const Sequence& pattern, const uint8_t* text, int idx, int step,
             unsigned short options) const;
  int MatchFrom(const Sequence& pattern, int pi, const uint8_t* text, int idx, int step,
                unsigned short options, std::vector<uint8_t>* memo, int base, int width) const;
  // The rules of one list in order: kMatch with *applied, kNoMatch, kUndecided.
  int applyRules(const std::vector<rule_info>& list, const uint8_t* src, int position,
                 const uint8_t* dst, int out, unsigned short options,
                 const rule_info** applied) const;
  // The phone's own slot, its classes, then any phone.
  int Rewrite(const std::vector<std::vector<rule_info>>& table, const uint8_t* src, int position,
              const uint8_t* dst, int out, unsigned short options, const rule_info** applied) const;
  const std::vector<std::vector<rule_info>>& Table(Rule_Type type) const;

  std::unique_ptr<Stanza> phones_file_;
  std::unique_ptr<Stanza> rules_file_;
  std::unique_ptr<Stanza> classes_file_;
  std::unique_ptr<Stanza> glottals_file_;
  std::string phones_path_, rules_path_, classes_path_, glottals_path_;
  int phone_count_ = 0;
  int model_phones_ = 0;
  int class_count_ = 0;
  int rule_stanza_count_ = 0;
  int any_phone_code_ = 1;
  int slot_count_ = 2;
  std::unordered_map<std::string, uint8_t> phone_codes_;  // first stanza of each name
  std::unordered_map<std::string, uint8_t> class_codes_;
  std::vector<std::vector<rule_info>> tphon_rules_, onset_rules_, trailer_rules_;
  std::vector<std::vector<uint8_t>> class_members_;  // per class code, 0-ended
  std::vector<std::vector<uint8_t>> phone_classes_;  // per phone code, ascending, 0-ended
  std::vector<uint8_t> glottal_phones_{0};
  std::vector<glott_info> glottal_rules_;
};
