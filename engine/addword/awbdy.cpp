// The recorded word: its cepstra and labels, and where in the recording it
// lies.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "addword/acadwo.h"
#include "addword/awpclass.h"
#include "audio/pap_direct.h"
#include "decoder/dc_search.h"
#include "foundation/log_report.h"
#include "foundation/stored_file.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "server/client_time.h"
#include "server/session.h"

namespace {

// Frames a silence match's start may lie before the found speech.
constexpr int kSilenceLead = 10;
// A pause of this length or more is passed over without a mumble match behind it in the same pass.
constexpr int kMaxSilenceMsec = 1000;
// The largest short, used as a frame count: LoadFenemes lowers it to what the file holds, and a
// longer recording is read up to this frame.
constexpr short kWholeRecording = 32767;

// The copy of a result that a boundary keeps.
void CopyResult(const dmResStruct& r, int16_t flag, bndy* b) {
  // At least one score is kept even from a result without a profile; it is then 0, so the boundary
  // still has a count of 1.
  const int count = std::clamp(static_cast<int>(r.profileLen), 1, static_cast<int>(bndy::kMaxScores));
  b->silence = flag;
  b->count = static_cast<int16_t>(count);
  b->lb = r.firstEnd;
  b->mlb = r.bestEnd;
  for (int i = 0; i < count; ++i)
    b->score[i] = r.profile != nullptr && i < r.profileLen ? r.profile[i] : 0;
}

labelBuffer* Labels(Session* session) {
  return session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
}

// The conversion takes an unsigned count, so a negative difference of frames is raised to 0 first
// instead of turning into a huge time.
int Msec(int frames) { return static_cast<int>(Frames2Msec(static_cast<uint32_t>(std::max(frames, 0)))); }

}  // namespace

void AWP_Class::FreeLabels() {
  labels.reset();
  label_count = 0;
}

// Reads up to limit frames from frame first into ceps, takes their energies and has the front end
// make label rows of them. The buffers are kept between calls and grow for a longer load, so
// entries past the current frames can be left from an earlier one.
int AWP_Class::LoadFenemes(const char* path, int first, short count) {
  SigPro* front = FrontEndOf(session);
  int per_block = 0, d = 0;
  if (front != nullptr) {
    front->Query_framesPblock(&per_block);
    front->Query_n_channels(&d);
  }
  // A load that starts inside the recording may take per_block - 1 frames more than asked: with
  // per_block 9 and count 50 the limit is 58.
  const int limit = count + (first != 0 ? per_block - 1 : 0);
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) {
    LogMessage(KDZAE0204W, "AWP_Class::LoadFenemes", "Failed to read statistics for file '%s'.",
               AsFileName(path != nullptr ? path : ""));
    return kUnreadable;
  }
  if (front == nullptr || d < 1 || first < 0) return kUnreadable;

  const bool compressed = PAP_Dir.get_compress() != 0;
  std::unique_ptr<float[]> decoded, pitch;
  long long frames = 0;
  if (compressed) {
    float* c = nullptr;
    float* p = nullptr;
    std::string copy(path);
    const int n = PAP_Dir.Decompress_Ceps(copy.data(), &c, &p);
    // Both arrays get an owner before the result is tested, so they are freed on the failure
    // return as well.
    decoded.reset(c);
    pitch.reset(p);
    if (n < 0 || decoded == nullptr) return kUnreadable;
    frames = static_cast<long long>(n) - first;
  } else {
    // The file is plain 4-byte floats, d to a frame. With 40000 bytes, d 10 and first 100, 10000 -
    // 1000 values leave 900 frames; the division drops an incomplete last frame.
    frames = (static_cast<long long>(st.st_size) / 4 - static_cast<long long>(first) * d) / d;
  }
  frames = std::min<long long>(frames, limit);
  // Tested before the conversion to an unsigned size, in which a negative count, from a first past
  // the end of the file, would become huge.
  if (frames <= kMinFrames) return kTooFewFrames;
  const auto f_count = static_cast<std::size_t>(frames);
  const std::size_t values = f_count * static_cast<std::size_t>(d);
  if (values > static_cast<std::size_t>(ceps_capacity)) {
    try {
      ceps.assign(values, 0.0f);
      energies.assign(f_count, 0.0f);
      ceps_capacity = static_cast<int32_t>(values);
    } catch (const std::bad_alloc&) {
      // One buffer may have grown and the other not, so both are emptied and the capacity goes to
      // 0; the next load then allocates the pair afresh.
      ceps.clear();
      energies.clear();
      ceps_capacity = 0;
      return kAllocation;
    }
  }
  if (compressed) {
    std::memcpy(ceps.data(), decoded.get() + static_cast<std::size_t>(first) * d, values * sizeof(float));
    decoded.reset();
    pitch.reset();
  } else {
    FILE* file = OpenStoredStream(path, StoredLinks::kFollow);
    if (file == nullptr) return kUnreadable;
    const bool ok = std::fseek(file, static_cast<long>(first) * d * 4, SEEK_SET) == 0 &&
                    std::fread(ceps.data(), sizeof(float), values, file) == values;
    std::fclose(file);
    if (!ok) return kUnreadable;
  }
  // The last of a frame's d values is its energy: with d 3, frame 2 has its energy at index 8.
  for (std::size_t i = 0; i < f_count; ++i)
    energies[i] = ceps[i * static_cast<std::size_t>(d) + static_cast<std::size_t>(d - 1)];

  // The former labels go once the new cepstra are in place. A failure before this point leaves
  // them, one after it leaves none.
  FreeLabels();
  int16_t* rows = nullptr;
  int made = 0;
  if (front->Cep_To_Ranks(ceps.data(), static_cast<int>(frames), &rows, &made) != 0 || rows == nullptr) {
    delete[] rows;
    return kUnreadable;
  }
  labels.reset(rows);
  label_count = made;
  KEL_TRACE(Logfile::AW, 2, "AWP: loaded %d frames of ceps (%d %d) ...\n", static_cast<int>(frames),
            first, limit);
  KEL_TRACE(Logfile::AW, 2, "AWP: ... converted into %d frames of labels\n", label_count);
  return kOk;
}

