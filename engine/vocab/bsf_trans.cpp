/*
 * Drives the loading of a phone translator through a resolver and answers small lookups on the
 * result. One Initialize opens the translator's own resolver and hands over to the other, which
 * runs the load steps in a fixed order and stops at the first failure. Later steps rely on what
 * earlier ones stored: the phone count from LoadPhones sizes or checks the liaison, question, arc
 * and map data. The arc counts, the arc pointers and ready_ are set once the checks have passed.
 */
#include "vocab/bsf_trans.h"

#include <cstring>

#include "foundation/logfile.h"

namespace {

// Copies at most size - 1 bytes of text[0, length) into a fixed field.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text, std::size_t length) {
  // One byte is kept for the terminator, so a 4-byte field given "ABCDE" holds "ABC".
  const std::size_t n = length < N - 1 ? length : N - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

BsfTrans::BsfTrans(SessionContext* session)
    : Word_List("Phones", session), own_resolver_("BsfTrans", 6, 6) {}

BsfTrans::~BsfTrans() = default;

int BsfTrans::Initialize(SessionContext* session, const char* file, const char* text) {
  if (file == nullptr) return kNoFile;
  if (named_) return name_ == file ? kOk : kOtherName;
  // A failed open leaves named_ false, so a later call can still try to load.
  if (own_resolver_.open(file, 0, text) != 0) return kNoFile;
  const int result = Initialize(session, own_resolver_, file);
  own_resolver_.close();
  return result;
}

int BsfTrans::Initialize(SessionContext* /*session*/, Resolve& resolver, const char* name) {
  name_ = name != nullptr ? name : "";
  named_ = true;
  ready_ = false;
  // LoadRoots needs the header and node count from LoadTrees, and CheckArcRanges needs the roots
  // and the phone arcs, so these steps cannot be swapped.
  int result = LoadAlphabets(resolver);
  if (result == kOk) result = LoadPhones(resolver);
  if (result == kOk) result = LoadLiaisons(resolver);
  if (result == kOk) result = LoadTrees(resolver);
  if (result == kOk) result = LoadRoots(resolver);
  if (result == kOk) result = LoadPhoneArcs(resolver);
  if (result == kOk) result = CheckArcRanges();
  if (result == kOk) result = LoadMaps(resolver);
  if (result != kOk) return result;

  num_arcs_ = static_cast<int32_t>(roots_.size());
  num_alloarcs_ = static_cast<int32_t>(alloarc_to_arc_.size());
  // Both pointers lead into vectors of this object; resizing either vector later would leave them
  // dangling.
  alloarc_arc_ = alloarc_to_arc_.data();
  arc_phone_ = arc_to_phone_.data();
  LoadSpecialPhones(resolver);
  KEL_TRACE(Logfile::ENG, 2, "    %-23s = %d\n", "Num Phonetic Phones", num_phones_);
  KEL_TRACE(Logfile::ENG, 2, "    %-23s = %d\n", "Num SubPhonetic Phones", num_arcs_);
  KEL_TRACE(Logfile::ENG, 2, "    %-23s = %d\n", "Num Fenemic Phones", num_alloarcs_);
  resolver.SetStanza("Parameters");
  ready_ = true;
  return kOk;
}

int BsfTrans::LoadAlphabets(Resolve& resolver) {
  resolver.SetStanza("Prototypes");
  const char* language = nullptr;
  const char* alphabet = nullptr;
  const char* migratible = nullptr;
  if (resolver.Parameter("Language", language, "") != 0 ||
      resolver.Parameter("Alphabet", alphabet, "R") != 0 ||
      resolver.Parameter("Migratible-Alphabet", migratible, "") != 0)
    return kBadData;
  // The part before the slash is joined to the language and the part after it is the personal
  // alphabet: "En" with "R/AB" gives "EnR" and "AB". Without a slash the whole value serves for
  // both.
  const char* slash = std::strchr(alphabet, '/');
  const char* personal = slash != nullptr ? slash + 1 : alphabet;
  CopyField(personal_alphabet_, personal, std::strlen(personal));
  std::string combined = language;
  combined.append(alphabet, slash != nullptr ? static_cast<std::size_t>(slash - alphabet)
                                             : std::strlen(alphabet));
  CopyField(language_alphabet_, combined.data(), combined.size());
  CopyField(migratible_alphabet_, migratible, std::strlen(migratible));
  return kOk;
}

void BsfTrans::LoadSpecialPhones(Resolve& resolver) {
  resolver.SetStanza(resolver.Num_Tags("Special-Phones") > 0 ? "Special-Phones" : "Parameters");
  const char* value = nullptr;
  resolver.Parameter("Silence-Phone", value, "X");
  // A name the inventory lacks gives -1 here and does not fail the load.
  silence_phone = PhoneOrNone(value);
  resolver.Parameter("DDollar-Phone", value, "D$");
  ddollar_phone = PhoneOrNone(value);
  resolver.Parameter("Boundary-Phone", value, "|");
  boundary_phone = PhoneOrNone(value);
}

int BsfTrans::Phone(const char* name) {
  if (name == nullptr || count() == 0) return -1;
  return Find(lookup_, name);
}

int16_t BsfTrans::PhoneOrNone(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  const int p = Phone(name);
  return p >= 0 && p < num_phones_ ? static_cast<int16_t>(p) : int16_t{-1};
}

const char* BsfTrans::PhoneName(int16_t p) const {
  if (p < 0 || p >= num_phones_) return nullptr;
  return Get(p);
}

bool BsfTrans::IsActivePhone(int16_t p) const {
  if (!ready_ || p < 0 || p >= num_phones_) return false;
  const int32_t first = phone_index_[p];
  // Equal offsets mean the phone has no entries. Otherwise its first entry decides: -1, or an arc
  // whose root is 0, makes the phone inactive.
  if (first >= phone_index_[p + 1]) return false;
  const int16_t arc = phone_arcs_[first];
  return arc >= 0 && arc < num_arcs_ && roots_[arc] != 0;
}

bool BsfTrans::MigratibleAlphabet(const char* a) const {
  // strchr also finds the terminator, so an empty string would otherwise count as a match.
  if (a == nullptr || a[0] == '\0') return false;
  return std::strchr(migratible_alphabet_, a[0]) != nullptr;
}

void BsfTrans::Log(int level) {
  KEL_TRACE(Logfile::ENG, 1, "BsfTrans::Log\n");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Name", named_ ? name_.c_str() : "(none)");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %d %d %d\n", "Phones arcs alloarcs", num_phones_, num_arcs_,
            num_alloarcs_);
  Word_List::Log(level);
}
