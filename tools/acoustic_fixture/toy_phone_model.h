#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/label_plan.h"
#include "acoustic_fixture/model_set.h"

// The phone side of a model set: the toy phone translator, rank tables and
// the real-time phone labeller's network (a state per label, mapped to its
// phone's number; silence is "X"), sized from the set itself so that the labeler's labels are the model's
// alloarcs (L = the set's label count) and a frame carries as many ranked
// labels as the rank tables score (the ranks per frame).
namespace acoustic_fixture {

// The toy model has 30 arcs and at most two extra alloarcs per arc.
bool ToyPhoneModelFits(const ModelSetOptions& options);
// Writes the translator, rank and phone-network files into the set's
// location directory and appends the acoustic-id lines naming them ("Files"
// tags, "Ranks", "Phonetics").
bool WriteToyPhoneModel(const std::string& models_dir, const ModelSetOptions& options,
                        std::vector<StanzaLine>* lines);

// Acoustic-id lines that fit the match thresholds to the toy rank tables,
// whose scores lie far below a trained model's: a paced fast match keeps
// paths within 15 of the best instead of none below 0, a frame that
// matches well scores above 0 in the detailed match (so silence runs as
// long as it lasts instead of ending at once, and gives up within a few
// frames of speech), and the decoder's
// acceptance of a detailed-match score is lowered to match (a word said
// in the demo's tones, 10 frames to a phone against 6 planted, scores
// about -35). A model that
// is to recognize (the demo's) carries them; the plain set leaves the
// defaults for the tests that read them.
std::vector<StanzaLine> ToyScoreLines();

// The toy phone whose alloarcs tone class 0 trains; tone k sounds phone
// kFirstTonePhone + k (a, b, c, d for four tones).
inline constexpr int kFirstTonePhone = 3;
// The audio mode's plan over the toy model: silence trains the alloarcs of
// the silence phone "X", tone k those of phone kFirstTonePhone + k; the
// set's label count is the model's alloarc count.
LabelPlan ToyLabelPlan(const ModelSetOptions& options, int tones);

}  // namespace acoustic_fixture