// Matches silence from b->lb on and moves b->lb to where speech may begin. kNoWord means that the
// last match still ended in silence or that the matcher had nothing to give.
int AWP_Class::Silence_Match(bndy* b, dmResStruct*& result) {
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  if (dm == nullptr || b == nullptr) return kMatchFailed;
  bool in_silence = false;
  // Each pass moves the boundary forward; the labels bound the passes.
  for (int pass = 0; pass <= label_count + 1; ++pass) {
    // mlb marks where this match starts while lb moves on below; Makebdy subtracts it from bestEnd
    // to get the length of a pause.
    b->mlb = b->lb;
    const int rc = dm->getSilence(b, result);
    if (rc < 0) return rc == detailedMatch::kNONE ? kNoWord : kMatchFailed;
    if (result == nullptr || result->status == dmResStruct::FAILED) return kMatchFailed;
    in_silence = result->status == dmResStruct::SILENCE;
    KEL_TRACE(Logfile::AW, 2, "Matched silence from %ld to %ld %ld %ld %s%s", static_cast<long>(b->mlb),
              static_cast<long>(result->firstEnd), static_cast<long>(result->bestEnd),
              static_cast<long>(result->firstEnd + result->profileLen - 1),
              in_silence ? "(in silence)\n" : "\n", detailedMatch::labelStatus == 1 ? " (eou)\n" : "\n");
    const int before = b->lb;
    // With firstEnd 40 an lb of 20 moves to 30, keeping the lead before the speech. With firstEnd
    // 25 and bestEnd 28 the lead would fall behind lb, so it moves to 29. The next line forces a
    // step of one frame if neither gave progress.
    b->lb = b->lb < result->firstEnd - kSilenceLead ? result->firstEnd - kSilenceLead
                                                    : result->bestEnd + 1;
    if (b->lb <= before) b->lb = before + 1;
    if (!(in_silence && detailedMatch::labelStatus == 1)) break;
  }
  return in_silence ? kNoWord : kOk;
}

// Submits a single mumble element, matches it from the boundary and hands back the first result.
// The matcher is reset whether or not the match worked, so the next submit starts from an empty
// match.
int AWP_Class::Mumble_Match(bndy* b, dmResStruct*& result) {
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  if (dm == nullptr || b == nullptr) return kMatchFailed;
  sel* element = dc_new(static_cast<sel*>(nullptr));
  dm->submitMumble(element);
  dc_delete(element);
  dmResultsStem* stems = nullptr;
  const int rc = dm->getResults(b, stems, 0);
  result = rc >= 0 && stems != nullptr ? stems[0].res : nullptr;
  dm->resetMatch();
  if (rc < 0) return rc == detailedMatch::kNONE ? kNoWord : kMatchFailed;
  if (result == nullptr) return kMatchFailed;
  KEL_TRACE(Logfile::AW, 2, "Matched mumble from %ld to %ld %ld %ld\n", static_cast<long>(b->mlb),
            static_cast<long>(result->firstEnd), static_cast<long>(result->bestEnd),
            static_cast<long>(result->firstEnd + result->profileLen - 1));
  return kOk;
}

