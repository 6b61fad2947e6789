/*
 * Exercises the decoding side of Aud_Conv: coded cepstra and pitch go in, and either float frames
 * or 16-bit PCM come out. Valid coded input comes from a VKLCompress coder that reads the same
 * generated codebook as the converter, fed with an artificial track or an analysed synthetic
 * vowel. Coder and converter carry state from block to block, so the exact comparisons start from
 * freshly initialised objects and present the blocks in order. Many output buffers are prefilled
 * with marker values, which makes a write past the expected end visible. Random bytes, refused
 * layouts, a refused frame and reuse after Terminate are covered as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "acoustic_fixture/signal_synth.h"
#include "audio/aud_conv.h"
#include "audio/cep_reconstruct.h"
#include "audio/vkl_compress.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "frontend/fft_ranks.h"
#include "frontend/log_fft.h"
#include "frontend/pitch_detect.h"

namespace {

// Frames per coded block. Coder, converter and buffer sizes must agree on it, because the
// converter decodes whole blocks only.
constexpr int kBlock = 36;
constexpr int kDecode = Aud_Conv::kDecode | Aud_Conv::kCompressedCepstra;             // 18
constexpr int kResynthesise = kDecode | Aud_Conv::kResynthesis;                       // 50

// The generator's codebook in a directory of its own.
class Codebook {
 public:
  Codebook() {
    // Generated once per process and shared; each instance still writes its own file. A
    // constructor cannot use ASSERT, so the result of the write is kept for the test to check
    // through ok().
    static const std::string bytes = acoustic_fixture::CodebookBytes();
    ok_ = fixtures::WriteFile(path(), bytes);
  }
  bool ok() const { return ok_; }
  std::string path() const { return dir_.file("comp_tbl.vqf"); }

 private:
  fixtures::TempDir dir_;
  bool ok_ = false;
};

// Synthesis settings of a converter: rate, frame shift, FFT, window.
struct Synthesis {
  int rate = 11025;
  int shift = 110;
  int fft = 256;
  int window = 256;
};

// Initialises a converter for one coded block per source buffer. A dest_block of 0 means the size
// is derived here from the kind of output.
int InitDecoder(Aud_Conv& c, int options, int d, const std::string& book, Synthesis s = {},
                int dest_block = 0) {
  const int coded = VKLCompress::BlockBytes(d, kBlock);
  // One block of output in bytes: 2 per PCM sample with resynthesis, otherwise 4 per float with
  // the pitch stored after the d cepstra. With shift 110 that is 2 * 36 * 110 = 7920 bytes of PCM;
  // with d = 13 it is 4 * 36 * 14 = 2016 bytes of floats.
  if (dest_block == 0)
    dest_block = options & Aud_Conv::kResynthesis ? 2 * kBlock * s.shift : 4 * kBlock * (d + 1);
  return c.Initialize(options, s.rate, coded, dest_block, d, kBlock, book.c_str(), s.shift, s.fft,
                      s.window, 24, 1.0f);
}

// A slowly moving cepstral track (energy last) with unvoiced stretches.
void Track(int d, int frames, std::vector<float>* ceps, std::vector<float>* pitch) {
  ceps->resize(static_cast<size_t>(frames * d));
  pitch->resize(static_cast<size_t>(frames));
  for (int t = 0; t < frames; ++t) {
    // Higher coefficients are smaller and move faster: k = 0 swings by 60, k = 1 by 30, k = 2 by
    // 20. The added phase k keeps them from moving in step.
    for (int k = 0; k < d - 1; ++k)
      (*ceps)[static_cast<size_t>(t * d + k)] =
          static_cast<float>(60.0 / (1 + k) * std::sin(0.07 * t * (k + 1) + k));
    (*ceps)[static_cast<size_t>(t * d + d - 1)] = static_cast<float>(1500 + 100 * std::sin(0.05 * t));
    (*pitch)[static_cast<size_t>(t)] = (t % 17) < 4 ? 0.0f : static_cast<float>(60 + 20 * std::sin(0.1 * t));
  }
}

// Codes the whole track in one call. The coder is taken by reference because its running
// prediction advances with the frames; a test may read it afterwards, and a second call would
// continue from there.
std::vector<uint8_t> Code(VKLCompress& coder, const std::vector<float>& ceps,
                          const std::vector<float>& pitch) {
  const int frames = static_cast<int>(pitch.size());
  // Sized by the codec's own bound for this many frames, then cut to the bytes the coder reports,
  // so that size() is the exact coded length.
  std::vector<uint8_t> out(static_cast<size_t>(VKLCompress::BufferBytes(coder.dimension(), kBlock, frames)));
  const int bytes = coder.CompressCepsAndPitchBuffer(ceps.data(), pitch.data(), out.data(), kBlock, frames);
  out.resize(static_cast<size_t>(bytes));
  return out;
}

}  // namespace

namespace {

// Spectral pitch of frames one shift apart, prepared as the live front end
// does: pre-emphasis, a Hamming window, zero padding, a real FFT.
class PitchTrack {
 public:
  PitchTrack(int rate, int shift, int fft, int window)
      : rate_(rate), shift_(shift), fft_size_(fft), window_(window), detector_("Pitch Detector") {
    // fft_init hands out the buffer that Run fills before each transform; fft_real takes no
    // arguments and works on it. A constructor cannot fail a test, so the detector's result is
    // kept for init().
    buffer_ = fft_.fft_init(fft);
    init_ = detector_.Init(rate, shift, fft, window);
  }
  int init() const { return init_; }
  // Pitch of every frame whose window lies inside x (the first one sample in).
  std::vector<float> Run(const std::vector<float>& x) {
    std::vector<float> out;
    // Pre-emphasis factor exp(-2 pi * 200 / rate), which keeps the corner at 200 Hz for each rate:
    // about 0.855 at 8000 Hz and 0.892 at 11025 Hz.
    const float a = static_cast<float>(std::exp(-6.2832 * 200.0 / rate_));
    // Starts at 1 because the pre-emphasis reads the sample before the window. Input no longer
    // than the window gives no frames.
    for (size_t start = 1; start + static_cast<size_t>(window_) <= x.size(); start += static_cast<size_t>(shift_)) {
      // The whole buffer is cleared for each frame, since it still holds the previous transform
      // and the part beyond the window has to be zero.
      std::fill(buffer_, buffer_ + fft_size_, 0.0f);
      for (int i = 0; i < window_; ++i) {
        const float s = x[start + static_cast<size_t>(i)] - a * x[start + static_cast<size_t>(i) - 1];
        buffer_[i] = static_cast<float>(s * (0.54 - 0.46 * std::cos(2 * 3.141592653589793 * i / (window_ - 1))));
      }
      fft_.fft_real();
      // Preset to a value that is no period, so a frame the detector left unset would not pass for
      // a pitch.
      float p = -1;
      detector_.Compute_Pitch(&fft_, &p);
      out.push_back(p);
    }
    return out;
  }

 private:
  int rate_, shift_, fft_size_, window_;
  FFTRanks fft_;
  float* buffer_ = nullptr;
  PitchDetect detector_;
  int init_ = -2;
};

// Joins little-endian byte pairs into signed samples; the cast restores the sign, so the bytes FF
// FF become 65535 and then -1. An odd last byte is dropped.
std::vector<float> Samples(const std::vector<uint8_t>& pcm, size_t bytes) {
  std::vector<float> y(bytes / 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  return y;
}

// Takes a copy, so the caller's frame order survives the sort. For an even count it returns the
// upper middle value: {4, 1, 3, 2} gives 3. Empty input gives 0.
float Median(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0f : v[v.size() / 2];
}

// A vowel analysed into cepstra (log-FFT) and pitch (spectral tracker),
// coded, then decoded and resynthesised by the converter: the tracker finds
// the vowel's period in the output.
TEST(AudConvCepstra, VowelKeepsItsPitchThroughCodecAndResynthesis) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  // A whole number of blocks, so no frame is lost in a partial block on the way through the codec.
  constexpr int kFrames = 3 * kBlock;
  for (Synthesis s : {Synthesis{8000, 80, 256, 256}, Synthesis{11025, 110, 256, 256},
                      Synthesis{22050, 220, 512, 512}}) {
    for (double f0 : {100.0, 160.0, 200.0}) {
      const std::string name = std::to_string(s.rate) + " Hz, f0 " + std::to_string(f0);
      // The tracker reports periods in samples at 8 kHz whatever the signal's rate, so 100, 160
      // and 200 Hz are expected as 80, 50 and 40.
      const float period = static_cast<float>(8000.0 / f0);
      acoustic_fixture::SignalPlan plan;
      plan.rate = s.rate;
      plan.seed = 5;
      acoustic_fixture::Segment vowel;
      vowel.kind = acoustic_fixture::Segment::kVoiced;
      // Two shifts and a window beyond the frames needed, because the tracker starts at sample 1
      // and takes only windows that fit. At 8000 Hz that is 110 * 80 + 256 samples, enough for 110
      // frames; the surplus is cut off below.
      vowel.samples = (kFrames + 2) * s.shift + s.window;
      vowel.f0 = f0;
      vowel.formants = f0 < 150 ? acoustic_fixture::VowelA() : acoustic_fixture::VowelI();
      plan.segments = {vowel};
      const acoustic_fixture::Signal signal = acoustic_fixture::Synthesize(plan);
      const std::vector<float> x(signal.samples.begin(), signal.samples.end());

      LogFFTAnalysis analysis;
      LogFFTHost host;
      host.samples_per_frame = s.shift;
      host.sample_rate = s.rate;
      ASSERT_EQ(analysis.Init_LogFFT(nullptr, host, LogFFTAnalysis::kFilters, 12), 0) << name;
      PitchTrack in_track(s.rate, s.shift, s.fft, s.window);
      ASSERT_EQ(in_track.init(), 0) << name;
      std::vector<float> pitch = in_track.Run(x);
      ASSERT_GE(pitch.size(), static_cast<size_t>(kFrames)) << name;
      pitch.resize(kFrames);
      std::vector<float> ceps(static_cast<size_t>(kFrames * 13));
      // The offset of 1 + t * shift matches the tracker's frame starts, so cepstra and pitch of
      // frame t describe the same samples. The last argument is true for the first frame only.
      for (int t = 0; t < kFrames; ++t)
        ASSERT_EQ(analysis.Compute_LogFFT(x.data() + 1 + t * s.shift, ceps.data() + t * 13, 1, t == 0), 0);

      VKLCompress coder;
      ASSERT_EQ(coder.Init(13, 0, book.path().c_str()), 0);
      const std::vector<uint8_t> coded = Code(coder, ceps, pitch);
      ASSERT_EQ(coded.size(), static_cast<size_t>(3 * VKLCompress::BlockBytes(13, kBlock)));

      Aud_Conv conv;
      ASSERT_EQ(InitDecoder(conv, kResynthesise, 13, book.path(), s), 0) << name;
      std::vector<uint8_t> pcm(static_cast<size_t>(2 * kFrames * s.shift));
      int bytes = 0;
      ASSERT_EQ(conv.Convert_Audio(coded.data(), static_cast<int>(coded.size()), pcm.data(), &bytes, nullptr), 0);
      ASSERT_EQ(bytes, 2 * kFrames * s.shift) << name;
      PitchTrack out_track(s.rate, s.shift, s.fft, s.window);
      const std::vector<float> out = out_track.Run(Samples(pcm, pcm.size()));
      // The output has no extra samples at its end, so fewer windows fit than went in: at 8000 Hz,
      // 8640 samples give 105 frames.
      ASSERT_GT(out.size(), 90u) << name;
      EXPECT_NEAR(Median(out), period, 0.03 * period) << name;
      // Frame by frame, past the overlap-add's first frames: most frames
      // hold it too (the tracker slips now and then).
      size_t near = 0;
      // Counts frames within 3 percent of the period, leaving out the first two. The check below
      // multiplies out "at least two thirds" to stay in integers: of 103 counted frames, 69 must
      // match.
      for (size_t t = 2; t < out.size(); ++t) near += std::fabs(out[t] - period) <= 0.03f * period;
      EXPECT_GE(near * 3, (out.size() - 2) * 2) << name;
    }
  }
}

// Compares the converter with a second codec object that decodes the same bytes. Equality is
// exact, as both are expected to do the same arithmetic from the same starting state.
TEST(AudConvCepstra, DecodeGivesTheCodersReconstructionFramePerFrame) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  for (const int d : {13, 24}) {
    constexpr int kFrames = 2 * kBlock;
    std::vector<float> ceps, pitch;
    Track(d, kFrames, &ceps, &pitch);
    VKLCompress coder, reference;
    ASSERT_EQ(coder.Init(d, 0, book.path().c_str()), 0);
    ASSERT_EQ(reference.Init(d, 0, book.path().c_str()), 0);
    std::vector<uint8_t> coded = Code(coder, ceps, pitch);
    std::vector<float> want_c(ceps.size()), want_p(pitch.size());
    ASSERT_EQ(reference.DecompressCepsAndPitchBuffer(want_c.data(), want_p.data(), coded.data(), coded.size(),
                                                     kBlock, kFrames), 0);
    // A trailing partial block is left alone.
    const size_t whole = coded.size();
    // Added only after the reference has decoded, so the converter alone sees the 40 surplus
    // bytes.
    coded.resize(whole + 40, 0x5A);

    Aud_Conv conv;
    ASSERT_EQ(InitDecoder(conv, kDecode, d, book.path()), 0) << d;
    const size_t row = static_cast<size_t>(d + 1);
    // One row more than the frames need; its marker shows whether the partial block produced
    // output.
    std::vector<float> out(static_cast<size_t>(kFrames + 1) * row, -7.0f);
    int bytes = -1;
    ASSERT_EQ(conv.Convert_Audio(coded.data(), static_cast<int>(coded.size()), out.data(), &bytes, nullptr), 0);
    // The byte count stays 0 although frames were written: without resynthesis it does not report
    // the float output.
    EXPECT_EQ(bytes, 0) << d;
    for (int t = 0; t < kFrames; ++t) {
      for (int k = 0; k < d; ++k)
        ASSERT_EQ(out[static_cast<size_t>(t) * row + static_cast<size_t>(k)], want_c[static_cast<size_t>(t * d + k)])
            << "d " << d << " frame " << t << " k " << k;
      ASSERT_EQ(out[static_cast<size_t>(t) * row + static_cast<size_t>(d)], want_p[static_cast<size_t>(t)]) << t;
    }
    // The last frame is the coder's running reconstruction.
    for (int k = 0; k < d; ++k)
      EXPECT_EQ(out[static_cast<size_t>(kFrames - 1) * row + static_cast<size_t>(k)], coder.prediction()[k]) << k;
    EXPECT_EQ(out[static_cast<size_t>(kFrames) * row], -7.0f) << d;
  }
}

TEST(AudConvCepstra, ResynthesisGivesAFrameShiftOfPcmPerFrame) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  const Synthesis s;
  constexpr int kFrames = 3 * kBlock;
  std::vector<float> ceps, pitch;
  Track(13, kFrames, &ceps, &pitch);
  VKLCompress coder;
  ASSERT_EQ(coder.Init(13, 0, book.path().c_str()), 0);
  std::vector<uint8_t> coded = Code(coder, ceps, pitch);
  const int block = VKLCompress::BlockBytes(13, kBlock);
  const int pcm_block = 2 * kBlock * s.shift;

  Aud_Conv whole;
  ASSERT_EQ(InitDecoder(whole, kResynthesise, 13, book.path(), s), 0);
  std::vector<uint8_t> pcm(static_cast<size_t>(4 * pcm_block), 0xAA);
  int bytes = 0;
  // Three blocks and a part of one more.
  std::vector<uint8_t> more = coded;
  more.resize(coded.size() + static_cast<size_t>(block / 2), 0x33);
  // Three and a half blocks go in and room for four is offered, so the marker in the fourth block
  // shows that the half block was not rendered.
  ASSERT_EQ(whole.Convert_Audio(more.data(), static_cast<int>(more.size()), pcm.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 3 * pcm_block);
  EXPECT_EQ(pcm[static_cast<size_t>(3 * pcm_block)], 0xAA);
  double energy = 0;
  for (float v : Samples(pcm, static_cast<size_t>(bytes))) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 0.0);

  // Block by block, the resynthesis carries on where the last call ended.
  Aud_Conv blocks;
  // A fresh converter, since the first one's synthesis state has already moved past these blocks.
  // Equal bytes from both show that the split into calls does not change the sound.
  ASSERT_EQ(InitDecoder(blocks, kResynthesise, 13, book.path(), s), 0);
  std::vector<uint8_t> joined(static_cast<size_t>(3 * pcm_block));
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(blocks.Convert_Audio(coded.data() + b * block, block, joined.data() + b * pcm_block, &bytes, nullptr), 0);
    EXPECT_EQ(bytes, pcm_block) << b;
  }
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), pcm.begin()));

  // The own buffers hold one block each.
  Aud_Conv own;
  ASSERT_EQ(InitDecoder(own, kResynthesise, 13, book.path(), s), 0);
  void* src = nullptr;
  ASSERT_EQ(own.Get_Source_Buffer(&src), 0);
  ASSERT_NE(src, nullptr);
  std::memcpy(src, coded.data(), static_cast<size_t>(block));
  void* used = nullptr;
  // Null pointers select the converter's own buffers. Three blocks are announced but only one is
  // converted, as that is all they hold; used receives the address of the output.
  ASSERT_EQ(own.Convert_Audio(nullptr, 3 * block, nullptr, &bytes, &used), 0);
  EXPECT_EQ(bytes, pcm_block);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(std::memcmp(used, pcm.data(), static_cast<size_t>(pcm_block)), 0);
}

// Coded bytes of any content, in a buffer of exactly their size: whole
// blocks decode (ASan sees any read past them), a short rest is ignored.
TEST(AudConvCepstra, DamagedOrShortInputStaysInsideTheData) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  // A fixed seed repeats the same damaged inputs on every run.
  std::mt19937 random(7);
  for (const int options : {kDecode, kResynthesise}) {
    for (const int d : {13, 24}) {
      Aud_Conv conv;
      ASSERT_EQ(InitDecoder(conv, options, d, book.path()), 0);
      const int block = VKLCompress::BlockBytes(d, kBlock);
      int dest_block = 0;
      conv.Get_Dest_Size(&dest_block);
      for (int trial = 0; trial < 8; ++trial) {
        // The first trial is one byte short of a block, so nothing may be decoded. The others
        // range from 0 to 3 * block - 1 bytes, which is at most two whole blocks.
        const int size = trial == 0 ? block - 1 : static_cast<int>(random() % static_cast<unsigned>(3 * block));
        auto in = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(size, 1)));
        for (int i = 0; i < size; ++i) in[static_cast<size_t>(i)] = static_cast<uint8_t>(random());
        const int blocks = size / block;
        // One block more than can be filled, so the first byte past the allowed output can be
        // checked even when no block is complete.
        std::vector<uint8_t> out(static_cast<size_t>((blocks + 1) * dest_block), 0xAA);
        int bytes = -1;
        const int rc = conv.Convert_Audio(in.get(), size, out.data(), &bytes, nullptr);
        // Random bytes may decode to a frame the resynthesis refuses, so -1 is as acceptable as 0;
        // what matters is that the output stays within its bounds.
        EXPECT_TRUE(rc == 0 || rc == -1) << rc;
        EXPECT_LE(bytes, blocks * dest_block);
        EXPECT_EQ(out[static_cast<size_t>(blocks * dest_block)], 0xAA) << options << " " << d << " " << size;
        if (blocks == 0) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(bytes, 0);
        }
      }
    }
  }
}

TEST(AudConvCepstra, FrameTheResynthesisRefusesIsReported) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  // At 22050 Hz a period of 145 samples at 8 kHz is longer than a 256 FFT.
  const Synthesis s{22050, 220, 256, 256};
  std::vector<float> ceps, pitch;
  Track(13, kBlock, &ceps, &pitch);
  // Replaces the unvoiced stretches too, so every frame carries the period that is refused.
  std::fill(pitch.begin(), pitch.end(), 145.0f);
  VKLCompress coder;
  ASSERT_EQ(coder.Init(13, 0, book.path().c_str()), 0);
  const std::vector<uint8_t> coded = Code(coder, ceps, pitch);
  Aud_Conv conv;
  ASSERT_EQ(InitDecoder(conv, kResynthesise, 13, book.path(), s), 0);
  fixtures::LogCapture cap;
  std::vector<uint8_t> pcm(static_cast<size_t>(2 * kBlock * s.shift));
  int bytes = -1;
  EXPECT_EQ(conv.Convert_Audio(coded.data(), static_cast<int>(coded.size()), pcm.data(), &bytes, nullptr), -1);
  // A refused frame leaves the reported count at 0, so a caller gets no partial block announced.
  EXPECT_EQ(bytes, 0);
  const auto messages = fixtures::Messages(cap, KDZAE0005W);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("CepReconstruct::Reconstruct_Block"), std::string::npos) << messages[0];
}

TEST(AudConvCepstra, InitializeRefusesLayoutsItCannotDecode) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  const int b13 = VKLCompress::BlockBytes(13, kBlock);
  const int pcm = 2 * kBlock * 110;
  const std::string path = book.path();
  const std::string missing = path + ".none";
  struct Case {
    const char* name;
    int options, source, dest, d, n;
    const char* book;
    int fft;
    const MessageId* id;
  };
  // Each row departs in one respect from a layout that initialises, and names the message expected
  // for it: one for sizes and dimensions, one for the codebook, one for the unsupported direction.
  // The size rows miss narrowly: the cepstra by one byte, the PCM by one sample.
  const Case cases[] = {
      {"dimension 12", kDecode, b13, 4 * kBlock * 14, 12, kBlock, path.c_str(), 256, &KDZAE0003W},
      {"no frames per block", kDecode, b13, 4 * kBlock * 14, 13, 0, path.c_str(), 256, &KDZAE0003W},
      {"source block of another layout", kDecode, b13 + 1, 4 * kBlock * 14, 13, kBlock, path.c_str(), 256,
       &KDZAE0003W},
      {"cepstra do not fit", kDecode, b13, 4 * kBlock * 14 - 1, 13, kBlock, path.c_str(), 256, &KDZAE0003W},
      {"pcm does not fit", kResynthesise, b13, pcm - 2, 13, kBlock, path.c_str(), 256, &KDZAE0003W},
      {"FFT not a power of two", kResynthesise, b13, pcm, 13, kBlock, path.c_str(), 384, &KDZAE0003W},
      {"no codebook file", kDecode, b13, 4 * kBlock * 14, 13, kBlock, missing.c_str(), 256, &KDZAE0004W},
      {"no codebook path", kResynthesise, b13, pcm, 13, kBlock, nullptr, 256, &KDZAE0004W},
      {"encode only", Aud_Conv::kEncode | Aud_Conv::kCompressedCepstra, b13, pcm, 13, kBlock, path.c_str(), 256,
       &KDZAE0006W},
  };
  for (const Case& c : cases) {
    // Set up before Initialize, whose message it has to catch. A new capture per case keeps the
    // count of one from including earlier cases.
    fixtures::LogCapture cap;
    Aud_Conv conv;
    EXPECT_EQ(conv.Initialize(c.options, 11025, c.source, c.dest, c.d, c.n, c.book, 110, c.fft, c.fft, 24, 1.0f), -1)
        << c.name;
    EXPECT_EQ(fixtures::Messages(cap, *c.id).size(), 1u) << c.name;
    // Nothing to decode with: a conversion does nothing.
    std::vector<uint8_t> in(static_cast<size_t>(2 * b13), 0);
    std::vector<uint8_t> out(static_cast<size_t>(4 * pcm), 0xAA);
    int bytes = -1;
    // Only decoding options are tried further; for the encoding case the refusal itself is all
    // that is checked.
    if (!(c.options & Aud_Conv::kEncode)) {
      EXPECT_EQ(conv.Convert_Audio(in.data(), 2 * b13, out.data(), &bytes, nullptr), 0) << c.name;
      EXPECT_EQ(bytes, 0) << c.name;
      EXPECT_EQ(out[0], 0xAA) << c.name;
    }
  }
}

TEST(AudConvCepstra, TerminateReleasesTheCodec) {
  Codebook book;
  ASSERT_TRUE(book.ok());
  std::vector<float> ceps, pitch;
  Track(13, kBlock, &ceps, &pitch);
  VKLCompress coder;
  ASSERT_EQ(coder.Init(13, 0, book.path().c_str()), 0);
  const std::vector<uint8_t> coded = Code(coder, ceps, pitch);
  Aud_Conv conv;
  ASSERT_EQ(InitDecoder(conv, kResynthesise, 13, book.path()), 0);
  // After this the converter behaves as if never initialised: a conversion succeeds, reports 0
  // bytes and leaves the output alone. The preset of -1 below proves that the 0 was written by the
  // call.
  EXPECT_EQ(conv.Terminate(), 0);
  std::vector<uint8_t> out(static_cast<size_t>(2 * kBlock * 110), 0xAA);
  int bytes = -1;
  EXPECT_EQ(conv.Convert_Audio(coded.data(), static_cast<int>(coded.size()), out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(out[0], 0xAA);
  // Initialised again it decodes.
  ASSERT_EQ(InitDecoder(conv, kResynthesise, 13, book.path()), 0);
  EXPECT_EQ(conv.Convert_Audio(coded.data(), static_cast<int>(coded.size()), out.data(), &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 2 * kBlock * 110);
}

}  // namespace
