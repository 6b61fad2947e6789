#pragma once

#include <cstdint>

class DC_Vocab;
namespace vitdec {
class ViteCore;
}

// Graph grammars: vocabularies defined from graph images are decoded by
// the grammar decoder's cores, one per vocabulary, which one host feeds
// frame by frame. The vocabularies load and release the cores through this
// service; the stack decoder's grammar phase and its parameter requests
// reach the host through it. The base class loads nothing and ends every
// utterance without a phrase; the service in use by default is the grammar
// decoder itself (graph_host.cpp). One thread.

// One word of a grammar-decoder result, as the cores report it. Frames are
// record times (a word ending in frame f ends at f + 1).
struct vitCoreResStruct {
  int32_t reserved;
  int32_t word_id;
  const char* spelling;  // valid while the core's graph is loaded
  int32_t start;
  int32_t end;
  float score;
  float confidence;  // percent
};

// The merged N-best list of an utterance, best phrase first. The arrays
// belong to the host and are valid until its next start_utterance or
// get_results.
struct GraphResults {
  // The grammar of the best phrase; without phrases the first enabled graph
  // grammar (null when none is enabled).
  DC_Vocab* vocabulary = nullptr;
  int nphrases = 0;
  int nwords = 0;                      // words of all phrases
  vitCoreResStruct* words = nullptr;
  int32_t* bounds = nullptr;           // phrase k: words bounds[k] .. bounds[k+1]-1; bounds[0] is 0
  float* scores = nullptr;             // one per phrase
  char** names = nullptr;              // vocabulary name per phrase
  int best = 0;                        // the best core among the enabled ones, in table order
  // The best core, for the speaker-adaptation trainer (null: none), and
  // the end of the last word of its best path (0 when it has no words).
  vitdec::ViteCore* best_core = nullptr;
  int32_t best_end = 0;
};

class GraphGrammars {
 public:
  // match_frame results.
  static constexpr int kNeedLabels = -2;
  static constexpr int kEndOfUtterance = -1;
  static constexpr int kFirmUp = -4;

  GraphGrammars() = default;
  virtual ~GraphGrammars() = default;
  GraphGrammars(const GraphGrammars&) = delete;
  GraphGrammars& operator=(const GraphGrammars&) = delete;

  // Loads a graph from a package member (data non-null, kept alive by the
  // caller while the core lives) or from path; the core to keep, or null
  // when the graph cannot be decoded (the reason traced).
  virtual void* Load(const char* path, const unsigned char* data, uint32_t length);
  virtual void Release(void* core);
  // The decoder's command timeouts in frames, for cores made from now on.
  virtual void Timeouts(int command, int unambig);
  // Every decoder session closed: the host goes once no core is left.
  virtual void Close();

  // The host. Passes a decoder parameter on (35, 36: command timeouts in
  // frames; 40 N-best depth; 51 speed and accuracy).
  virtual void Set(int id, int value);
  // Starts an utterance in every enabled core.
  virtual void start_utterance();
  // Scores the frames from frame on (at most 16); *next is the next frame
  // to score. kNeedLabels, kEndOfUtterance or kFirmUp.
  virtual int match_frame(int frame, int* next);
  // The merged results of the cores finished last.
  virtual void get_results(GraphResults* out);
};
GraphGrammars* graph_grammars();
// The grammar decoder: the service in use unless another is installed.
GraphGrammars& GraphDecoder();
// Installs graphs (null: the grammar decoder); returns the previous one.
// The caller keeps it alive while installed.
GraphGrammars* set_graph_grammars(GraphGrammars* graphs);

// The first enabled graph grammar in table order, or null.
DC_Vocab* FirstEnabledGraphGrammar();
