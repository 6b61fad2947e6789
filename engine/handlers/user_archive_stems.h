#pragma once

#include <set>
#include <string>

#include "handlers/user_archive.h"

namespace user_archive {

// The stems (the member name up to its last ".") an archive of one user
// holds, by what owns the file:
//   "<user>.uid"       the archived user's own id (IsArchivedUserFile);
//   "<id>.eid"         an enrollment, which makes <id> a stem of its files;
//   "<lang>.adp/.adw"  a language the engine has installed (the pools);
//   anything else      an enrollment of the same archive, a static
//                      vocabulary of an installed task (its added words),
//                      or an acoustic stanza name: an installed model's
//                      acoustic id (or its prototypes' "Name") and the
//                      digits of a rate.
// One damaged byte in a stem would otherwise restore the file under a name
// nothing reads, and the user would lose it without a word.
class MemberStems {
 public:
  // Reads the engine's languages, acoustic ids and vocabulary names once.
  MemberStems();
  MemberStems(const MemberStems&) = delete;
  MemberStems& operator=(const MemberStems&) = delete;

  // Notes name when it is an enrollment file; call for every member first.
  void Note(const char* name);
  // True when name (a member name, IsMemberName) has a stem that fits its
  // type for the archive with header h.
  bool Fits(const Header& h, const char* name) const;

 private:
  std::set<std::string> languages_;
  std::set<std::string> acoustic_ids_;
  std::set<std::string> vocabularies_;
  std::set<std::string> enrollments_;
};

}  // namespace user_archive
