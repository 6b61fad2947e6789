#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/resolve.h"
#include "match/phone_translator_view.h"
#include "vocab/word_list.h"

class SessionContext;

// The phone translator of one acoustic model: its phone inventory (the word
// list: word number = phone number), the special phones, the phonology
// maps, the liaison tables and one context decision tree per arc, which
// turn phone strings into allophone arcs.
//
// Every file image the translator uses is copied into storage it owns, so
// the resolver it was loaded through may be closed or destroyed afterwards.
class BsfTrans : public Word_List, public PhoneTranslatorView {
 public:
  // Results of Initialize.
  static constexpr int kOk = 0;
  static constexpr int kOtherName = 1;  // already loaded from another file
  static constexpr int kNoFile = 2;     // null file, or it did not open
  static constexpr int kBadData = 4;
  static constexpr int kBadLiaisonPhone = 5;

  explicit BsfTrans(SessionContext* session);
  ~BsfTrans() override;

  // Loads everything through resolver (its "Prototypes", "Files",
  // "Liaisons", "Onset", "Generate", "Accept", "Special-Phones" and
  // "Parameters" stanzas); name becomes the translator's name. 0, 4 or 5.
  // On success the resolver's current stanza is "Parameters". A failure
  // leaves the translator unusable; the caller deletes it.
  int Initialize(SessionContext* session, Resolve& resolver, const char* name);
  // Through the translator's own resolver over file (text: the stanza
  // suffix): 2 for a null file or one that does not open; with a name
  // already set, 0 when it equals file and 1 when not, loading nothing.
  int Initialize(SessionContext* session, const char* file, const char* text);

  int Phones2Alloarcs(int n, const int16_t* phones, int16_t* out) const override;
  int ContextBounds(int& left, int& right) const override;
  const char* PhoneName(int16_t p) const override;
  int PhoneNumber(const char* name) override { return Phone(name); }
  bool IsActivePhone(int16_t p) const override;

  // Phone number of a name (negative when unknown) and name of a number.
  int Phone(const char* name);
  const char* Phone(int16_t p) const { return PhoneName(p); }
  const char* get_external_name(int p) const { return PhoneName(static_cast<int16_t>(p)); }

  const char* PersonalAlphabet() const { return personal_alphabet_; }
  const char* LanguageAlphabet() const { return language_alphabet_; }
  // True when a's first character occurs in the migratible alphabet.
  bool MigratibleAlphabet(const char* a) const;
  // Null until Initialize ran.
  const char* name() const { return named_ ? name_.c_str() : nullptr; }

  // Liaison spelling patterns, framed for a search in " <spelling> ".
  struct PatternList {
    std::vector<std::string> patterns;
    int16_t count() const { return static_cast<int16_t>(patterns.size()); }
  };
  const PatternList& GenerateNever() const { return generate_never_; }
  const PatternList& AcceptNever() const { return accept_never_; }
  // Class k (1 .. num_liaisons).
  const PatternList& Always(int k) const { return always_[k - 1]; }
  const PatternList& TermsPatterns(int k) const { return terms_s_[k - 1]; }
  const PatternList& TermsPhones(int k) const { return terms_p_[k - 1]; }
  const std::vector<uint8_t>& Acceptors() const { return acceptor_list_; }

  // value split at blanks into list->patterns; unless raw, each token is
  // framed (a leading or trailing "." marks an open end, otherwise a blank
  // is added there). Returns the count.
  static int Load_Liaison(const char* value, PatternList* list, bool raw);
  // Blank characters in text (0 for null or empty).
  static int Number_of_Blank(const char* text);

  void Log(int level) override;

 private:
  struct Node {
    int32_t no, yes, question, position;  // a leaf: no == 0, position = alloarc
  };
  int LoadAlphabets(Resolve& resolver);
  int LoadPhones(Resolve& resolver);
  int LoadLiaisons(Resolve& resolver);
  int LoadAcceptors(Resolve& resolver);
  int LoadPatterns(Resolve& resolver);
  int LoadTrees(Resolve& resolver);
  int CheckNodes();
  int LoadRoots(Resolve& resolver);
  int LoadPhoneArcs(Resolve& resolver);
  int CheckArcRanges();
  int LoadMaps(Resolve& resolver);
  void LoadSpecialPhones(Resolve& resolver);
  // Phone number of name, or -1 (an empty name is no phone).
  int16_t PhoneOrNone(const char* name);
  // Alloarc of arc's tree for the phone at context[0].
  int16_t WalkTree(int arc, const int16_t* context) const;

  Resolve own_resolver_;
  std::string name_;
  bool named_ = false;
  bool ready_ = false;  // every step of a load succeeded
  std::string tree_path_;
  std::string alloarc_path_;
  std::string phone_arcs_path_;
  std::vector<char> phone_names_;  // the phone-name image, unscrambled
  std::vector<int32_t> phone_map_;
  int32_t header_[4] = {};
  std::vector<uint8_t> questions_;  // Q x P
  int32_t num_questions_ = 0;
  std::vector<Node> nodes_;     // index 0 is the header record
  std::vector<int32_t> roots_;  // per arc; 0 = no tree
  std::vector<int16_t> phone_arcs_;
  std::vector<int32_t> phone_index_;  // P + 1 offsets into phone_arcs_
  std::vector<int16_t> alloarc_to_arc_;
  std::vector<int16_t> arc_to_phone_;
  std::vector<int16_t> map_block_;
  char migratible_alphabet_[4] = {};
  char personal_alphabet_[4] = {};
  char language_alphabet_[12] = {};
  std::vector<uint8_t> acceptor_list_;
  std::vector<uint8_t> acceptor_flag_bytes_;
  PatternList generate_never_;
  PatternList always_[kMaxLiaisons];
  PatternList terms_s_[kMaxLiaisons];
  PatternList terms_p_[kMaxLiaisons];
  PatternList accept_never_;
  Word_ListIterator lookup_;
};
