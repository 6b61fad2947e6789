#pragma once

#include <set>
#include <string>

#include "handlers/user_archive.h"

namespace user_archive {

// The members an archive of one user may hold: each stem (the member name
// up to its last ".") by what owns the file, with the types the engine
// writes for it:
//   "<user>.uid"        the archived user's own id (IsArchivedUserFile);
//   "<id>.eid"          an enrollment whose id passes the rule of a new
//                       enrollment (userdata::IsNewEnrollmentId); its stem
//                       then takes .sta, .mnr, .nnq, .log and the types of
//                       the enrollment templates of the installed languages;
//   "<lang>.adp/.adw"   a language the engine has installed (the pools);
//   "<vocab>.add/.nuw"  a static vocabulary of an installed task (its added
//                       words);
//   "<stanza>.<l>NN"    an acoustic stanza name (an installed model's
//                       acoustic id or its prototypes' "Name", and the
//                       digits of a rate), a letter and the number of an
//                       enrollment of the same archive.
// One damaged byte in a name would otherwise restore the file under a name
// nothing reads (or an enrollment under another id), and the user would
// lose it without a word.
class MemberStems {
 public:
  // Reads the engine's languages, their templates, acoustic ids and
  // vocabulary names once.
  MemberStems();
  MemberStems(const MemberStems&) = delete;
  MemberStems& operator=(const MemberStems&) = delete;

  // Notes name when it is an enrollment file that may be one, with the
  // number its "Version" gives (the file read from directory, which may be
  // empty: no number then). Call for every member first.
  void Note(const char* name, const std::string& directory);
  // True when name (a member name, IsMemberName) has a stem and a type
  // that fit for the archive with header h.
  bool Fits(const Header& h, const char* name) const;

 private:
  std::set<std::string> languages_;
  std::set<std::string> acoustic_ids_;
  std::set<std::string> vocabularies_;
  std::set<std::string> template_types_;
  std::set<std::string> enrollments_;
  std::set<int> numbers_;
};

}  // namespace user_archive
