/*
 * Turns a list of word tags into stretches of stored audio, to be played or written to a WAVE
 * file. Play_Words joins neighbouring words of one utterance into ranges, taking their frames from
 * a WordMap, and fills range_files, range_starts and range_ends, which share one index. It plays
 * nothing itself: words_mode, set at the end, lets Service_Playback walk the ranges. When replies
 * are wanted, reply_times and reply_tags have one slot for each tag of the request. Two options
 * write to a sink file in the session's directory instead, one the ranges and the other whole
 * utterances.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "audio/pap_out.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"
#include "frontend/sig_pro.h"
#include "protocol/internal_msgs.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/tag_map.h"

namespace {

constexpr const char* kWordsRoutine = "PAP_Out::Play_Words";
constexpr int kRefused = 62;
constexpr int kHeaderFailed = 10;
// Words further apart than this play as separate ranges (unless joined).
constexpr int kJoinGapFrames = 10;
// A word shorter than this starts at its first start frame.
constexpr int kShortWordFrames = 10;
constexpr int kWordsDefaultRate = 22050;

// A tag holds the utterance in its upper 16 bits and the word in the lower 16: 0x00030005 is word
// 5 of utterance 3. The unsigned cast keeps a high utterance number from turning negative in the
// shift.
int UtteranceOf(int tag) { return static_cast<int>(static_cast<uint32_t>(tag) >> 16); }
int WordOf(int tag) { return tag & 0xffff; }

void TraceWordsError(const char* what, const char* detail) {
  KEL_TRACE(Logfile::AUD, 1, "    %-24s %s %s\n", "PAP_Out: Error!", what, detail ? detail : "");
}

bool Exists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

// The utterance's stored audio: its 16-bit or WAVE file, else its
// compressed cepstra; empty when it has neither.
std::string AudioFileOf(Session* s, int utterance) {
  if (s == nullptr) return {};
  const char* pcm = s->Recognition("pcm", utterance);
  if (Exists(pcm)) return pcm;
  const char* ccp = s->Recognition("ccp", utterance);
  if (Exists(ccp)) return ccp;
  return {};
}

// True for a name that stays inside the directory it is opened in.
bool IsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

// Opens the directory at path one component at a time, following no link.
int OpenDirectoryNoLinks(const char* path) {
  // The result is an O_PATH descriptor that the caller closes, or -1. The walk goes by component
  // because O_NOFOLLOW on one open of the full path would check only the last name.
  std::string rest = path;
  int dir = ::open(!rest.empty() && rest[0] == '/' ? "/" : ".",
                   O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t pos = 0;
  while (dir >= 0 && pos < rest.size()) {
    std::size_t slash = rest.find('/', pos);
    std::string part = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? rest.size() : slash + 1;
    if (part.empty() || part == ".") continue;
    int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    // A failed open stores -1 here, which ends the loop with the parent already closed.
    dir = next;
  }
  return dir;
}

// The client's audio sink, created (emptied) in the session's directory.
// The sink names a plain file there and nothing else: -1 otherwise.
int CreateSink() {
  // The caller owns the returned descriptor and has to close it.
  const char* name = wsi_current.audio_sink;
  Session* s = sessionState();
  const char* dir_path = s != nullptr ? s->getSessionPath() : nullptr;
  if (!IsPlainFileName(name) || dir_path == nullptr) return -1;
  int dir = OpenDirectoryNoLinks(dir_path);
  if (dir < 0) return -1;
  int fd = OpenStoredFileAt(dir, name, O_RDWR | O_CREAT | O_TRUNC, StoredLinks::kRefuse, 0644,
                            kStreamedFile, nullptr);
  ::close(dir);
  return fd;
}

void RefuseSink(const char* trace) {
  LogMessage(KDZAE0004W, kWordsRoutine, "Failed to open file '%s'.", AsFileName(wsi_current.audio_sink));
  TraceWordsError(trace, wsi_current.audio_sink);
}

// The tag map of one utterance: the server's own while it holds that
// utterance open, else the file opened here.
class WordMap {
 public:
  WordMap() = default;
  ~WordMap() { Close(); }
  // map_ can point at own_ in the same object, so a copied map_ would refer to a member of another
  // object.
  WordMap(const WordMap&) = delete;
  WordMap& operator=(const WordMap&) = delete;

  bool Holds(int utterance) const { return map_ != nullptr && utterance_ == utterance; }
  // 0, or -1 when the utterance has no readable map.
  int Open(int utterance) {
    // Closing first means that a failed open leaves no map held. path_ is kept after a failure for
    // the caller's error message.
    Close();
    if (Tag_Setter.IsOpen() && Tag_Setter.Get_Open_Uttno() == utterance) {
      map_ = &Tag_Setter;
    } else {
      Session* s = sessionState();
      const char* path = s != nullptr ? s->Recognition("tag", utterance) : nullptr;
      path_ = path != nullptr ? path : "";
      if (path == nullptr || own_.Open_For_Query(path_.c_str(), kStanzaReadOnly) != 0) return -1;
      map_ = &own_;
    }
    utterance_ = utterance;
    if (map_->Get_NumTag(&words_) != 0) words_ = 0;
    return 0;
  }
  void Close() {
    // Tag_Setter is the server's and stays open; only the map opened here is closed.
    if (map_ == &own_) own_.Close_File();
    map_ = nullptr;
    utterance_ = -1;
    words_ = 0;
  }
  TagMap* map() { return map_; }
  const std::string& path() const { return path_; }

  // A word that has a spelling and its times: true with them.
  bool Word(int n, int* first, int* last, int* s1, int* s2, int* presilence) {
    // Needs a successful Open before it, as map_ is used unchecked.
    int s3, e1, e2, e3;
    const char* spelling = nullptr;
    if (map_->Get_Times(n, first, last, s1, s2, &s3, presilence, &e1, &e2, &e3) != 0) return false;
    return map_->Get_Spelling(n, &spelling) == 0 && spelling != nullptr && spelling[0] != '\0';
  }
  // True when a word numbered strictly between from and to carries audio.
  // Maps number their words 1 to N; numbers past N hold nothing, which
  // keeps the walk within the map's size.
  bool AudioBetween(int from, int to) {
    // From 3 to 6 in a map of 10 words this checks 4 and 5; in a map of 4 words it checks only 4.
    int top = to - 1 < words_ ? to - 1 : words_;
    for (int k = from + 1; k <= top; ++k) {
      int f = 0, l = 0;
      if (map_->Get_Range(k, &f, &l) == 0 && (f != 0 || l != 0)) return true;
    }
    return false;
  }

 private:
  TagMap own_;
  TagMap* map_ = nullptr;
  int utterance_ = -1;
  int words_ = 0;
  std::string path_;
};

// The rate of the audio last decoded: engine and cepstra files play at
// their nominal rate, WAVE files at the rate of their header.
int SourceRate(const PAP_Out& out) {
  if (out.file_kind == PAP_Out::kKindEngine || out.file_kind == PAP_Out::kKindCepstra)
    return out.nominal_rate > 0 ? out.nominal_rate : kWordsDefaultRate;
  return static_cast<int>(out.file_rate + 0.5);
}

}  // namespace

// Returns 0, kRefused or kHeaderFailed. words_mode is set only on success, so ranges gathered
// before a failure are not played.
int PAP_Out::Play_Words(const char* id, int count, int* tags, int options) {
  Morvind::Sequence(Trace, 2, "PAP_Out Play_Words");
  word_options = options & (kWordReplies | kJoinPauses | kWordsToWave | kUtterancesToWave);
  session_id = id != nullptr ? id : "";
  message_name.clear();
  range_files.clear();
  range_starts.clear();
  range_ends.clear();
  reply_times.clear();
  reply_tags.clear();
  range_count = 0;
  current_range = 0;
  reply_count = 0;
  next_reply = 0;
  utterance_mode = words_mode = message_mode = 0;
  active = 0;
  // An empty request returns with no mode set, so no reply is sent for it.
  if (count <= 0 || tags == nullptr) return 0;
  const int mailbox = wsi_current.mailbox_handle;
  Session* session = sessionState();
  // The final reply names the last word asked for, whatever the output.
  last_tag = tags[count - 1];

  // This option is tested first, so it wins when both WAVE options are set.
  if (word_options & kUtterancesToWave) {
    int out = CreateSink();
    if (out < 0) {
      RefuseSink("Can't open output WAV file:");
      spch_play_words_reply_msg(mailbox, session_id.c_str(), tags[0], kNoAudioFile);
      return kRefused;
    }
    // A provisional header goes in ahead of the samples. The second header call below supplies the
    // real total, and the rate of the audio decoded meanwhile.
    if (wave.Write_Header_Wave(out, PAP_Wave::kFormatPcm16, SourceRate(*this), 1, 1, 0, 0) < 0) {
      ::close(out);
      return kHeaderFailed;
    }
    int total = 0;
    int previous = -1;
    bool any = false;
    for (int i = 0; i < count; ++i) {
      if (tags[i] == -1) continue;
      int utterance = UtteranceOf(tags[i]);
      // Tags of one utterance in a row write it once. Only neighbours are compared, so utterances
      // 3, 3, 4, 3 are written as 3, 4, 3.
      if (any && utterance == previous) continue;
      any = true;
      previous = utterance;
      std::string file = AudioFileOf(session, utterance);
      if (file.empty()) {
        LogMessage(KDZAE0127W, kWordsRoutine, "No audio input file specified.");
        KEL_TRACE(Logfile::AUD, 1, "    %-24s %s %d\n", "PAP_Out: Error!",
                  "No audio input file for utterance:", utterance);
        spch_play_words_reply_msg(mailbox, session_id.c_str(), tags[0], kNoAudioFile);
        ::close(out);
        return kRefused;
      }
      int n = Write_Wave(out, file.c_str(), 0, 0);
      if (n > 0) total += n;
    }
    int rc = wave.Write_Header_Wave(out, PAP_Wave::kFormatPcm16, SourceRate(*this),
                                    static_cast<unsigned>(total), total, 0, 0);
    ::close(out);
    if (rc < 0) return kHeaderFailed;
    // No ranges are stored here, so the next Service_Playback call goes straight to the final
    // reply.
    words_mode = 1;
    return 0;
  }

  const bool replies = (word_options & kWordReplies) != 0;
  range_files.reserve(count);
  range_starts.reserve(count);
  range_ends.reserve(count);
  int sample_rate = kWordsDefaultRate;
  if (replies) {
    // Slots start with time 0, which marks the opening of a range for the sender, and tag -1, for
    // which no message is sent.
    reply_times.assign(count, 0);
    reply_tags.assign(count, -1);
    reply_count = count;
    next_reply = 0;
    last_put_time = 0;
    SigPro* fe = session != nullptr ? dynamic_cast<SigPro*>(session->getLabel_Source()) : nullptr;
    if (fe != nullptr) fe->Query_sample_rate(&sample_rate);
    if (sample_rate <= 0) sample_rate = kWordsDefaultRate;
  }
  auto record = [&](int i) {
    if (replies) reply_tags[i] = tags[i];
  };

  WordMap map;
  int i = 0;
  // A usable word opens a range here and the inner loop extends it as far as it can. Both loops
  // record a slot before moving past it, so slots stay in step with the tags.
  while (i < count) {
    const int tag = tags[i];
    record(i);
    if (tag == -1) {
      ++i;
      continue;
    }
    const int utterance = UtteranceOf(tag);
    if (!map.Holds(utterance) && map.Open(utterance) != 0) {
      LogMessage(KDZAE0004W, kWordsRoutine, "Failed to open file '%s'.", AsFileName(map.path().c_str()));
      TraceWordsError("Can't open the tag map file:", map.path().c_str());
      spch_play_words_reply_msg(mailbox, session_id.c_str(), tag, kFailed);
      reply_count = 0;
      return kRefused;
    }
    int first = 0, last = 0, s1 = 0, s2 = 0, presilence = 0;
    ++i;
    // A word without times or spelling adds no audio but keeps its reply slot.
    if (!map.Word(WordOf(tag), &first, &last, &s1, &s2, &presilence)) continue;
    const int start = last - first < kShortWordFrames ? s1 : s2;
    // The range ends at the frame returned as presilence, and each word joined later replaces it
    // with its own.
    int end = presilence;
    int word = WordOf(tag);
    int word_last = last;

    while (i < count) {
      const int next = tags[i];
      if (next == -1) {
        record(i);
        ++i;
        continue;
      }
      if (UtteranceOf(next) != utterance) {
        // A range reads one file, so a new utterance ends it, and the outer loop opens the map for
        // that utterance.
        map.Close();
        break;
      }
      const int n = WordOf(next);
      // A repeated or earlier word cannot extend a forward stretch of frames. Unrequested words in
      // between would be heard, so after word 4, word 6 can join only when word 5 carries no
      // audio.
      if (n <= word || map.AudioBetween(word, n)) break;
      int f = 0, l = 0, t1 = 0, t2 = 0, p = 0;
      if (!map.Word(n, &f, &l, &t1, &t2, &p)) {
        record(i);
        ++i;
        continue;
      }
      // With the last word ending at frame 100, a word starting at 110 joins and one at 111 opens
      // a new range.
      if (!(word_options & kJoinPauses) && f - word_last > kJoinGapFrames) break;
      record(i);
      end = p;
      if (replies) {
        // The delay in milliseconds from the start of the range: 100 frames of 220 samples at
        // 22050 give 22000000 / 22050 = 997. At that frame size the product would overflow an int
        // after 9761 frames, hence the 64 bits.
        int64_t ms = static_cast<int64_t>(f - start) * samples_per_frame * 1000 / sample_rate;
        reply_times[i] = static_cast<int>(ms);
      }
      word = n;
      word_last = l;
      ++i;
    }

    std::string file = AudioFileOf(session, utterance);
    if (file.empty()) {
      LogMessage(KDZAE0127W, kWordsRoutine, "No audio input file specified.");
      KEL_TRACE(Logfile::AUD, 1, "    %-24s %s %d\n", "PAP_Out: Error!",
                "No audio input file for utterance:", utterance);
      spch_play_words_reply_msg(mailbox, session_id.c_str(), tag, kNoAudioFile);
      reply_count = 0;
      return kRefused;
    }
    // The three lists and range_count must grow together, as Service_Playback reads them by one
    // index.
    range_files.push_back(std::move(file));
    range_starts.push_back(start);
    range_ends.push_back(end);
    ++range_count;
  }
  map.Close();

  if (word_options & kWordsToWave) {
    // Nothing is played in this mode, so no timed word replies are due.
    reply_count = 0;
    int out = CreateSink();
    if (out < 0) {
      RefuseSink("Can't open the WAV output file");
      return kRefused;
    }
    int rc = wave.Write_Header_Wave(out, PAP_Wave::kFormatPcm16, SourceRate(*this), 1, 1, 0, 0);
    int total = 0;
    // A failed header skips the writing but still reaches the close and the error report below.
    for (current_range = 0; rc >= 0 && current_range < range_count; ++current_range) {
      int n = Write_Wave(out, range_files[current_range].c_str(), range_starts[current_range],
                         range_ends[current_range]);
      // A range that yields no bytes leaves the total alone and the later ones are still written.
      if (n > 0) total += n;
    }
    // Marks the ranges as done, so that Service_Playback sends the final reply without playing
    // them.
    current_range = range_count;
    if (rc >= 0)
      rc = wave.Write_Header_Wave(out, PAP_Wave::kFormatPcm16, SourceRate(*this),
                                  static_cast<unsigned>(total), total, 0, 0);
    ::close(out);
    if (rc < 0) {
      LogMessage(KDZAE0019W, kWordsRoutine, "Failed to write file '%s'.",
                 AsFileName(wsi_current.audio_sink));
      return kHeaderFailed;
    }
  }
  words_mode = 1;
  return 0;
}
