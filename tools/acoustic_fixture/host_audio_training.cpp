#include "acoustic_fixture/host_audio_training.h"

#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_feature_source.h"
#include "acoustic_fixture/host_session.h"
#include "frontend/sig_pro_host.h"

namespace acoustic_fixture {

namespace {

bool Fail(std::string* error, const std::string& step) {
  if (error != nullptr) *error = step;
  return false;
}

}  // namespace

bool WriteHostAudioModelSet(const std::string& models_dir, const ModelSetOptions& options,
                            std::string* error) {
  AudioTrainingOptions training;
  training.seed = options.set.seed;
  training.plan = AudioLabelPlan(options);
  std::vector<int32_t> classes;
  const Signal signal = TrainingAudio(options, &classes);

  TrainedModels models;
  {
    HostSession session;
    if (!session.MakeTree()) return Fail(error, "no scratch directory");
    const std::string first = session.ScratchModelsDir();
    if (!WriteAudioModelSet(first, options)) return Fail(error, "first model set not written");
    if (!session.Open(first, options)) return Fail(error, session.Error());
    SigPro_Host& host = session.Host();
    int window = 0;
    host.Query_window_size(&window);
    const std::vector<int32_t> frame_classes =
        FrameClasses(signal, classes, host.samples_per_frame, window);
    LabelledFeatures features;
    if (!FeaturesThroughHost(host, signal, frame_classes, &features))
      return Fail(error, "no features from the front end");
    if (!TrainFromFeatures(features, training, &models))
      return Fail(error, "the front end's features do not train");
  }
  if (!WriteTrainedModelSet(models_dir, options, models, training))
    return Fail(error, "model set not written");
  return true;
}

}  // namespace acoustic_fixture
