#include "handlers/wsc_adm.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "handlers/handler_frame.h"
#include "handlers/user_in_use.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/server_records.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/userid.h"

namespace {

// Characters a user id or a password may not hold; double-byte characters
// are searched whole, so a trail byte never matches.
constexpr char kForbidden[] = ":\\/\n\r\t\"' !#$%&()*,.:;<=>?|";

// Rates above this are no sampling-rate code; such a request gets the
// default code.
constexpr uint16_t kHighestRateCode = 44;
constexpr int16_t kDefaultRateCode = 11;

// An enrollment made by request is ready for use: no script to record.
constexpr char kNoScript[] = "*";
constexpr char kStatusStanza[] = "Status";
constexpr char kEnrollStanza[] = "Enroll";

// The sampling-rate codes the acoustic models of a language directory run
// at ("PCMrate" of each model's prototype sets), ascending, each once.
std::vector<int> ModelRates(const std::string& language_dir) {
  std::vector<int> rates;
  const std::string models = language_dir + "/models";
  DIR* dir = ::opendir(models.c_str());
  if (dir == nullptr) return rates;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".aid") != 0) continue;
    Stanza aid("Add_EnrollId");
    if (aid.open((models + "/" + name).c_str(), kStanzaReadOnly) != 0) continue;
    for (int i = 0; i < aid.Num_Stanzas(); ++i) {
      const char* stanza = aid.Stanza_Name(i);
      if (stanza == nullptr || std::strncmp(stanza, "Prototypes", 10) != 0) continue;
      const char* value = aid.Get(i, "PCMrate");
      const int r = value != nullptr ? std::atoi(value) : 0;
      if (r > 0 && std::find(rates.begin(), rates.end(), r) == rates.end()) rates.push_back(r);
    }
  }
  ::closedir(dir);
  std::sort(rates.begin(), rates.end());
  return rates;
}

bool Forbidden(const char* text) { return zv_strpbrk(text, kForbidden) != nullptr; }

int AddUser(const char* user, const char* name, const char* description, const char* password) {
  if (!*user) return TQ_RC_BAD_USERID;
  Userid users;
  if (users.Exists(user)) return TQ_RC_USERID_EXISTS;
  if (Forbidden(user)) return TQ_RC_BAD_USERID;
  if (Forbidden(password)) return TQ_RC_BAD_PASSWORD;
  // A text the store would refuse is the client's, not the id's; nothing
  // is made for it.
  if (!userdata::IsStanzaSafeValue(name) || !userdata::IsStanzaSafeValue(description))
    return TQ_RC_BAD_DESCRIPTION;
  // A directory left under the id without its user file is no user; the new
  // user must not take over its enrollments and pronunciations.
  if (users.Is_Leftover(user)) {
    if (User_In_Use(user)) return TQ_RC_NOT_VALID_REQUEST;
    if (users.Remove(user) != 0) return TQ_RC_BAD_USERID;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'\n", "Add_User",
              "Cleared a directory without its user file:", user);
  }
  const int rc = users.Create(user, name, description, password);
  // A full disk leaves no user behind; the client may try again.
  if (rc == userdata::kNotWritten) return TQ_RC_NO_SPACE;
  return rc != 0 ? TQ_RC_BAD_USERID : TQ_RC_OK;
}

int RemoveUser(const char* user) {
  Userid users;
  if (!*user || Forbidden(user)) return TQ_RC_BAD_USERID;
  // A directory without its user file (a store killed or damaged) goes too.
  if (!users.Exists(user) && !users.Is_Leftover(user)) return TQ_RC_BAD_USERID;
  // Its files would go from under the session or engine that holds it.
  if (User_In_Use(user)) {
    KEL_TRACE(Logfile::ENG, 3, "    %-24s %s '%s'\n", "Remove_User Error!", "User in use", user);
    return TQ_RC_NOT_VALID_REQUEST;
  }
  return users.Remove(user) != 0 ? TQ_RC_BAD_USERID : TQ_RC_OK;
}

int AddEnrollment(const char* user, const char* enrollment, const char* description,
                  const char* language, uint16_t rate) {
  Userid users;
  if (!users.Exists(user)) return TQ_RC_BAD_USERID;
  if (!*enrollment) return TQ_RC_BAD_ENROLLID;
  Enrollid enrollments;
  if (enrollments.Exists(user, enrollment)) return TQ_RC_ENROLLID_EXISTS;
  // An id a user archive could not carry is refused before anything is made.
  if (!userdata::IsNewEnrollmentId(enrollment)) return TQ_RC_BAD_ENROLLID;
  // Checked before anything is made: a refused description would leave a
  // half-made enrollment behind.
  if (!userdata::IsStanzaSafeValue(description)) return TQ_RC_BAD_DESCRIPTION;
  // A language that is not installed has no template to copy: the
  // client's mistake, not a store failure.
  std::string language_dir;
  {
    Language languages;
    const char* directory = nullptr;
    if (!languages.Exists(language, &directory)) return TQ_RC_BAD_LANGUAGE;
    language_dir = directory;
  }
  const int16_t code = rate > kHighestRateCode ? kDefaultRateCode : static_cast<int16_t>(rate);
  // The rate is the client's to choose and is kept as given, but one that
  // no model of the language has is not what its sessions will run at.
  const std::vector<int> runs = ModelRates(language_dir);
  const bool foreign_rate =
      !runs.empty() && std::find(runs.begin(), runs.end(), code) == runs.end();

  // The enrollment file is written once with every setting: a failure or
  // a kill leaves no enrollment that lacks some of them.
  const std::vector<Enrollid::Setting> settings = {
      {kEnrollStanza, "Description", description},
      {kEnrollStanza, "Language", language},
      {kEnrollStanza, "Script", kNoScript},
      {kStatusStanza, "Enrollment", "Complete"},
      {kEnrollStanza, "Sample_Rate", std::to_string(code)},
  };
  const int rc = enrollments.Create(user, enrollment, language, settings);
  if (rc == 0 && foreign_rate) {
    std::string rates;
    for (int r : runs) rates += (rates.empty() ? "" : ", ") + std::to_string(r);
    LoggerP->Print(
        "Add_EnrollId: enrollment '%s' of user '%s' is listed at sample rate %d kHz, "
        "but the models of language '%s' run at %s kHz: its sessions take their "
        "rate from the model, and audio at %d kHz is refused",
        enrollment, user, static_cast<int>(code), language, rates.c_str(), static_cast<int>(code));
    LoggerP->Flush();
  }
  return static_cast<int16_t>(rc & 0xffff);
}

