#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio/blk_info.h"
#include "audio/pap_wave.h"
#include "fixtures/temp_dir.h"
#include "foundation/crc.h"
#include "handlers/wsc_sdata_format.h"
#include "protocol/wire.h"
#include "server/session.h"
#include "server/tag_map.h"

// Writers of speech-data sessions and archives for the tests: utterance
// files written straight into a session directory, coded audio with cue
// lists, and hand-made archives with their right CRC.
namespace sdata_test {

using fixtures::ReadFile;
using fixtures::WriteFile;

// One cue pair of a coded audio file: stored byte range and its place on
// the real timeline (PCM bytes since the utterance start).
struct CuePair {
  int32_t data_start;
  int32_t data_end;
  int32_t label_start;
  int32_t label_end;
};

// A file's bytes whatever it holds: i-th byte is (seed + i * 7) mod 256.
inline std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i * 7) & 0xff);
  return s;
}

// A coded audio file (IMA ADPCM at 11,025 Hz, or mu-law at 8,000 Hz) of
// data with a cue list of the pairs.
inline std::string CodedAudio(int format, const std::string& data,
                              const std::vector<CuePair>& cues) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/audio.wav";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return {};
  PAP_Wave wave;
  const double rate = format == PAP_Wave::kFormatMuLaw ? 8000.0 : 11025.0;
  const int header =
      wave.Write_Header_Wave(fd, format, rate, 0, static_cast<int>(data.size()), 0, 0);
  bool ok =
      header > 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  BlkInfo head;
  std::vector<BlkInfo> records(cues.size() * 2);
  BlkInfo* last = &head;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    records[2 * i].data_position = cues[i].data_start;
    records[2 * i].label = cues[i].label_start;
    records[2 * i + 1].data_position = cues[i].data_end;
    records[2 * i + 1].label = cues[i].label_end;
    last->next = &records[2 * i];
    records[2 * i].next = &records[2 * i + 1];
    last = &records[2 * i + 1];
  }
  int tail = 0;
  ok = ok && wave.Write_Tail_Wave(fd, &head, &tail, 0, 0, 1) == 0;
  ok = ok && wave.Write_Header_Wave(fd, format, rate, 0, static_cast<int>(data.size()), tail, 0) ==
                 header;
  ::close(fd);
  return ok ? ReadFile(path) : std::string();
}

// A 16-bit PCM file with its own header.
inline std::string LinearAudio(const std::string& data) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/audio.pcm";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return {};
  PAP_Wave wave;
  bool ok =
      wave.Write_Header_Wave(fd, PAP_Wave::kFormatPcm16, 11025, static_cast<unsigned>(data.size()),
                             static_cast<int>(data.size()), 0, 0) > 0;
  ok = ok && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok ? ReadFile(path) : std::string();
}

// What the stored audio of a file holds: its data and its cue list as
// (data position, label) pairs, read back with the engine's reader.
struct AudioView {
  int kind = -1;
  std::string data;
  std::vector<std::pair<int32_t, int32_t>> cues;
};
inline AudioView ViewAudio(const std::string& path) {
  AudioView v;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return v;
  PAP_Wave wave;
  int tail = 0;
  unsigned short align = 0;
  v.kind = wave.Read_Header_Wave(fd, &tail, 1, &align, nullptr, nullptr, nullptr);
  const int header =
      v.kind == PAP_Wave::kMuLaw ? PAP_Wave::kMuLawHeaderBytes : PAP_Wave::kHeaderBytes;
  const std::string bytes = ReadFile(path);
  if (v.kind >= 0 && tail >= header && static_cast<std::size_t>(tail) <= bytes.size())
    v.data = bytes.substr(header, tail - header);
  BlkInfo* head = nullptr;
  if (v.kind >= 0 && wave.Read_Tail_Wave(fd, tail, align, 220, &head) == 0) {
    for (BlkInfo* r = head->next; r; r = r->next) v.cues.emplace_back(r->data_position, r->label);
  }
  while (head) {
    BlkInfo* next = head->next;
    delete head;
    head = next;
  }
  ::close(fd);
  return v;
}

// One word of a tag map: its spelling ("" discarded) and first frame.
struct Word {
  std::string spell;
  int first_frame;
};

// Writes a tag map file with the words as tags 1, 2, ...
inline bool WriteTagMap(const std::string& path, const std::vector<Word>& words) {
  TagMap map;
  if (map.Open_For_Update(path.c_str()) != 0) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const Word& w = words[i];
    map.Define_Tag(n, w.spell.empty() ? "x" : w.spell.c_str(), "dictation", w.first_frame,
                   w.first_frame + 10, w.first_frame, w.first_frame, w.first_frame, 0,
                   w.first_frame + 10, w.first_frame + 10, w.first_frame + 10, -100);
    if (w.spell.empty()) map.Set_Discard(n);
  }
  return map.Close_File() == 0;
}

