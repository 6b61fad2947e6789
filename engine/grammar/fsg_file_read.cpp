/*
 * Reads a stored grammar, either a plain file or the "fsg" entry of a package, into a TFSG and its
 * sub-grammars. ReadFile checks the header, then takes parameters, annotations, extern and word
 * texts, and finally the grammar records, which ReadIntern parses one after another from the
 * shared position in FsgReadContext. The order matters because an arc refers to annotations, texts
 * and sub-grammars that must exist by then. Counts and lengths from the file are tested against
 * the bytes at hand before memory is allocated for them, and damage raises an error.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/stored_file.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

namespace {

[[noreturn]] void NotAnFsg(const char* path) {
  Error("%s does not appear to be a valid .fsg file", path);
}

int32_t Long(const unsigned char* p) {
  int32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Fails unless [offset, offset + n) lies inside the grammar's bytes.
void Need(const FsgReadContext& c, long long offset, long long n) {
  if (offset < 0 || n < 0 || offset + n > c.length) NotAnFsg(c.path);
}

void ReadAt(FsgReadContext& c, long offset, void* data, long n) {
  Need(c, offset, n);
  Seek(c.file, c.start + offset);
  Read(c.file, data, static_cast<unsigned>(n));
}

// The next n bytes of the grammar section.
std::string TakeRecordBytes(FsgReadContext& c, long long n) {
  if (n < 0 || c.position + n > c.internsEnd) NotAnFsg(c.path);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ReadAt(c, c.position, bytes.data(), static_cast<long>(n));
  c.position += static_cast<long>(n);
  return bytes;
}

int32_t TakeRecordLong(FsgReadContext& c) {
  std::string bytes = TakeRecordBytes(c, 4);
  return Long(reinterpret_cast<const unsigned char*>(bytes.data()));
}

// A section of count NUL-terminated texts of at most the stored-text limit.
std::vector<std::string> ReadTexts(FsgReadContext& c, long offset, long length, int count) {
  // The whole section is read at once and split at the NULs. Bytes after the last counted text are
  // ignored; a text that lacks its terminator or is longer than 1023 characters is refused.
  Need(c, offset, length);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ReadAt(c, offset, bytes.data(), length);
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (static_cast<int>(texts.size()) < count) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos || end - at > kMaxStoredText) NotAnFsg(c.path);
    texts.emplace_back(bytes, at, end - at);
    at = end + 1;
  }
  return texts;
}

// Laid out as the first 64 bytes of the file, so they can be copied over it whole; the field order
// is the format and must match what the writer stores.
struct Header {
  int32_t lEngineData, lPrivateData;
  char version[8];
  int32_t lHeader, nSections, lParameters, nParameters, lInterns, nInterns, lExterns, nExterns,
      lWords, nWords, lPools, nPools;
};
static_assert(sizeof(Header) == kFsgHeaderLength);

struct FsgFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Finds the "fsg" entry of a package; false when there is none.
bool FindPackageEntry(FsgReadContext& c, const unsigned char* head, long fileLength) {
  if (std::memcmp(head, "PKG1", 4) != 0) return false;
  int32_t table = Long(head + 4);
  if (table < 16 || table >= 0x10000 || table > fileLength) return false;
  // The directory is made of 8-byte slots: the magic with the table size, then one slot per entry.
  // A table of 24 bytes gives 24 / 8 - 1 = 2 entries; at most two are looked at.
  int entries = std::min(table / 8 - 1, 2);
  std::string bytes(static_cast<std::size_t>(8 * (entries + 1)), '\0');
  Seek(c.file, 0);
  Read(c.file, bytes.data(), static_cast<unsigned>(bytes.size()));
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int k = 1; k <= entries; ++k) {
    if (std::memcmp(b + 8 * k, "fsg", 4) != 0) continue;
    // A slot holds a name and the entry's end. The first entry begins right after the directory,
    // the second where the first one ends, which is the number just before its own slot.
    long begin = k == 1 ? table : Long(b + 8 * k - 4);
    long end = Long(b + 8 * k + 4);
    if (begin < table || end < begin || end > fileLength) return false;
    c.start = begin;
    c.length = end - begin;
    return true;
  }
  return false;
}

}  // namespace

// Parses one record: the state table, the arcs, then the annotation count, followed in the main
// record by that many offsets. The word and extern texts, the annotations and the list of
// sub-grammars must be ready before the call, and each call leaves c.position at the next record.
void TSubFSG::ReadIntern(FsgReadContext& c, int verbose, int isMain) {
  TFSG* grammar = owner;
  const bool v3 = grammar->version == 3;
  const int limit = grammar->idLimit;
  const int subCount = grammar->subs.count();  // S, set before the records
  // The stored number is one more than the states: the extra table entry closes the last state's
  // arc range. First arcs 0, 2, 3 mean two states, one with arcs 0 and 1, the other with arc 2.
  const int32_t t = TakeRecordLong(c);
  // Each state takes at least 4 bytes of the record.
  if (t < 1 || t > (c.internsEnd - c.position) / 4) NotAnFsg(c.path);
  std::string table = TakeRecordBytes(c, 4LL * t);
  auto first = [&](int i) {
    return Long(reinterpret_cast<const unsigned char*>(table.data()) + 4 * i);
  };
  if (verbose != 0) Out("    %d states\n", t);
  if (verbose >= 3) {
    for (int i = 0; i < t; ++i) Out("    state %3d: first arc %3d\n", i, first(i));
    Out("\n");
  }
  while (stateCount() < t - 1) AddState();

  const int32_t arcCount = TakeRecordLong(c);
  const int arcSize = v3 ? 16 : 8;
  if (arcCount < 0 || arcCount > (c.internsEnd - c.position) / arcSize) NotAnFsg(c.path);
  std::string arcs = TakeRecordBytes(c, static_cast<long long>(arcSize) * arcCount);
  // Arc ranges must climb within the record's arcs.
  int32_t previous = 0;
  // field() doesn't check its index, so this test is what keeps the per-state loops below inside
  // arcs.
  for (int i = 0; i < t; ++i) {
    if (first(i) < previous || first(i) > arcCount) NotAnFsg(c.path);
    previous = first(i);
  }
  struct Fields {
    int32_t word, next, logProb, annotation;
  };
  // Version 3 stores word, target and annotation offset as 32-bit numbers, then two bytes that are
  // skipped and a 16-bit log probability at byte 14. Earlier versions pack word, target, log
  // probability and annotation index into four 16-bit numbers, of which only the log probability
  // is signed.
  auto field = [&](int a) {
    const unsigned char* r = reinterpret_cast<const unsigned char*>(arcs.data()) + arcSize * a;
    Fields f;
    if (v3) {
      int16_t lp;
      std::memcpy(&lp, r + 14, 2);
      f = {Long(r), Long(r + 4), lp, Long(r + 8)};
    } else {
      uint16_t u[4];
      std::memcpy(u, r, 8);
      f = {u[0], u[1], static_cast<int16_t>(u[2]), u[3]};
    }
    return f;
  };
  if (verbose != 0) Out("    %d arcs\n", arcCount);
  if (verbose >= 3) {
    for (int a = 0; a < arcCount; ++a) {
      Fields f = field(a);
      Out(v3 ? "    arc %8d: WordId %8d, NextState %8d, LogProb %4d, AnnotationI %8d\n"
             : "    arc %3d: WordId %5d, NextState %3d, LogProb %4d, AnnotationI %3d\n",
          a, f.word, f.next, f.logProb, f.annotation);
    }
    Out("\n");
  }

  for (int s = 0; s + 1 < t; ++s) {
    for (int a = first(s); a < first(s + 1); ++a) {
      Fields f = field(a);
      float p = grammar->logp2prob(f.logProb);
      if (p == 0.0f) Error("arc %d has zero probability", a);
      TWord* word = nullptr;
      // Sub-grammar ids count down from limit and extern ids from just below them. Were limit 100
      // with two sub-grammars, 100 and 99 would be sub-grammars 0 and 1, and 98 would be extern 0,
      // as 100 - 2 - 98 = 0. Low ids are words, and id 0 is the empty one.
      const long long externK = static_cast<long long>(limit) - subCount - f.word;
      const long long subJ = static_cast<long long>(limit) - f.word;
      if (f.word >= 0 && f.word <= c.nWords) {
        word = grammar->words.Add(f.word, f.word == 0 ? "" : c.words[f.word - 1].c_str(), f.word);
      } else if (externK >= 0 && externK < c.nExterns) {
        int k = static_cast<int>(externK);
        std::string text = "<" + c.externs[static_cast<std::size_t>(k)] + ">";
        word = grammar->externs.Add(k, text.c_str(), f.word);
      } else if (subJ >= 0 && subJ < subCount) {
        int j = static_cast<int>(subJ);
        word = grammar->rules.Add(j, nullptr, j);
      } else {
        Error("bad WordId %d", f.word);
      }
      TWord* annotation = nullptr;
      if (v3) {
        if (c.offsets != nullptr) {
          // A version 3 arc names its annotation by byte offset in the private area; the table
          // turns that into the index.
          int index = c.offsets->getIndex(f.annotation);
          // Raised rather than ending the process: the file is damaged.
          if (index < 0 || index >= grammar->annotations.count()) {
            Error("Can't find index for offset %d, there must be a format mismatch",
                  f.annotation);
          }
          annotation = grammar->annotations[index];
        } else {
          annotation = grammar->annotations[0];
        }
      } else {
        if (f.annotation >= grammar->annotations.count()) NotAnFsg(c.path);
        annotation = grammar->annotations[f.annotation];
      }
      // The writer marks an arc without a target by the number one past the last state; other
      // numbers out of range end up null as well.
      TState* target = f.next >= 0 && f.next < t - 1 ? state(f.next) : nullptr;
      state(s)->AddArcX(target, p, word, annotation, kOpPlain);
    }
  }

  const int32_t annotationCount = TakeRecordLong(c);
  if (isMain == 0) return;
  if (verbose != 0) Out("    %d annotations\n", annotationCount);
  if (annotationCount < 0 || annotationCount > (c.internsEnd - c.position) / 4) NotAnFsg(c.path);
  // The offsets are only printed, but they must be consumed so that the next record starts at the
  // right place.
  std::string offsets = TakeRecordBytes(c, 4LL * annotationCount);
  if (verbose != 0) {
    for (int i = 0; i < annotationCount; ++i) {
      Out("    annotation %d: %d\n", i,
          Long(reinterpret_cast<const unsigned char*>(offsets.data()) + 4 * i));
    }
    Out("\n");
  }
}

void TFSG::ReadFile(const char* path, int verbose) {
  errno = 0;
  std::unique_ptr<FILE, FsgFileCloser> file(OpenStoredStream(path, StoredLinks::kFollow));
  if (file == nullptr) Error("can't open '%s' (%s)", path, std::strerror(errno));
  FsgReadContext c;
  c.file = file.get();
  c.path = path;
  long fileLength = -1;
  if (std::fseek(c.file, 0, SEEK_END) == 0) fileLength = std::ftell(c.file);
  // Without a length nothing could be bounded by the file.
  if (fileLength < kFsgHeaderLength) NotAnFsg(path);
  c.length = fileLength;

  unsigned char head[kFsgHeaderLength];
  ReadAt(c, 0, head, kFsgHeaderLength);
  // The version tag follows two 4-byte lengths, hence byte 8. Seven characters tell the format;
  // the digit is matched further down.
  if (std::memcmp(head + 8, "SACZEL0", 7) != 0) {
    if (!FindPackageEntry(c, head, fileLength)) NotAnFsg(path);
    ReadAt(c, 0, head, kFsgHeaderLength);
  }
  Header h;
  std::memcpy(&h, head, sizeof h);
  if (verbose != 0) Out("version       %.8s\n", h.version);
  int fileVersion = 0;
  for (int v = 1; v <= 3; ++v) {
    if (std::memcmp(h.version, VERSION_NAMES[v], 8) == 0) fileVersion = v;
  }
  if (fileVersion == 0) NotAnFsg(path);
  // Sets version and idLimit, which ReadIntern needs for the record layout and the word ids.
  SetFSGVersion(fileVersion);
  if (verbose != 0) Out("\n");
  if (h.lPrivateData < 0 && h.lPrivateData != kByteOrderMark) {
    Error("%s is in wrong byte order", path);
  }
  if (verbose != 0) {
    Out("nSections     %d\n", h.nSections);
    Out("nParameters   %d\n", h.nParameters);
    Out("nInterns      %d\n", h.nInterns);
    Out("nExterns      %d\n", h.nExterns);
    Out("nWords        %d\n", h.nWords);
    Out("nPools        %d\n", h.nPools);
    Out("\n");
    Out("lEngineData   %d\n", h.lEngineData);
    Out("lPrivateData  %d  0x%08X\n", h.lPrivateData, static_cast<unsigned>(h.lPrivateData));
    Out("lHeader       %d\n", h.lHeader);
    Out("lParameters   %d\n", h.lParameters);
    Out("lInterns      %d\n", h.lInterns);
    Out("lExterns      %d\n", h.lExterns);
    Out("lWords        %d\n", h.lWords);
    Out("lPools        %d\n", h.lPools);
    Out("\n");
  }
  // The sections must lie in order inside the engine data, and that inside
  // the bytes read.
  const long long sections = static_cast<long long>(h.lHeader) + h.lParameters + h.lInterns +
                             h.lExterns + h.lWords + h.lPools;
  // Once this holds, each section start computed below as a sum is at most lEngineData and fits in
  // 32 bits. nInterns counts the main grammar too, so it is at least 1.
  if (h.lHeader < kFsgHeaderLength || h.lParameters < (h.nParameters == 4 ? 16 : 4) ||
      h.lInterns < 0 || h.lExterns < 0 || h.lWords < 0 || h.lPools < 0 || h.nInterns < 1 ||
      h.nExterns < 0 || h.nWords < 0 || sections > h.lEngineData || h.lEngineData > c.length) {
    NotAnFsg(path);
  }

  int32_t parameterWord = 0;
  ReadAt(c, h.lHeader, &parameterWord, 4);
  parameters = parameterWord;
  if (verbose != 0) {
    // Flag appends without checking the space. All nine names take 241 characters and the
    // terminator, so there is room; keep the sum under 400 when adding one.
    char names[400] = "";
    Flag(names, parameters, 0x400, "TQ_PHRASE_NO_INSERTIONS");
    Flag(names, parameters, 0x100, "TQ_PHRASE_ALLOW_INSERTIONS");
    Flag(names, parameters, 0x200, "TQ_PHRASE_SHOW_INSERTIONS");
    Flag(names, parameters, 0x40, "TQ_PHRASE_NO_SILENCES");
    Flag(names, parameters, 0x10, "TQ_PHRASE_ALLOW_SILENCES");
    Flag(names, parameters, 0x20, "TQ_PHRASE_SHOW_SILENCES");
    Flag(names, parameters, 0x800, "TQ_PHRASE_NORMALIZE");
    Flag(names, parameters, 0x1000, "TQ_PHRASE_DONT_NORMALIZE");
    Flag(names, parameters, 0x80, "TQ_PHRASE_CONST_PROBABILITIES");
    Out("parameters 0x%x\n%s\n", parameters, names);
    Out("850->1252 translation %s\n", zvTranslate != 0 ? "on" : "off");
    Out("\n");
  }
  if (h.nParameters == 4) {
    float block[3];
    ReadAt(c, h.lHeader + 4, block, sizeof block);
    entropy = block[0];
    branchFactor = block[1];
    averageLength = block[2];
    if (verbose != 0) {
      Out("Average Branch Factor:  %8.4f\n", branchFactor);
      Out("Average Length:         %8.4f\n", averageLength);
      Out("Entropy:     %8.4f\n", entropy);
    }
  }

  std::unique_ptr<OffsetTable> offsets;
  // With the byte order mark in place of a length, the private data is taken to run to the end of
  // the grammar.
  long privateLength = h.lPrivateData >= 0 ? h.lPrivateData : c.length - h.lEngineData;
  if (privateLength >= kPrivateHeaderLength) {
    unsigned char privateHeader[kPrivateHeaderLength];
    ReadAt(c, h.lEngineData, privateHeader, kPrivateHeaderLength);
    int tag = -1;
    for (int k = 2; k < 6; ++k) {
      if (std::memcmp(privateHeader, PRIVATE_DATA_VERSION[k], 8) == 0) tag = k;
    }
    if (tag < 0) Error("private data section in %s is not in valid format", path);
    const int32_t headerLength = Long(privateHeader + 8);
    const int32_t areaLength = Long(privateHeader + 12);
    if (headerLength < 0 || areaLength < 0) NotAnFsg(path);
    // Checked before anything is allocated for it.
    Need(c, static_cast<long long>(h.lEngineData) + headerLength, areaLength);
    std::string area(static_cast<std::size_t>(areaLength), '\0');
    ReadAt(c, h.lEngineData + headerLength, area.data(), areaLength);
    if (version == 3) {
      offsets = std::make_unique<OffsetTable>(h.lEngineData / 16);
      c.offsets = offsets.get();
    }
    c.hasAnnotations = true;
    int i = 0;
    for (std::size_t o = 0; o < area.size(); ++i) {
      std::size_t end = area.find('\0', o);
      if (end == std::string::npos) end = area.size();
      std::string text(area, o, end - o);
      // Offsets rise with i, so while the table has room a position in it equals the annotation
      // index. For the empty text, "yes" and "no" the offsets are 0, 1 and 5.
      if (version == 3) offsets->add(static_cast<int>(o));
      if (verbose > 2) Out("annotation %5d: '%s'\n", i, text.c_str());
      const char* body = text.c_str();
      // Stored texts carry marks that depend on the tag: "&yes." under tag 2 becomes "yes", and
      // under tag 3 the first character is dropped. body is taken again after pop_back, since the
      // text may have changed.
      if (tag == 2) {
        if (!text.empty() && text.back() == '.') text.pop_back();
        body = text.c_str();
        if (*body == '&') ++body;
      } else if (tag == 3 && *body != '\0') {
        ++body;
      }
      if (i > 0) annotations.Add(i, body, i);
      o = end + 1;
    }
    if (verbose != 0) Out(" %d annotations\n\n", i);
  }

  // Sections are contiguous after the parameters.
  const long internsStart = h.lHeader + h.lParameters;
  const long externsStart = internsStart + h.lInterns;
  const long wordsStart = externsStart + h.lExterns;
  c.nWords = h.nWords;
  c.nExterns = h.nExterns;
  // Every text takes at least its terminator.
  if (h.nExterns > h.lExterns || h.nWords > h.lWords) NotAnFsg(path);
  c.externs = ReadTexts(c, externsStart, h.lExterns, h.nExterns);
  c.words = ReadTexts(c, wordsStart, h.lWords, h.nWords);
  // Must run before the records are read, since arcs take their word texts from c.words.
  if (zvTranslate != 0) {
    for (std::string& w : c.words) Convert(w.data(), c850to1252);
  }

  c.position = internsStart;
  c.internsEnd = externsStart;
  // Every record takes at least 16 bytes.
  if (h.nInterns - 1 > h.lInterns / 16) NotAnFsg(path);
  // The sub-grammar count is known before any record refers to it.
  for (int j = 0; j < h.nInterns - 1; ++j) {
    std::string name = "intern #" + std::to_string(j);
    auto* sub = new TSubFSG(name.c_str(), this);
    Retain(sub);
    subs.Append(sub);
  }
  if (verbose != 0) Out("main grammar\n\n");
  ReadIntern(c, verbose, 1);
  for (int j = 0; j < h.nInterns - 1; ++j) {
    if (verbose != 0) Out("intern %d\n\n", j);
    subs[j]->ReadIntern(c, verbose, 0);
  }

  // Arcs have entered just the externs they use. This pass covers the whole section, under the
  // same index and id that ReadIntern derives.
  for (int k = 0; k < h.nExterns; ++k) {
    const std::string& t = c.externs[static_cast<std::size_t>(k)];
    int id = idLimit - (h.nInterns - 1) - k;
    std::string text = "<" + t + ">";
    externs.Add(k, text.c_str(), id);
    if (verbose != 0) Out("extern %5d: '%s'\n", id, t.c_str());
  }
  if (verbose != 0) Out("\n");
  for (int i = 1; i <= h.nWords; ++i) {
    const std::string& t = c.words[static_cast<std::size_t>(i - 1)];
    words.Add(i, t.c_str(), i);
    if (verbose > 2) Out("word %5d: '%s'\n", i, t.c_str());
  }
  if (verbose != 0) Out("\n");
  // Keeps WriteFile from normalizing a grammar that was just read.
  normalized = 1;
}

}  // namespace grammar
