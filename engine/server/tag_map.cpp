/*
 * Keeps per-word results as text in the numbered stanzas of one file. Setters format their numbers
 * as text and write through SetValue, which refuses a closed map and control bytes; readers fetch
 * the text with Value and parse it again. An open call has to succeed first, and open_ then stays
 * set until Close_File. The frame numbers share a single value, so their readers all go through
 * ReadTimes.
 */
#include "server/tag_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

TagMap Tag_Setter;
int total_saved = 0;

namespace {

struct TagName {
  // The longest 32-bit number, -2147483648, takes 11 characters and a NUL, so 16 bytes are enough.
  explicit TagName(int n) { std::snprintf(text, sizeof text, "%d", n); }
  char text[16];
};

// A line break in a value would end its line in the file and let the rest
// read back as keys or tags of its own; other control bytes have no place
// in a spelling either.
bool HasControlByte(const char* text) {
  // A null text counts as having no control byte.
  for (const char* p = text; p && *p; ++p) {
    // Where char is signed, a byte such as 0xE9 would be negative and pass for a control byte; as
    // unsigned it is 233 and is accepted.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

TagMap::TagMap() : file_("Tag Mapper's Stanza File") {}

TagMap::~TagMap() { Close_File(); }

int TagMap::Open_For_Update(const char* path) {
  return Open_For_Query(path, kStanzaWriteOnly | kStanzaCreate | kStanzaTruncate);
}

int TagMap::Open_For_Query(const char* path, int mode) {
  if (open_) return -1;
  int rc = file_.open(path, mode);
  // A failed open leaves the map closed, so another open can be tried.
  open_ = rc == 0;
  return rc;
}

int TagMap::Close_File() {
  if (!open_) return 0;
  // Cleared before the close, so the map counts as closed even when closing reports an error.
  open_ = false;
  return file_.close();
}

const char* TagMap::Value(int n, const char* key) { return file_.Get(TagName(n).text, key); }

int TagMap::SetValue(int n, const char* key, const char* value) {
  if (!open_ || HasControlByte(value)) return -1;
  return file_.Set(TagName(n).text, key, value) == 0 ? 0 : -1;
}

int TagMap::Define_Tag(int n, const char* spell, const char* vocab, int first, int last,
                       int start1, int start2, int start3, int presilence, int end1, int end2,
                       int end3, short score) {
  // Both texts are checked before the first write, so a bad vocab cannot leave a stanza that has
  // only its spelling.
  if (!open_ || HasControlByte(spell) || HasControlByte(vocab)) return -1;
  SetValue(n, "spell", spell ? spell : "");
  SetValue(n, "vocab", vocab ? vocab : "");
  Set_Times(n, first, last, start1, start2, start3, presilence, end1, end2, end3);
  char text[16];
  std::snprintf(text, sizeof text, "%d", score);
  return SetValue(n, "score", text);
}

int TagMap::Set_Spelling(int n, const char* text) { return SetValue(n, "spell", text ? text : ""); }

int TagMap::Get_Spelling(int n, const char** text) {
  if (!open_) return -1;
  const char* v = Value(n, "spell");
  if (!v) return -1;
  *text = v;
  return 0;
}

int TagMap::Set_SoundsLike(int n, const char* text) {
  return SetValue(n, "soundslike", text ? text : "");
}

int TagMap::Get_SoundsLike(int n, const char** text) {
  if (!open_) return -1;
  const char* v = Value(n, "soundslike");
  if (!v) return -1;
  *text = v;
  return 0;
}

int TagMap::Get_Vocab(int n, const char** text) {
  *text = nullptr;
  if (!open_) return -1;
  *text = Value(n, "vocab");
  return *text ? 0 : -1;
}

int TagMap::Set_Times(int n, int first, int last, int start1, int start2, int start3,
                      int presilence, int end1, int end2, int end3) {
  if (!open_) return -1;
  // Nine numbers of up to 11 characters, 20 fixed characters and the NUL come to 120 bytes at
  // most.
  char text[160];
  // With range 10 to 42, starts 10 12 14, presilence 3 and ends 38 40 42, the value is "[10 42]
  // [10 12 14] [0 3 0] [38 40 42]".
  std::snprintf(text, sizeof text, "[%d %d] [%d %d %d] [0 %d 0] [%d %d %d]", first, last, start1,
                start2, start3, presilence, end1, end2, end3);
  return SetValue(n, "times", text);
}

bool TagMap::ReadTimes(int n, int v[11]) {
  if (!open_) return false;
  const char* text = Value(n, "times");
  // The two fixed zeros are read as well, into v[5] and v[7], so presilence is v[6] and the ends
  // begin at v[8]. A change to the format in Set_Times must be matched here and in the readers'
  // indexes.
  return text && std::sscanf(text, "[%d %d] [%d %d %d] [%d %d %d] [%d %d %d]", &v[0], &v[1],
                             &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                             &v[10]) == 11;
}

int TagMap::Get_Times(int n, int* first, int* last, int* start1, int* start2, int* start3,
                      int* presilence, int* end1, int* end2, int* end3) {
  int v[11];
  // On failure the caller's variables are left untouched.
  if (!ReadTimes(n, v)) return -1;
  *first = v[0];
  *last = v[1];
  *start1 = v[2];
  *start2 = v[3];
  *start3 = v[4];
  *presilence = v[6];
  *end1 = v[8];
  *end2 = v[9];
  *end3 = v[10];
  return 0;
}

int TagMap::Get_Range(int n, int* first, int* last) {
  int v[11];
  if (!ReadTimes(n, v)) return -1;
  *first = v[0];
  *last = v[1];
  return 0;
}

int TagMap::Get_Start(int n, int* start1, int* start2, int* start3) {
  int v[11];
  if (!ReadTimes(n, v)) return -1;
  *start1 = v[2];
  *start2 = v[3];
  *start3 = v[4];
  return 0;
}

int TagMap::Get_PreSilence(int n, int* presilence) {
  int v[11];
  if (!ReadTimes(n, v)) return -1;
  *presilence = v[6];
  return 0;
}

int TagMap::Get_End(int n, int* end1, int* end2, int* end3) {
  int v[11];
  if (!ReadTimes(n, v)) return -1;
  *end1 = v[8];
  *end2 = v[9];
  *end3 = v[10];
  return 0;
}

int TagMap::Get_Score(int n) {
  if (!open_) return -1;
  const char* v = Value(n, "score");
  // Text that does not start with a number reads as 0.
  return v ? std::atoi(v) : -1;
}

int TagMap::Get_Count(int n) {
  if (!open_) return -1;
  const char* v = Value(n, "count");
  return v ? std::atoi(v) : -1;
}

int TagMap::Set_Count(int n, int count) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  return SetValue(n, "count", text);
}

// The stanza itself stays, so Get_NumTag still counts the word while Get_NumSaved leaves it out.
int TagMap::Set_Discard(int n) { return SetValue(n, "spell", ""); }

int TagMap::Query_Discard(int n, int* flag) {
  if (!open_) return -1;
  const char* v = Value(n, "spell");
  if (!v) return -1;
  *flag = v[0] == '\0' ? 1 : 0;
  return 0;
}

int TagMap::Set_Alloarc_Info(int n, int a, int b) {
  char text[32];
  std::snprintf(text, sizeof text, "%d %d", a, b);
  return SetValue(n, "arc_info", text);
}

int TagMap::Get_Alloarc_Info(int n, int* a, int* b) {
  if (!open_) return -1;
  const char* v = Value(n, "arc_info");
  // Parsed into locals first, so the caller's values change only when both numbers are present.
  int x = 0, y = 0;
  if (!v || std::sscanf(v, "%d %d", &x, &y) != 2) return -1;
  *a = x;
  *b = y;
  return 0;
}

int TagMap::Get_NumTag(int* count) {
  if (!open_) return -1;
  *count = file_.Num_Stanzas();
  return 0;
}

int TagMap::Get_NumSaved(int* count, const char* vocab) {
  if (!open_) return -1;
  int n = file_.Num_Stanzas();
  total_saved = n;
  // Tags are looked up by number, which relies on the stanzas being named 1 to n without gaps.
  for (int i = 1; i <= n; ++i) {
    const char* spell = Value(i, "spell");
    bool saved = spell && spell[0] != '\0';
    if (saved && vocab) {
      const char* v = Value(i, "vocab");
      saved = v && std::strcmp(v, vocab) == 0;
    }
    // The count starts at the number of stanzas and drops for each tag that fails. Of 5 tags, with
    // tag 2 discarded and tag 4 from another vocabulary, 3 remain; with a null vocab, 4 do.
    if (!saved) --total_saved;
  }
  *count = total_saved;
  return 0;
}