// Spellings of the tags 1..N of a tag map file ("" discarded).
inline std::vector<std::string> Spellings(const std::string& path) {
  std::vector<std::string> out;
  TagMap map;
  if (map.Open_For_Query(path.c_str(), 0) != 0) return out;
  int n = 0;
  map.Get_NumTag(&n);
  for (int t = 1; t <= n; ++t) {
    const char* s = nullptr;
    map.Get_Spelling(t, &s);
    out.push_back(s ? s : "<none>");
  }
  map.Close_File();
  return out;
}

// Three segments of stored audio, one per word: the words start at frames
// 0, 46 and 91 (220 samples a frame), each inside its own cue pair.
inline const std::vector<CuePair>& ThreeSegments() {
  static const std::vector<CuePair> pairs = {
      {0, 256, 0, 1010}, {256, 512, 20000, 21010}, {512, 768, 40000, 41010}};
  return pairs;
}
inline std::vector<Word> ThreeWords() { return {{"one", 0}, {"two", 46}, {"three", 91}}; }

// A session directory with utterance files: name kind -> bytes.
using Files = std::map<std::string, std::string>;

inline bool WriteUtterance(const std::string& dir, int utterance, const Files& files) {
  for (const auto& [kind, bytes] : files)
    if (!WriteFile(dir + "/" + std::to_string(utterance) + "." + kind, bytes)) return false;
  return true;
}

// The six files of a recognized utterance: coded audio of three words
// with cue points, their tag map, and small cep, fes, alt, bsf files.
inline Files SixFiles(const std::string& dir, int utterance, unsigned seed) {
  Files f;
  f["pcm"] = CodedAudio(PAP_Wave::kFormatAdpcm, Pattern(768, seed), ThreeSegments());
  f["cep"] = Pattern(300 + seed, seed + 1);
  f["fes"] = Pattern(120 + seed, seed + 2);
  f["alt"] = Pattern(40 + seed, seed + 3);
  f["bsf"] = Pattern(24 + seed, seed + 4);
  WriteTagMap(dir + "/" + std::to_string(utterance) + ".tag", ThreeWords());
  f["tag"] = ReadFile(dir + "/" + std::to_string(utterance) + ".tag");
  return f;
}

// A block of a hand-made archive.
struct Block {
  uint32_t utterance;
  uint16_t type;
  std::string data;
  int64_t length = -1;  // the length field; -1: the data's size
};

// A hand-made archive with its right CRC (unless crc is given).
inline std::string Archive(uint32_t version, const std::vector<Block>& blocks,
                           const char* user = "alice", const char* enrollment = "alice01") {
  sdata::Header h = sdata::MakeHeader(version, user, enrollment);
  std::string body;
  for (const Block& b : blocks) {
    uint8_t head[sdata::kBlockHeadSize];
    sdata::StoreBlockHead(
        {b.utterance, b.type,
         static_cast<uint32_t>(b.length >= 0 ? b.length : static_cast<int64_t>(b.data.size()))},
        head);
    body.append(reinterpret_cast<const char*>(head), sizeof head);
    body += b.data;
  }
  h.count = static_cast<uint32_t>(blocks.size());
  h.end = static_cast<uint32_t>(sdata::kHeaderSize + body.size());
  uint8_t bytes[sdata::kHeaderSize];
  sdata::StoreHeader(h, bytes);
  uint32_t crc = 0;
  sdata::Crc(0, bytes, sdata::kCrcAt, &crc);
  sdata::Crc(crc, reinterpret_cast<const uint8_t*>(body.data()), body.size(), &crc);
  h.crc = crc;
  sdata::StoreHeader(h, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + body;
}

// The blocks of an archive's bytes (no checks beyond the lengths).
inline std::vector<Block> Blocks(const std::string& archive) {
  std::vector<Block> out;
  std::size_t at = sdata::kHeaderSize;
  while (at + sdata::kBlockHeadSize <= archive.size()) {
    sdata::BlockHead head =
        sdata::LoadBlockHead(reinterpret_cast<const uint8_t*>(archive.data() + at));
    at += sdata::kBlockHeadSize;
    if (at + head.length > archive.size()) break;
    out.push_back({head.utterance, head.type, archive.substr(at, head.length)});
    at += head.length;
  }
  return out;
}

inline uint32_t U32At(const std::string& bytes, std::size_t at) {
  return wire::LoadU32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

// The utterances session lists, in its order.
inline std::vector<int> Utterances(const Session& session) {
  std::vector<int> out;
  int index = -1;
  for (int u = session.Find_NextUtterance(index); u != -1; u = session.Find_NextUtterance(index))
    out.push_back(u);
  return out;
}

}  // namespace sdata_test
