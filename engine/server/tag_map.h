#pragma once

#include "foundation/morvind.h"
#include "foundation/stanza.h"

// The tag map file of one utterance: a stanza file with one stanza per
// delivered word, named by its tag number "1", "2", ... Keys: "spell" (empty
// when the word is discarded), "vocab", "times" (nine frame numbers as
// "[first last] [start1 start2 start3] [0 presilence 0] [end1 end2 end3]"),
// "score", "soundslike", "count" and "arc_info" ("a b").
//
// Every operation on a closed map returns -1 and changes nothing; the
// others return 0, readers -1 also when the key is absent. A setter given
// a text with a control byte (below 0x20, or 0x7f) returns -1 and writes
// nothing, so no value can break its line in the file. Texts returned
// point into the map and are valid until it is changed or closed.
class TagMap : public Morvind {
 public:
  TagMap();
  // Closes an open file, writing pending changes.
  ~TagMap() override;
  TagMap(const TagMap&) = delete;
  TagMap& operator=(const TagMap&) = delete;

  // Opens path created and emptied. -1 when a file is already open, else
  // the open result (0 on success).
  int Open_For_Update(const char* path);
  // Opens path with a Stanza open mode (kStanzaReadOnly, kStanzaReadWrite,
  // ...). -1 when a file is already open, else the open result.
  int Open_For_Query(const char* path, int mode);
  // Writes pending changes and closes; the close result, 0 when not open.
  int Close_File();
  bool IsOpen() const { return open_; }

  void Set_Open_Uttno(int n) { open_utterance_ = n; }
  int Get_Open_Uttno() const { return open_utterance_; }

  // Writes "spell", "vocab", "times" and "score" in that order; nothing
  // when spell or vocab holds a control byte.
  int Define_Tag(int n, const char* spell, const char* vocab, int first, int last, int start1,
                 int start2, int start3, int presilence, int end1, int end2, int end3,
                 short score);
  int Set_Spelling(int n, const char* text);
  int Get_Spelling(int n, const char** text);
  int Set_SoundsLike(int n, const char* text);
  int Get_SoundsLike(int n, const char** text);
  // *text is set to null first.
  int Get_Vocab(int n, const char** text);

  int Set_Times(int n, int first, int last, int start1, int start2, int start3, int presilence,
                int end1, int end2, int end3);
  // Readers of "times"; -1 also when the value does not hold the eleven
  // numbers.
  int Get_Times(int n, int* first, int* last, int* start1, int* start2, int* start3,
                int* presilence, int* end1, int* end2, int* end3);
  int Get_Range(int n, int* first, int* last);
  int Get_Start(int n, int* start1, int* start2, int* start3);
  int Get_PreSilence(int n, int* presilence);
  int Get_End(int n, int* end1, int* end2, int* end3);

  // The value in decimal, or -1.
  int Get_Score(int n);
  int Get_Count(int n);
  int Set_Count(int n, int count);

  // Writes an empty "spell".
  int Set_Discard(int n);
  // *flag: 1 when "spell" is empty, else 0; -1 (flag unchanged) when there
  // is no "spell".
  int Query_Discard(int n, int* flag);

  int Set_Alloarc_Info(int n, int a, int b);
  int Get_Alloarc_Info(int n, int* a, int* b);

  // Number of stanzas.
  int Get_NumTag(int* count);
  // Tags 1 to N that are not discarded and, when vocab is given, come from
  // that vocabulary. A tag without "spell" (or without "vocab" when one is
  // asked for) does not count. The count is also left in total_saved.
  int Get_NumSaved(int* count, const char* vocab);

 private:
  const char* Value(int n, const char* key);
  int SetValue(int n, const char* key, const char* value);
  // The eleven numbers of "times"; false when absent or malformed.
  bool ReadTimes(int n, int v[11]);

  Stanza file_;
  bool open_ = false;
  int open_utterance_ = -1;
};

// The tag map of the utterance being decoded.
extern TagMap Tag_Setter;
// Result of the last Get_NumSaved.
extern int total_saved;