int CopyEnrollment(const char* user, const char* source, const char* target) {
  Userid users;
  if (!users.Exists(user)) return TQ_RC_BAD_USERID;
  Enrollid enrollments;
  if (enrollments.Exists(user, target) || !userdata::IsNewEnrollmentId(target))
    return TQ_RC_BAD_ENROLLID;
  return enrollments.Copy_Enrollid(user, source, target);
}

int RemoveEnrollment(const char* user, const char* enrollment) {
  Userid users;
  if (!users.Exists(user)) return TQ_RC_BAD_USERID;
  if (!*enrollment) return TQ_RC_BAD_ENROLLID;
  // An id that is no file name of the user's (a path into another user's
  // directory) names no enrollment, as one that names nothing does.
  if (!userdata::IsValidId(userdata::IdKind::kEnrollment, enrollment)) return TQ_RC_BAD_ENROLLID;
  Enrollid enrollments;
  if (!enrollments.Exists(user, enrollment)) return TQ_RC_BAD_ENROLLID;
  // Its files would go from under the session running on it.
  if (Enrollment_In_Use(user, enrollment)) {
    LogMessage(KDZAE0279W, "Remove_EnrollId",
               "Requested userid '%s' is currently being used exclusively by another application.",
               AsText(user));
    LoggerP->Print("Remove_EnrollId: refused: enrollment '%s' of user '%s' is used by a live "
                   "session; end that session first",
                   enrollment, user);
    LoggerP->Flush();
    return TQ_RC_USERID_BUSY;
  }
  return enrollments.Remove(user, enrollment);
}

}  // namespace

int Add_User(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Add_User");
  const char* user = nullptr;
  const char* password = nullptr;
  int names = 0;
  const char* const* name = nullptr;
  int descriptions = 0;
  const char* const* description = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetUsers(msg, &names, &name));
  frame.Read(TqGetDescriptions(msg, &descriptions, &description));
  frame.Read(TqGetPassword(msg, &password));
  int rc = frame.ReadResult();
  if (rc == 0)
    rc = AddUser(TextOrEmpty(user), FirstText(names, name), FirstText(descriptions, description), TextOrEmpty(password));
  return spch_add_user_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), frame.synch());
}

int Remove_User(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Remove_User");
  const char* user = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  int rc = frame.ReadResult();
  if (rc == 0) rc = RemoveUser(TextOrEmpty(user));
  return spch_remove_user_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), frame.synch());
}

int Add_EnrollId(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Add_EnrollId");
  const char* user = nullptr;
  const char* enrollment = nullptr;
  int descriptions = 0;
  const char* const* description = nullptr;
  int languages = 0;
  const char* const* language = nullptr;
  int rates = 0;
  const int32_t* rate = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetEnrollId(msg, &enrollment));
  frame.Read(TqGetDescriptions(msg, &descriptions, &description));
  frame.Read(TqGetLanguages(msg, &languages, &language));
  frame.Read(TqGetSampleRates(msg, &rates, &rate));
  int rc = frame.ReadResult();
  if (rc == 0) {
    // The wire field is unsigned 16-bit; the reader widens it with sign.
    const uint16_t first_rate = rates > 0 && rate ? static_cast<uint16_t>(rate[0]) : 0;
    rc = AddEnrollment(TextOrEmpty(user), TextOrEmpty(enrollment), FirstText(descriptions, description),
                       FirstText(languages, language), first_rate);
  }
  return spch_add_enrollid_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), frame.synch());
}

int Copy_EnrollId(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Copy_Enrollid");
  uint32_t flags = 0;
  const char* user = nullptr;
  const char* source = nullptr;
  const char* target = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetOldEnrollid(msg, &source));
  frame.Read(TqGetNewEnrollid(msg, &target));
  int rc = frame.ReadResult();
  if (rc == 0) {
    if (flags != 0)
      LogMessage(KDZAE0274W, "Copy_EnrollId",
                 "Reserved flags have been set to 0x%x by client 0x%x.", flags, frame.appid());
    rc = CopyEnrollment(TextOrEmpty(user), TextOrEmpty(source), TextOrEmpty(target));
  }
  return spch_copy_enrollid_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                  frame.synch());
}

int Remove_EnrollId(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Remove_EnrollId");
  const char* user = nullptr;
  const char* enrollment = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetEnrollId(msg, &enrollment));
  int rc = frame.ReadResult();
  if (rc == 0) rc = RemoveEnrollment(TextOrEmpty(user), TextOrEmpty(enrollment));
  return spch_remove_enrollid_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                    frame.synch());
}
