/*
 * Stores a grammar in the layout that ReadFile expects. WriteFile checks limits, opens the file
 * and leaves room for the header; WriteFileX then writes parameters, grammar records, extern and
 * word texts and annotations in order, adds up section lengths as it goes, and returns to fill in
 * the header last. InternLength must agree byte for byte with WriteIntern, since the reader finds
 * later sections by these sums. annotationOffsets is filled before the first record because
 * records store its values.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/stored_file.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

// Written as one 64-byte block, so order and sizes are the file format.
struct HeaderFields {
  int32_t lEngineData = 0;
  int32_t lPrivateData = 0;
  char version[8] = {};
  int32_t lHeader = 0;
  int32_t nSections = 0;
  int32_t lParameters = 0;
  int32_t nParameters = 0;
  int32_t lInterns = 0;
  int32_t nInterns = 0;
  int32_t lExterns = 0;
  int32_t nExterns = 0;
  int32_t lWords = 0;
  int32_t nWords = 0;
  int32_t lPools = 0;
  int32_t nPools = 0;
};
static_assert(sizeof(HeaderFields) == kFsgHeaderLength);

void PutLong(FILE* file, int32_t value) { Write(file, &value, 4); }

int AnnotationLength(const TWord* annotation) {
  const char* text = annotation->text.c_str();
  return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

// One word or extern text (translated when the switch is on); its length
// with the terminator.
int WriteText(FILE* file, const char* text) {
  std::string copy = TextOr(text);
  if (zvTranslate != 0) Convert(copy.data(), c1252to850);
  Write(file, copy.c_str(), static_cast<unsigned>(copy.size() + 1));
  return static_cast<int>(copy.size() + 1);
}

}  // namespace

int TSubFSG::InternLength(int isMain) {
  TFSG* grammar = owner;
  int arcs = 0;
  for (auto& s : states) arcs += s->arcCount();
  int arcSize = grammar->version == 3 ? 16 : 8;
  // The constant 16 is four numbers: state count, closing table entry, arc count and annotation
  // count. A version 2 main grammar with 2 states, 3 arcs and 2 annotations takes 16 + 8 + 24 + 8
  // = 56 bytes.
  int length = 16 + 4 * stateCount() + arcSize * arcs;
  if (isMain != 0 && grammar->version != 3) length += 4 * grammar->annotations.count();
  return length;
}

void TSubFSG::WriteIntern(FILE* file, int isMain) {
  TFSG* grammar = owner;
  const int n = stateCount();
  PutLong(file, n + 1);
  int total = 0;
  for (int i = 0; i < n; ++i) {
    PutLong(file, total);
    total += state(i)->arcCount();
  }
  // The total goes out twice: first as the table entry that closes the last state, then as the arc
  // count. States with 2 and 1 arcs give 3, then 0, 2, 3, then 3.
  PutLong(file, total);
  PutLong(file, total);
  for (int i = 0; i < n; ++i) {
    TState* s = state(i);
    for (int a = 0; a < s->arcCount(); ++a) {
      TArc* arc = s->arc(a);
      // n, one past the last state, stands for no target, which the reader turns back into null.
      int32_t next = arc->target != nullptr ? arc->target->number : n;
      int logp = std::clamp(grammar->prob2logp(arc->probability), -32768, 32767);
      // A stored 0 would read back as probability 1, so beside other arcs it becomes -1.
      if (logp == 0 && s->arcCount() > 1) logp = -1;
      int16_t logProb = static_cast<int16_t>(logp);
      int annotationId = arc->annotation->id;
      if (grammar->version == 3) {
        int32_t record[3] = {arc->word->id, next,
                             grammar->annotationOffsets.at(static_cast<std::size_t>(annotationId))};
        Write(file, record, sizeof record);
        int16_t reserved = 0;
        Write(file, &reserved, 2);
        Write(file, &logProb, 2);
      } else {
        uint16_t record[4] = {static_cast<uint16_t>(arc->word->id), static_cast<uint16_t>(next),
                              static_cast<uint16_t>(logProb), static_cast<uint16_t>(annotationId)};
        Write(file, record, sizeof record);
      }
    }
  }
  if (grammar->version == 3) {
    PutLong(file, 0);
    return;
  }
  int count = isMain != 0 ? grammar->annotations.count() : 0;
  PutLong(file, count);
  if (isMain == 0) return;
  for (int i = 0; i < count; ++i) PutLong(file, grammar->annotationOffsets[static_cast<std::size_t>(i)]);
}

void TFSG::WriteFile(const char* path) {
  if (normalized == 0) Normalize();
  // These limits are tested before the file is opened, so a grammar that exceeds one leaves path
  // untouched.
  if (words.count() + externs.count() > idLimit) Error("more than 64K words and externs");
  if (annotations.count() > idLimit) Error("more than 64K annotations");
  if (stateCount() > idLimit) Error("more than 64K states");
  // Every record's state count must fit the 16-bit target field.
  if (version != 3) {
    for (int i = 0; i < subs.count(); ++i) {
      if (subs[i] != nullptr && subs[i]->stateCount() > idLimit) Error("more than 64K states");
    }
  }
  errno = 0;
  FILE* file = OpenStoredWriteStream(path);
  if (file == nullptr) {
    int error = errno;
    Error("can't open '%s' (%s)", path,
          error == ENOENT ? "missing directory or filename too long" : std::strerror(error));
  }
  try {
    Seek(file, kFsgHeaderLength);
  } catch (...) {
    std::fclose(file);
    std::remove(path);
    throw;
  }
  try {
    WriteFileX(file);  // closes the file
  } catch (...) {
    // No fclose here: WriteFileX has closed the file already, and a second close would be
    // undefined.
    std::remove(path);
    throw;
  }
}

void TFSG::WriteFileX(FILE* file) {
  // The file is closed on every path; the caller removes it on failure.
  struct Closer {
    // Refers to the parameter itself, so setting that to null later switches the closing off.
    FILE*& file;
    ~Closer() {
      if (file != nullptr) std::fclose(file);
    }
  } closer{file};
  if (version != 1) {
    // Must come before the lengths are measured, since it works on the texts themselves.
    for (int i = 1; i < annotations.count(); ++i) annotations[i]->text.formatAnnot();
  }
  // Offsets of the annotations in the private data's area.
  annotationOffsets.assign(static_cast<std::size_t>(annotations.count()), 0);
  // Starts at 1 for the empty text 0. Version 1 adds "&", "." and the terminator to each text:
  // "yes" and "no" get offsets 1 and 7, and the area is 12 bytes long.
  int areaLength = 1;
  for (int i = 1; i < annotations.count(); ++i) {
    annotationOffsets[static_cast<std::size_t>(i)] = areaLength;
    areaLength += AnnotationLength(annotations[i]) + (version == 1 ? 3 : 1);
  }

  HeaderFields header;
  PutLong(file, parameters);
  const bool complexity = branchFactor > 0.0f;
  if (complexity) {
    float block[3] = {static_cast<float>(entropy), branchFactor, averageLength};
    Write(file, block, sizeof block);
  }
  WriteIntern(file, 1);
  header.lInterns = InternLength(1);
  TSubFSG missing("", this);  // stands in for an unresolved sub-grammar
  for (int i = 0; i < subs.count(); ++i) {
    // A record is written even for a null entry, as the reader matches sub-grammars to records by
    // position.
    TSubFSG* sub = subs[i] != nullptr ? subs[i] : &missing;
    sub->WriteIntern(file, 0);
    header.lInterns += sub->InternLength(0);
  }
  for (int k = 0; k < externs.count(); ++k) {
    const char* text = TextOr(externs[k]->text.c_str());
    std::string name = std::strlen(text) >= 2 ? std::string(text + 1, std::strlen(text) - 2) : "";
    header.lExterns += WriteText(file, name.c_str());
  }
  for (int i = 1; i < words.count(); ++i) header.lWords += WriteText(file, words[i]->text.c_str());

  header.nSections = 6;
  header.nParameters = complexity ? 4 : 1;
  header.lParameters = complexity ? 16 : 4;
  header.lHeader = kFsgHeaderLength;
  header.nInterns = subs.count() + 1;
  header.nExterns = externs.count();
  header.nWords = words.count() - 1;
  header.lPrivateData = areaLength + kPrivateHeaderLength;
  header.lEngineData = header.lParameters + header.lHeader + header.lInterns + header.lExterns +
                       header.lWords + header.lPools;
  if (version != 1 && header.lEngineData % 8 != 0) {
    static const char zeros[8] = {};
    // A length of 163 gets 8 - 3 = 5 zero bytes and becomes 168. The reader accepts the gap, since
    // it only asks that the sections fit in lEngineData.
    int pad = 8 - header.lEngineData % 8;
    Write(file, zeros, static_cast<unsigned>(pad));
    header.lEngineData += pad;
  }

  Write(file, version == 1 ? PRIVATE_DATA_VERSION[2] : PRIVATE_DATA_VERSION[3], 8);
  int32_t privateHeader[4] = {kPrivateHeaderLength, areaLength, 0, 0};
  Write(file, privateHeader, sizeof privateHeader);
  Write(file, "", 1);
  for (int i = 1; i < annotations.count(); ++i) {
    const char* text = TextOr(annotations[i]->text.c_str());
    if (version == 1) {
      std::string stored = std::string("&") + text + ".";
      Write(file, stored.c_str(), static_cast<unsigned>(stored.size() + 1));
    } else {
      Write(file, text, static_cast<unsigned>(std::strlen(text) + 1));
    }
  }

  if (version != 1) header.lPrivateData = kByteOrderMark;
  std::memcpy(header.version, VERSION_NAMES[std::clamp(version, 0, 3)], 8);
  Seek(file, 0);
  Write(file, &header, sizeof header);
  FILE* done = file;
  // Cleared first so that Closer doesn't close the file again; the explicit close lets a failed
  // flush raise.
  file = nullptr;
  errno = 0;
  if (std::fclose(done) != 0) Error("%s", std::strerror(errno));
  annotationOffsets.clear();
}

}  // namespace grammar