// Gives the energy above the quietest frame, summed over from up to but not including to, and
// divided by the frames from the start to the end of the result's profile. The mean cancels out of
// the sum. For energies 2, 5, 4 with from 10, to 13, start 12 and count 4, the total is 0 + 3 + 2
// and the divisor 5, which gives 1.0.
bool AWP_Class::MumbleEnergy(int from, int to, int start, int count, double* energy) const {
  // The range is cut to frames that have both an energy and a label, so leftovers of a longer
  // earlier load stay out of the sum.
  const int have = static_cast<int>(std::min<std::size_t>(energies.size(), static_cast<std::size_t>(std::max(label_count, 0))));
  const int a = std::clamp(from, 0, have);
  const int z = std::clamp(to, a, have);
  const double divisor = static_cast<double>(start) + count - from - 1;
  if (!(divisor > 0.0)) return false;
  double sum = 0.0;
  for (int i = a; i < z; ++i) sum += energies[static_cast<std::size_t>(i)];
  const double mean = sum / (static_cast<double>(to) - from + 1);
  double floor = 1000000.0;
  for (int i = a; i < z; ++i) floor = std::min(floor, energies[static_cast<std::size_t>(i)] - mean);
  double total = 0.0;
  for (int i = a; i < z; ++i) total += energies[static_cast<std::size_t>(i)] - mean - floor;
  *energy = total / divisor;
  return std::isfinite(*energy);
}

// Finds the word by skipping the leading silence and matching the speech after it. With
// search_more set, it then goes on past pauses and compares the energy of later stretches with the
// first, to lengthen the word or move its start. In other modes it returns kOk and leaves the
// outputs as they were.
int AWP_Class::Makebdy(const char* path, short& remaining, short& start, short& length,
                       short search_more) {
  if (mode_ != kPhonetic && mode_ != kAcoustic) return kOk;
  if (const int rc = LoadFenemes(path, 0, kWholeRecording); rc != kOk) return rc;
  labelBuffer* buffer = Labels(session);
  if (buffer == nullptr) {
    FreeLabels();
    return kNoWord;
  }
  buffer->setPrivate(labels.get(), label_count, 0);
  // The label buffer borrows the rows that labels owns, so it has to let go of them before they
  // are freed. Each return after setPrivate goes through here or the call after the loop.
  auto finish = [&](int rc) {
    buffer->clearPrivate();
    FreeLabels();
    return rc;
  };

  *boundary = bndy{};
  boundary->count = 1;
  dmResStruct* result = nullptr;
  if (Silence_Match(boundary.get(), result) != kOk || result == nullptr) return finish(kNoWord);
  CopyResult(*result, 0, boundary.get());
  start = static_cast<short>(boundary->lb);
  remaining = static_cast<short>(label_count - start);
  if (Mumble_Match(boundary.get(), result) != kOk) return finish(kNoWord);
  // A copy, because result is pointed at other matches in the loop while the end, the profile
  // length and the first end are still needed.
  dmResStruct newest = *result;
  double energy1 = 0.0;
  // A first stretch without a measure has no energy: any later speech is
  // louder.
  if (!MumbleEnergy(boundary->mlb, newest.bestEnd, newest.firstEnd, newest.profileLen, &energy1))
    energy1 = 0.0;
  KEL_TRACE(Logfile::AW, 2, "Acadwo Info: 1st mumble energy/frame is %f\n", energy1);
  length = static_cast<short>(newest.bestEnd - start);

  // Each pass starts past the newest result's end, which must advance.
  int last_end = -1;
  // Every continue below comes back to this test, so a pass that did not move bestEnd forward ends
  // the search, as does a remainder too short to hold a word.
  while (search_more != 0 && Msec(label_count - newest.bestEnd) > kMinWordMsec &&
         newest.bestEnd > last_end) {
    last_end = newest.bestEnd;
    bndy after{};
    CopyResult(newest, 1, &after);
    const int silence_rc = Silence_Match(&after, result);
    if (result == nullptr) break;
    newest = *result;
    const int silence_frames = newest.bestEnd - after.mlb;
    KEL_TRACE(Logfile::AW, 2, "Acadwo Info: silence len is %d frames or %d msec\n", silence_frames,
              Msec(silence_frames));
    if (silence_rc != kOk || Msec(silence_frames) >= kMaxSilenceMsec ||
        Msec(label_count - silence_frames - length) <= kMinWordMsec)
      continue;
    bndy second{};
    CopyResult(newest, 0, &second);
    if (Mumble_Match(&second, result) != kOk) continue;
    newest = *result;
    if (newest.profile == nullptr || newest.profileLen <= 0) continue;
    double energy2 = 0.0;
    // A stretch without a measure is noise.
    if (!MumbleEnergy(second.mlb, newest.bestEnd, newest.firstEnd, newest.profileLen, &energy2) ||
        energy2 == 0.0)
      continue;
    const double ratio = energy1 / energy2;
    KEL_TRACE(Logfile::AW, 2, "Acadwo Info: 2nd mumble energy/frame is %f\n", energy2);
    KEL_TRACE(Logfile::AW, 2, "Acadwo Info: mumble1/2 ratio is %f\n", ratio);
    // A low ratio means that the later stretch is louder. With speech_noise_ratio 2, energies 3
    // and 2 give 1.5, and the word is lengthened over both stretches. Energies 3 and 10 give 0.3,
    // below the quarter mark of 0.5, so the first stretch is dropped, the word starts at the later
    // one and the search ends.
    if (ratio < speech_noise_ratio) {
      if (ratio < speech_noise_ratio * 0.25) {
        start = static_cast<short>(second.mlb);
        length = static_cast<short>(newest.bestEnd - start);
        break;
      }
      length = static_cast<short>(newest.bestEnd - start);
    }
  }
  // Called for its cleanup alone; the result depends on the length, and a word that is too short
  // gives kNoWord with start and length already filled in.
  finish(kOk);
  KEL_TRACE(Logfile::AW, 2, "Acadwo Info: speech length is %d frames or %d msec\n", length, Msec(length));
  return Msec(length) < kMinWordMsec ? kNoWord : kOk;
}

