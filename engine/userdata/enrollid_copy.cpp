/*
 * Duplicates an enrollment inside one user directory under a new id and number. The source's side
 * files are copied first; its enrollment file is then read for the old number and the trained
 * acoustic stanza, whose files are copied under the new number and patched. The target's
 * enrollment file is written last. New files are recorded in a MadeFiles object whose destructor
 * deletes them unless Keep was called, so every early return after its construction rolls back by
 * itself.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "userdata/enrollid.h"
#include "userdata/enrollid_files.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"

using namespace userdata;
using namespace userdata::enroll_detail;

namespace {

// The package members that the prototype description names, by key.
struct FileReference {
  const char* key;
  char member;
};
// The letter goes in front of the two digits: 'b' with number 07 names member b07, and
// PatchPackageNames writes the same digits behind the first byte of each package entry.
constexpr FileReference kReferences[] = {
    {"Prots Band File", 'b'},   {"Prots Index File", 'j'},      {"Prots Map File", 'n'},
    {"Prots Priors File", 'q'}, {"Prots ReverseMap File", 'r'}, {"Prots Config File", 'l'},
};

// Files made by one copy, removed again when it fails.
class MadeFiles {
 public:
  MadeFiles() = default;
  ~MadeFiles() {
    if (!keep_)
      for (const std::string& path : made_) (void)RemoveIfPresent(path.c_str());
  }
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;

  // Copies src to dst; a dst that was there before is never removed.
  bool Copy(const std::string& src, const std::string& dst) {
    struct stat st;
    // Has to be asked before the copy, since afterwards dst exists either way.
    bool fresh = ::lstat(dst.c_str(), &st) != 0;
    if (!CopyFilePreserving(src.c_str(), dst.c_str())) return false;
    if (fresh) made_.push_back(dst);
    return true;
  }
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> made_;
  bool keep_ = false;
};

// The last stanza whose name holds rate and whose "Processed" is above 0;
// empty when none.
std::string AcousticStanza(Stanza& edes, const std::string& rate) {
  std::string found;
  for (int i = 0; i < edes.Num_Stanzas(); ++i) {
    const char* name = edes.Stanza_Name(i);
    if (name == nullptr || std::strstr(name, rate.c_str()) == nullptr) continue;
    // A missing "Processed" parses as 0 and does not qualify.
    if (ParseDecimal(edes.Get(name, "Processed")) > 0) found = name;
  }
  return found;
}

// Brings a copied description in line with the new number: with the name "abc" and number 07 the
// index reference becomes "abc.k07[j07]". References absent from the copy are not added, and
// without a name only "Enroll-Version" changes.
bool PatchDescription(const std::string& path, const char number[3]) {
  Stanza file("Enrollid");
  if (file.open(path.c_str(), kStanzaReadWrite) != 0) return false;
  if (file.Set("Prototypes", "Enroll-Version", number) != 0) return false;
  const char* name = file.Get("Prototypes", "Name");
  if (name != nullptr) {
    const std::string prototypes = name;
    for (const FileReference& ref : kReferences) {
      if (file.Get("Files", ref.key) == nullptr) continue;
      char value[1024];
      std::snprintf(value, sizeof value, "%s.k%s[%c%s]", prototypes.c_str(), number, ref.member,
                    number);
      if (file.Set("Files", ref.key, value) != 0) return false;
    }
  }
  return file.close() == 0;
}

}  // namespace

int Enrollid::Copy_Enrollid(const char* user, const char* source, const char* target) {
  Morvind::Sequence(Trace, 3, "Enrollid Copy_Enrollid");
  const char* dir_text = nullptr;
  int rc = UserDirectory(user, source, &dir_text);
  if (rc == kOk && !IsValidId(IdKind::kEnrollment, target)) rc = kBadEnrollid;
  if (rc != kOk) return rc;
  // Taken out of Userid's static buffer, which later path operations rewrite.
  const std::string dir = dir_text;

  std::vector<std::string> names;
  if (!ListNames(dir.c_str(), "*", &names)) {
    LogMessage(KDZAE0001W, "Enrollid::Copy_Enrollid", "Failed to allocate storage for '%s'.",
               "files");
    return kNoStorage;
  }

  // The target's enrollment file comes last, whole, below: until then the
  // copy is not listed, and a kill leaves no enrollment sharing the
  // source's number.
  MadeFiles made;
  // The id part is compared whole, so copying "bob" takes "bob.mnr" but not "bob2.mnr".
  for (const std::string& name : names) {
    if (name.find('.') == std::string::npos || IdPart(name) != source || ExtPart(name) == ".eid")
      continue;
    if (!made.Copy(dir + "/" + name, dir + "/" + target + ExtPart(name))) {
      LogMessage(KDZAE0140W, "Enrollid::Copy_Enrollid", "Failed to copy file '%s'.",
                 AsFileName(name.c_str()));
      return kFileOpenError;
    }
  }

  const std::string source_edes = dir + "/" + source + ".eid";
  const std::string edes = dir + "/" + target + ".eid";
  std::string version = "1";
  std::string acoustic;
  {
    Stanza file("Enrollid");
    struct stat st;
    // A link in place of the source is never read through.
    if (::lstat(source_edes.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        file.open(source_edes.c_str(), kStanzaReadOnly) != 0) {
      LogMessage(KDZAE0004W, "Enrollid::Copy_Enrollid", "Failed to open file '%s'.",
                 AsFileName(edes.c_str()));
      return kFileOpenError;
    }
    // An absent key leaves the default 1, the number LowestFreeNumber also assumes for such a
    // file.
    if (const char* v = file.Get("Enroll", "Version")) version = v;
    acoustic = AcousticStanza(file, std::to_string(SampleRateOf(file)));
  }
  // The source's own number names its acoustic files; without one they
  // could not be found, and a copy without them would not be a copy.
  char old_number[3];
  if (!acoustic.empty() && !TwoDigitNumber(version.c_str(), old_number)) return kBadValue;

  // No file is skipped, so a source number from 1 to 99 counts as taken and the target gets
  // another. Both 0 (none free) and -1 (listing failed) end the copy here.
  int number = LowestFreeNumber(dir.c_str(), nullptr);
  if (number <= 0) return kNoStorage;
  char text[3];
  TwoDigits(number, text);

  if (!acoustic.empty()) {
    std::vector<std::string> acoustic_files;
    const std::string pattern = std::string("?") + old_number;
    if (!ListNames(dir.c_str(), pattern.c_str(), &acoustic_files)) {
      LogMessage(KDZAE0001W, "Enrollid::Copy_Enrollid", "Failed to allocate storage for '%s'.",
                 "files");
      return kNoStorage;
    }
    for (const std::string& name : acoustic_files) {
      if (IdPart(name) != acoustic) continue;
      std::string ext = ExtPart(name);
      // With new number 7, ".k03" becomes ".k07"; the listing pattern has already fixed the last
      // two characters as the old digits.
      ext.replace(ext.size() - 2, 2, text);
      const std::string from = dir + "/" + name;
      const std::string to = dir + "/" + acoustic + ext;
      if (!made.Copy(from, to)) {
        LogMessage(KDZAE0140W, "Enrollid::Copy_Enrollid", "Failed to copy file '%s'.",
                   AsFileName(name.c_str()));
        return kFileOpenError;
      }
      // The copy still carries the old number inside. Letter k marks a package, whose entry names
      // change, and letter a the description that refers to those entries, so both must get the
      // same digits.
      if (ext[1] == 'k' && PatchPackageNames(to.c_str(), text) != kOk) {
        LogMessage(KDZAE0004W, "Enrollid::Copy_Enrollid", "Failed to open file '%s'.",
                   AsFileName(to.c_str()));
        return kFileOpenError;
      }
      if (ext[1] == 'a' && !PatchDescription(to, text)) {
        LogMessage(KDZAE0004W, "Enrollid::Copy_Enrollid", "Failed to open file '%s'.",
                   AsFileName(to.c_str()));
        return kFileOpenError;
      }
    }
  }
  // Everything else in the source's enrollment file carries over, because that file serves as the
  // template.
  const auto fill = [&](Stanza& file) {
    return file.Set("Enroll", "Version", text) == 0 && file.Set("Info", "Version", "10.0") == 0;
  };
  if (!WriteNewEnrollmentFile(source_edes, edes, fill)) {
    LogMessage(KDZAE0019W, "Enrollid::Copy_Enrollid", "Failed to write file '%s'.",
               AsFileName(edes.c_str()));
    return kFileWriteError;
  }
  // Has to follow the last step that can fail.
  made.Keep();
  return kOk;
}
