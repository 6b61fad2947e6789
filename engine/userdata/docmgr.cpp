#include "userdata/docmgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "userdata/docmgr_record.h"
#include "userdata/result_codes.h"

using namespace userdata;
using namespace userdata::docmgr_detail;

namespace userdata::docmgr_detail {

Record ParseRecord(const char* value) {
  Record r;
  if (value == nullptr) return r;
  char third[64] = "";
  (void)std::sscanf(value, "%d %d %63s", &r.first, &r.words, third);
  r.third_text = third;
  r.sequence = std::atoi(third);
  return r;
}

bool RecordNumber(const char* tag, int* k) {
  if (tag == nullptr || std::strncmp(tag, "Utt_", 4) != 0) return false;
  const char* digits = tag + 4;
  if (*digits == '\0') return false;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  *k = std::atoi(digits);
  return true;
}

std::string Decimal(int n) { return std::to_string(n); }

}  // namespace userdata::docmgr_detail

namespace {

constexpr const char* kCurrentVersion = "10.0";

}  // namespace

struct DocMgr::Oldest {
  bool found = false;
  std::string document;
  std::string tag;
  int utterance = 0;
  int words = 0;
  int sequence = 0;
};

DocMgr::DocMgr() : file_("Doc Manager's Stanza File") {}

DocMgr::~DocMgr() { (void)Close_File(); }

int DocMgr::Open_File(const char* path, int mode) {
  Morvind::Sequence(Trace, 3, "DocMgr Open_File");
  if (type_ != 0 || path == nullptr) return kFailed;
  int rc = file_.open(path, mode);
  if (rc != 0) {
    type_ = 0;
    return rc;
  }
  type_ = 1;
  path_ = path;
  if (file_.Get(kHeader, "sequence") == nullptr) {
    (void)file_.Set(kHeader, "sequence", "1");
    (void)file_.Set(kHeader, "version", kCurrentVersion);
    return kOk;
  }
  const char* version = file_.Get(kHeader, "version");
  if (version != nullptr && std::strcmp(version, kCurrentVersion) == 0) return kOk;
  if (mode != kStanzaReadOnly) (void)Close_File();
  return kForeignVersion;
}

int DocMgr::Open_File(const char* directory, const char* pattern, int mode) {
  Morvind::Sequence(Trace, 3, "DocMgr Open_File");
  if (type_ != 0 || directory == nullptr || pattern == nullptr) return kFailed;
  const std::string docs = std::string(directory) + "/_docs_";
  {
    Stanza merged("Doc Manager's Stanza File");
    if (merged.open(docs.c_str(), kStanzaReadWrite | kStanzaCreate) != 0) return kFailed;
    (void)merged.Set(kHeader, "version", kCurrentVersion);
    int copied = 0;
    FileList listing("DocMgr");
    if (listing.Open(directory, FILELIST_FULL_PATHS, pattern) == 0) {
      char* entry = nullptr;
      while (listing.Next(&entry) == 0) {
        Stanza part("Doc Manager's Stanza File");
        if (part.open(entry, kStanzaReadOnly) != 0) continue;
        for (int i = 0; i < part.Num_Stanzas(); ++i) {
          const char* stanza = part.Stanza_Name(i);
          if (stanza == nullptr || std::strcmp(stanza, kHeader) == 0) continue;
          for (int j = 0; j < part.Num_Tags(stanza); ++j) {
            const char* tag = part.Tag_Name(stanza, j);
            const char* value = part.Get(stanza, j);
            if (tag && value && merged.Set(stanza, tag, value) == 0) ++copied;
          }
        }
      }
    }
    (void)merged.Set(kHeader, "sequence", Decimal(copied).c_str());
    if (merged.close() != 0) return kFailed;
  }
  int rc = Open_File(docs.c_str(), mode);
  if (type_ != 0) type_ = 2;
  return rc;
}

int DocMgr::Close_File() {
  if (type_ == 0) return kOk;
  type_ = 0;
  return file_.close();
}

int DocMgr::Query_Total_Docs() { return type_ == 0 ? kFailed : file_.Num_Stanzas(); }

const char* DocMgr::Query_Doc_Name(int i) {
  if (type_ == 0 || i < 0) return nullptr;
  return file_.Stanza_Name(i);
}

int DocMgr::Set_Sequence(int n) {
  if (type_ == 0) return kFailed;
  return file_.Set(kHeader, "sequence", Decimal(n).c_str()) == 0 ? kOk : kFailed;
}