void AWP_Class::Set_Boundary(int first_frame, int last_frame, short n, const short* scores) {
  // A negative n keeps no scores, and those past kMaxScores are dropped with a trace.
  const int kept = std::clamp(static_cast<int>(n), 0, static_cast<int>(bndy::kMaxScores));
  if (kept < n)
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d of %d\n", "AWP_Class::Set_Boundary", "keeping", kept,
              static_cast<int>(n));
  boundary->lb = first_frame;
  boundary->mlb = last_frame;
  boundary->count = static_cast<int16_t>(kept);
  for (int i = 0; i < kept; ++i) boundary->score[i] = scores != nullptr ? scores[i] : 0;
}

int AWP_Class::MakeWord(const char* path, unsigned char* phones, int& phone_count, unsigned& end,
                        unsigned& start) {
  start = end = 0;
  phone_count = 0;
  if (mode_ != kPhonetic && mode_ != kAcoustic) return kOk;
  short remaining = 0, word_start = 0, word_length = 0;
  if (const int rc = Makebdy(path, remaining, word_start, word_length, 1); rc != kOk) return rc;
  start = static_cast<unsigned>(word_start);
  end = static_cast<unsigned>(word_start + word_length);
  // Makebdy has freed the labels of the whole recording, so the word's own stretch is read and
  // labelled again, this time from word_start.
  if (const int rc = LoadFenemes(path, word_start, word_length); rc != kOk) return rc;
  Acadwo* acoustic = session != nullptr ? session->getAcadwo() : nullptr;
  int result = kNotAllowed;
  if (acoustic_available == 1 && acoustic != nullptr && phones != nullptr) {
    // The load may have brought in frames beyond the word, as its limit is higher for a nonzero
    // start; they are kept from the phone search.
    const int frames = std::min(static_cast<int>(word_length), label_count);
    std::vector<unsigned char> found(static_cast<std::size_t>(std::max(frames, 1)) + 1, 0);
    int found_count = 0;
    result = acoustic->Fenemes_To_Phones(translator, labels.get(), frames, found.data(), found_count,
                                         boundary.get());
    if (result == kOk) {
      // The caller's array must hold kMaxWordPhones entries. Further phones are dropped, and no
      // terminator is written after the last.
      phone_count = std::min(found_count, static_cast<int>(kMaxWordPhones));
      std::copy(found.begin(), found.begin() + phone_count, phones);
    }
  }
  FreeLabels();
  return result;
}
