#include "userdata/defaults.h"

#include "foundation/stanza.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"
#include "userdata/userid.h"

using namespace userdata;

namespace {

constexpr std::size_t kValueSize = 512;
constexpr const char* kDefaultsStanza = "Defaults";

char g_enrollid[kValueSize];
char g_taskid[kValueSize];
char g_topics[kValueSize];

int SetDefault(const char* user, const char* key, const char* value) {
  Userid users;
  const char* path = nullptr;
  int rc = users.Map_To_Udes_File(user, &path);
  if (rc != kOk) return rc;
  Stanza file("Defaults");
  if (file.open(path, kStanzaReadWrite) != 0) return kFileOpenError;
  if (file.Set(kDefaultsStanza, key, value) != 0) return kFileWriteError;
  return file.close() == 0 ? kOk : kFileWriteError;
}

int QueryDefault(const char* user, const char* key, char* buf, const char** text) {
  buf[0] = '\0';
  *text = buf;
  Userid users;
  const char* path = nullptr;
  int rc = users.Map_To_Udes_File(user, &path);
  if (rc != kOk) return rc;
  Stanza file("Defaults");
  if (file.open(path, kStanzaReadOnly) != 0) return kFileOpenError;
  const char* value = file.Get(kDefaultsStanza, key);
  if (value == nullptr) return kFileReadError;
  CopyValue(buf, kValueSize, value);
  return kOk;
}

}  // namespace

int Defaults::Set_Enrollid(const char* user, const char* value) {
  Morvind::Sequence(Trace, 3, "Defaults Set_Enrollid");
  if (!IsValidId(user)) return kBadUserid;
  // An empty value is stored: it is how a client clears its default.
  if (value && *value && !IsValidId(IdKind::kEnrollment, value)) return kBadEnrollid;
  return SetDefault(user, "Default_Enrollid", value);
}

int Defaults::Set_Taskid(const char* user, const char* value) {
  Morvind::Sequence(Trace, 3, "Defaults Set_Taskid");
  if (!IsValidId(user)) return kBadUserid;
  if (value && *value && !IsValidId(IdKind::kTask, value)) return kBadTaskid;
  return SetDefault(user, "Default_Taskid", value);
}

int Defaults::Set_Topics(const char* user, const char* value) {
  Morvind::Sequence(Trace, 3, "Defaults Set_Topics");
  if (!IsValidId(user)) return kBadUserid;
  if (!IsStanzaSafeValue(value)) return kBadValue;
  return SetDefault(user, "Default_Topics", value);
}

int Defaults::Query_Enrollid(const char* user, const char** text) {
  Morvind::Sequence(Trace, 3, "Defaults Query_Enrollid");
  return QueryDefault(user, "Default_Enrollid", g_enrollid, text);
}

int Defaults::Query_Taskid(const char* user, const char** text) {
  Morvind::Sequence(Trace, 3, "Defaults Query_Taskid");
  return QueryDefault(user, "Default_Taskid", g_taskid, text);
}

int Defaults::Query_Topics(const char* user, const char** text) {
  Morvind::Sequence(Trace, 3, "Defaults Query_Topics");
  return QueryDefault(user, "Default_Topics", g_topics, text);
}

int Defaults::Set_Audio_Device(int) { return 1; }
int Defaults::Set_Audio_Input_Mode(int) { return 1; }
int Defaults::Set_Audio_Input_Gain(int) { return 1; }
int Defaults::Set_Audio_Output_Mode(int) { return 1; }
int Defaults::Set_Audio_Output_Gain(int) { return 1; }

int Defaults::Query_Audio_Device(int* value) {
  *value = 1;
  return kOk;
}
int Defaults::Query_Audio_Input_Mode(int* value) {
  *value = 1;
  return kOk;
}
int Defaults::Query_Audio_Input_Gain(int* value) {
  *value = 50;
  return kOk;
}
int Defaults::Query_Audio_Output_Mode(int* value) {
  *value = 512;
  return kOk;
}
int Defaults::Query_Audio_Output_Gain(int* value) {
  *value = 50;
  return kOk;
}