int DocMgr::Query_Sequence() {
  if (type_ == 0) return kFailed;
  const char* value = file_.Get(kHeader, "sequence");
  return value ? std::atoi(value) : 1;
}

int DocMgr::Set_Num_Utterances(int document, int n) {
  if (type_ == 0) return kFailed;
  return file_.Set(Decimal(document).c_str(), kCount, Decimal(n).c_str()) == 0 ? kOk : kFailed;
}

int DocMgr::Query_Num_Utterances(int document, int* n) {
  return Query_Num_Utterances(Decimal(document).c_str(), n);
}

int DocMgr::Query_Num_Utterances(const char* document, int* n) {
  *n = 0;
  if (type_ == 0) return kFailed;
  const char* value = file_.Get(document, kCount);
  if (value == nullptr) return kFailed;
  *n = std::atoi(value);
  return kOk;
}

int DocMgr::Set_Utterance(int document, int utterance, int file_number, int words, int* next) {
  if (type_ == 0) return kFailed;
  const int sequence = Query_Sequence();
  const std::string doc = Decimal(document);
  bool any_record = false;
  bool any_number = false;
  int last = 0;
  int largest_file = 0;
  if (next != nullptr) {
    for (int j = 0; j < file_.Num_Tags(doc.c_str()); ++j) {
      int k = 0;
      if (!RecordNumber(file_.Tag_Name(doc.c_str(), j), &k)) continue;
      if (!any_record || k > last) last = k;
      any_record = true;
      const char* value = file_.Get(doc.c_str(), j);
      if (value == nullptr) continue;
      Record r = ParseRecord(value);
      if (!any_number || r.first > largest_file) largest_file = r.first;
      any_number = true;
    }
  }
  const int k = any_record ? last + 1 : utterance;
  int first = file_number;
  if (next != nullptr) {
    *next = 0;
    if (any_number) {
      first = largest_file + 1;
      *next = first;
    }
  }
  char value[64];
  std::snprintf(value, sizeof value, "%d %d %d", first, words, sequence);
  const std::string tag = "Utt_" + Decimal(k);
  if (file_.Set(doc.c_str(), tag.c_str(), value) != 0) return kFailed;
  return Set_Sequence(sequence + 1);
}

int DocMgr::Query_Utterance(int document, int position, int* first, int* second, int* third) {
  if (type_ == 0) return kFailed;
  const char* value = file_.Get(Decimal(document).c_str(), position);
  if (value == nullptr || position < 0) return kFailed;
  Record r = ParseRecord(value);
  *first = r.first;
  if (second != nullptr) {
    *second = r.words;
    if (third) *third = r.sequence;
  }
  return kOk;
}

int DocMgr::Query_Utterance(const char* document, int position, int* first) {
  if (type_ == 0) return kFailed;
  const char* value = file_.Get(document, position);
  if (value == nullptr || position < 0) return kFailed;
  *first = ParseRecord(value).first;
  return kOk;
}

int DocMgr::Query_Utterance(int document, int position, int* first, int* second,
                            const char** third) {
  static std::string text;
  if (type_ == 0) return kFailed;
  const char* value = file_.Get(Decimal(document).c_str(), position);
  if (value == nullptr || position < 0) return kFailed;
  Record r = ParseRecord(value);
  *first = r.first;
  if (second) *second = r.words;
  text = r.third_text;
  *third = text.c_str();
  return kOk;
}

bool DocMgr::StanzaIsNull(const char* routine, const char* stanza, int index) {
  if (stanza != nullptr) return false;
  LogMessage(KDZAE0083W, routine, "Stanza name at index %d in file '%s' is null.", index,
             AsFileName(path_.c_str()));
  std::string error = std::string(routine) + ": Error!";
  KEL_TRACE(Logfile::ENG, 1, "    %-24s Stanza name at index %d in file '%s' is null.\n",
            error.c_str(), index, path_.c_str());
  LoggerP->Flush();
  return true;
}

bool DocMgr::TagIsNull(const char* routine, const char* stanza, const char* tag, int index) {
  if (tag != nullptr) return false;
  LogMessage(KDZAE0084W, routine, "Tag name at index %d of stanza '%s' in file '%s' is null.",
             index, AsText(stanza), AsFileName(path_.c_str()));
  std::string error = std::string(routine) + ": Error!";
  KEL_TRACE(Logfile::ENG, 1,
            "    %-24s Tag name at index %d of stanza '%s' in file '%s' is null.\n", error.c_str(),
            index, stanza, path_.c_str());
  LoggerP->Flush();
  return true;
}

