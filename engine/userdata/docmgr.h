#pragma once

#include <string>

#include "foundation/morvind.h"
#include "foundation/stanza.h"

// Kinds of an utterance's files.
enum TRN_TYPE { TRN_BSF = 0, TRN_CEP = 1, TRN_TAG = 2 };

// The index of one collection of saved adaptation documents: a stanza file
// (the control file) with "DocMgr" "sequence" and "version", and one
// stanza per document (named by its number) holding "No_Utterances" first
// and then records Utt_<k> = "<file number> <words> <sequence number>" in
// the order written. The sequence number orders all utterances by age.
//
// Unlike the other accessors it keeps its control file open from Open_File
// to Close_File (or destruction); changes reach the disk at the close.
// While no index is open, queries and changes return -1 unless noted.
//
// An utterance with file number n of document d has, D being the control
// file's directory: D/d/cep/n.cep, D/d/tag/n.tag, D/d/bsf/n.bsf (type 1,
// the engine's own index), or D/d.n.ep.cep and its twins (type 2, an index
// merged from other index files). Document names and texts that are not
// single path components give no file names.
//
// File names point into one static buffer per form of Query_File_Name,
// valid until that form runs again. Not reentrant.
class DocMgr : public Morvind {
 public:
  // Open_File result for a control file of a foreign version.
  static constexpr int kForeignVersion = -99;

  DocMgr();
  // Closes an open index as Close_File does.
  ~DocMgr() override;
  DocMgr(const DocMgr&) = delete;
  DocMgr& operator=(const DocMgr&) = delete;

  // Opens the control file with the stanza mode (66 to save, 0 to read).
  // 0; -1 when an index is open; the stanza open's failure; -99 when the
  // file has a "sequence" and a "version" other than "10.0" (closed again
  // unless mode is 0). A file without "sequence" gets "sequence" 1 and
  // "version" "10.0".
  int Open_File(const char* path, int mode);
  // Merges the records of every file matching pattern in directory into
  // <directory>/_docs_ and opens that (type 2) with mode: 0, -1, -99 or
  // the open's failure.
  int Open_File(const char* directory, const char* pattern, int mode);
  // Closes the control file, writing changes: the close's result, 0 when
  // nothing was open.
  int Close_File();

  // 0 none open, 1 own index, 2 merged index.
  int Query_Doc_Type() const { return type_; }
  // Number of stanzas, "DocMgr" included.
  int Query_Total_Docs();
  // Name of stanza i (from 0), null when none.
  const char* Query_Doc_Name(int i);
  int Set_Sequence(int n);
  // "DocMgr" "sequence", 1 when absent.
  int Query_Sequence();
  int Set_Num_Utterances(int document, int n);
  // *n = "No_Utterances" (0): 0, or -1 when absent.
  int Query_Num_Utterances(int document, int* n);
  int Query_Num_Utterances(const char* document, int* n);
  // Writes Utt_<utterance> = file number, words, sequence and advances the
  // sequence. With next given, the record instead follows the document's
  // last one, numbered after its largest file number, which *next
  // receives (0 when the document has none).
  int Set_Utterance(int document, int utterance, int file_number, int words, int* next);
  // The numbers of the record at position (0 is "No_Utterances"): 0, or
  // -1 when there is none. second may be null.
  int Query_Utterance(int document, int position, int* first, int* second, int* third);
  int Query_Utterance(const char* document, int position, int* first);
  // The third field as text, valid until this form runs again.
  int Query_Utterance(int document, int position, int* first, int* second, const char** third);
  // Sum of "No_Utterances" and of the records' words over all documents.
  int Query_Total_Utterances();
  int Query_Total_Words();
  // The record with the smallest sequence number (the later one of
  // equals): 0 (all 0 when there is none), or -1.
  int Oldest_Utterance(int* document, int* utterance, int* words);
  // Removes the files and the record Utt_<utterance> and lowers the
  // count; a count of 1 takes the whole stanza with it (a missing count
  // reads as 0 and becomes -1). 0, also when nothing is open or there is
  // no such record.
  int Delete_Utterance(int document, int utterance);
  // Deletes every record of the document. 0.
  int Delete_Docid(int document);
  // Deletes the oldest utterances until at least words words are freed or
  // no record is left. 0, or -1.
  int Prune_OldData(int words);
  // The file of the index-th utterance of the whole index (documents in
  // file order, records by position); null when none.
  const char* Query_File_Name(int index, TRN_TYPE kind);
  // The file of the record at position of the document; null when none.
  const char* Query_File_Name(int document, int position, TRN_TYPE kind);
  const char* Query_File_Name(const char* document, int position, TRN_TYPE kind);
  // "Prune_Thresh" of stanza into *threshold when present: 0, or 1 when
  // nothing is open.
  int Query_Prune_Threshold(const char* stanza, short* threshold);

 private:
  struct Oldest;

  int FindOldest(Oldest* oldest, const char* routine);
  // Removes the record's files and the record; false when it stays.
  bool DeleteRecord(const char* document, const char* tag);
  bool Directory(std::string* dir) const;
  const char* FileName(char* buffer, const char* document, int position, TRN_TYPE kind,
                       bool positional);
  bool TagIsNull(const char* routine, const char* stanza, const char* tag, int index);
  bool StanzaIsNull(const char* routine, const char* stanza, int index);

  Stanza file_;
  int type_ = 0;
  std::string path_;
};
