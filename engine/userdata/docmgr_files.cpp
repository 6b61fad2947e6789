#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "userdata/docmgr.h"
#include "userdata/docmgr_record.h"
#include "userdata/id_check.h"
#include "userdata/store_text.h"

using namespace userdata;
using namespace userdata::docmgr_detail;

namespace {

constexpr std::size_t kNameSize = 4096;

char g_by_index[kNameSize];
char g_by_number[kNameSize];
char g_by_name[kNameSize];

const char* KindText(TRN_TYPE kind) {
  switch (kind) {
    case TRN_BSF:
      return "bsf";
    case TRN_CEP:
      return "cep";
    case TRN_TAG:
      return "tag";
  }
  return nullptr;
}

}  // namespace

bool DocMgr::Directory(std::string* dir) const {
  const char* path = path_.c_str();
  const char* cut = zv_strrchr(path, '/');
  if (cut == nullptr) cut = zv_strrchr(path, '\\');
  if (cut == nullptr) return false;
  dir->assign(path, static_cast<std::size_t>(cut - path));
  return true;
}

// The file of the record at position of document: the form of the index
// type, or for a merged index looked up by position the record's own
// directory D/<document>/<third field>.n.ep.<kind>.
const char* DocMgr::FileName(char* buffer, const char* document, int position, TRN_TYPE kind,
                             bool positional) {
  buffer[0] = '\0';
  const char* ext = KindText(kind);
  std::string dir;
  if (type_ == 0 || ext == nullptr || position < 0 || !Directory(&dir)) return nullptr;
  // Names from the control file become path components.
  if (!IsValidId(document)) return nullptr;
  const char* value = file_.Get(document, position);
  if (value == nullptr) return nullptr;
  Record r = ParseRecord(value);
  bool ok = false;
  if (type_ == 1) {
    ok = FormPath(buffer, kNameSize, "%s/%s/%s/%d.%s", dir.c_str(), document, ext, r.first, ext);
  } else if (!positional) {
    ok = FormPath(buffer, kNameSize, "%s/%s.%d.ep.%s", dir.c_str(), document, r.first, ext);
  } else if (IsValidId(r.third_text.c_str())) {
    ok = FormPath(buffer, kNameSize, "%s/%s/%s.%d.ep.%s", dir.c_str(), document,
                  r.third_text.c_str(), r.first, ext);
  }
  return ok ? buffer : nullptr;
}

const char* DocMgr::Query_File_Name(int index, TRN_TYPE kind) {
  if (type_ == 0 || index < 0) return nullptr;
  int before = 0;
  for (int i = 0; i < file_.Num_Stanzas(); ++i) {
    const char* name = file_.Stanza_Name(i);
    if (StanzaIsNull("DocMgr::Query_File_Name", name, i)) return nullptr;
    if (std::string(name) == kHeader) continue;
    const char* count = file_.Get(name, kCount);
    int total = before + (count ? std::atoi(count) : 0);
    if (total > index) return FileName(g_by_index, name, index - before + 1, kind, false);
    before = total;
  }
  return nullptr;
}

const char* DocMgr::Query_File_Name(int document, int position, TRN_TYPE kind) {
  return FileName(g_by_number, Decimal(document).c_str(), position, kind, true);
}

const char* DocMgr::Query_File_Name(const char* document, int position, TRN_TYPE kind) {
  return FileName(g_by_name, document, position, kind, true);
}

bool DocMgr::DeleteRecord(const char* document, const char* tag) {
  const char* value = file_.Get(document, tag);
  if (value == nullptr) return false;
  int position = -1;
  for (int j = 0; j < file_.Num_Tags(document); ++j) {
    const char* name = file_.Tag_Name(document, j);
    if (name != nullptr && std::string(name) == tag) {
      position = j;
      break;
    }
  }
  std::vector<std::string> files;
  char path[kNameSize];
  for (TRN_TYPE kind : {TRN_CEP, TRN_TAG, TRN_BSF})
    if (FileName(path, document, position, kind, false) != nullptr) files.emplace_back(path);

  // A read-only index keeps its records, and so its files.
  if (file_.Delete_Tag(document, tag) != 0) return false;
  for (const std::string& f : files) (void)::unlink(f.c_str());
  // Only a count of exactly one says this was the last record; with none
  // or 0 the others stay, or their files could no longer be found.
  const char* count = file_.Get(document, kCount);
  int c = count ? std::atoi(count) : 0;
  if (c == 1) return file_.Delete_Stanza(document) == 0;
  return file_.Set(document, kCount, Decimal(c - 1).c_str()) == 0;
}