int DocMgr::Query_Total_Utterances() {
  if (type_ == 0) return kFailed;
  int total = 0;
  for (int i = 0; i < file_.Num_Stanzas(); ++i) {
    const char* name = file_.Stanza_Name(i);
    if (StanzaIsNull("DocMgr::Query_Total_Utterances", name, i)) return 0;
    if (std::strcmp(name, kHeader) == 0) continue;
    const std::string doc = type_ == 1 ? Decimal(std::atoi(name)) : std::string(name);
    total += std::atoi(file_.Get(doc.c_str(), kCount) ? file_.Get(doc.c_str(), kCount) : "0");
  }
  return total;
}

int DocMgr::Query_Total_Words() {
  if (type_ == 0) return kFailed;
  int total = 0;
  for (int i = 0; i < file_.Num_Stanzas(); ++i) {
    const char* name = file_.Stanza_Name(i);
    if (StanzaIsNull("DocMgr::Query_Total_Words", name, i)) return 0;
    if (std::strcmp(name, kHeader) == 0) continue;
    for (int j = 0; j < file_.Num_Tags(name); ++j) {
      const char* tag = file_.Tag_Name(name, j);
      if (TagIsNull("DocMgr::Query_Total_Words", name, tag, j)) return 0;
      int k = 0;
      if (RecordNumber(tag, &k)) total += ParseRecord(file_.Get(name, j)).words;
    }
  }
  return total;
}

int DocMgr::FindOldest(Oldest* oldest, const char* routine) {
  *oldest = Oldest();
  for (int i = 0; i < file_.Num_Stanzas(); ++i) {
    const char* name = file_.Stanza_Name(i);
    if (StanzaIsNull(routine, name, i)) return kFailed;
    if (std::strcmp(name, kHeader) == 0) continue;
    for (int j = 0; j < file_.Num_Tags(name); ++j) {
      const char* tag = file_.Tag_Name(name, j);
      if (TagIsNull(routine, name, tag, j)) return kFailed;
      int k = 0;
      if (!RecordNumber(tag, &k)) continue;
      Record r = ParseRecord(file_.Get(name, j));
      if (oldest->found && r.sequence > oldest->sequence) continue;
      oldest->found = true;
      oldest->document = name;
      oldest->tag = tag;
      oldest->utterance = k;
      oldest->words = r.words;
      oldest->sequence = r.sequence;
    }
  }
  return kOk;
}

int DocMgr::Oldest_Utterance(int* document, int* utterance, int* words) {
  *document = *utterance = *words = 0;
  if (type_ == 0) return kFailed;
  Oldest oldest;
  if (FindOldest(&oldest, "DocMgr::Oldest_Utterance") != kOk) return kFailed;
  if (oldest.found) {
    *document = std::atoi(oldest.document.c_str());
    *utterance = oldest.utterance;
    *words = oldest.words;
  }
  return kOk;
}

int DocMgr::Delete_Utterance(int document, int utterance) {
  if (type_ == 0) return kOk;
  DeleteRecord(Decimal(document).c_str(), ("Utt_" + Decimal(utterance)).c_str());
  return kOk;
}

int DocMgr::Delete_Docid(int document) {
  if (type_ == 0) return kOk;
  const std::string doc = Decimal(document);
  std::vector<std::string> tags;
  // From the last tag; the first is normally "No_Utterances", but in a
  // stanza without one it is a record like the others.
  for (int j = file_.Num_Tags(doc.c_str()) - 1; j >= 0; --j) {
    const char* tag = file_.Tag_Name(doc.c_str(), j);
    int k = 0;
    if (tag && RecordNumber(tag, &k)) tags.emplace_back(tag);
  }
  for (const std::string& tag : tags) DeleteRecord(doc.c_str(), tag.c_str());
  return kOk;
}

int DocMgr::Prune_OldData(int words) {
  if (words <= 0) return kOk;
  if (type_ == 0) return kFailed;
  while (words > 0) {
    Oldest oldest;
    if (FindOldest(&oldest, "DocMgr::Oldest_Utterance") != kOk) return kFailed;
    // An index emptied before enough words were freed ends the pruning.
    if (!oldest.found) break;
    if (!DeleteRecord(oldest.document.c_str(), oldest.tag.c_str())) return kFailed;
    words -= oldest.words;
  }
  return kOk;
}

int DocMgr::Query_Prune_Threshold(const char* stanza, short* threshold) {
  if (type_ == 0) return 1;
  if (const char* value = file_.Get(stanza, "Prune_Thresh"))
    *threshold = static_cast<short>(std::atoi(value));
  return kOk;
}
