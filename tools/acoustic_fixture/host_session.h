#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "frontend/decoder_hook.h"
#include "frontend/trainer.h"
#include "server/wsi_direct.h"

class Morvind;
class Resolve;
class Session;
class SigPro_Host;

// The live front end ready for audio, outside a test framework (the
// generator's audio mode, benchmarks): a user tree with one user and one
// enrollment in a fresh temporary directory that the path variables point
// at while this lives, the model set of a models directory opened as the
// current session's resolver (acoustic id, 10 ms frames), and a host
// connected and initialised for that user. Library acoustic_fixture_host.
namespace acoustic_fixture {

class HostSession {
 public:
  static constexpr const char* kUser = "fixture";
  static constexpr const char* kEnrollment = "enr1";

  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The temporary directory with the user tree, made when missing (the
  // path variables point there from now on); false when it cannot be made.
  bool MakeTree();
  // Inside the temporary directory: a models directory of its own (not
  // made), gone with the rest.
  std::string ScratchModelsDir() const { return base_ + "/ro/langs/fixture/models"; }

  // Sets everything up over the model set options wrote into models_dir;
  // false, with the failing step in Error(), when a step fails. Call once.
  bool Open(const std::string& models_dir, const ModelSetOptions& options);
  // Trains the audio model set of options into ScratchModelsDir() and
  // opens over it; false with the failing step in Error().
  bool OpenTrained(const ModelSetOptions& options);

  // The trainer the front end hands its frames to from now on (null:
  // none); the caller keeps it alive while the host lives.
  void UseTrainer(Trainer* trainer);

  // The initialised host (only after Open succeeded).
  SigPro_Host& Host() { return *host_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& step);
  void SetVariable(const char* name, const std::string& value);

  // The front end runs here without a decoder and without an audio
  // source: unless a program installed its own, prompt-end frames are kept
  // here, no time is charged and speech boundaries go to no source.
  class OfflineHook final : public DecoderHook {
   public:
    void dc_timechrg(int, int, int) override {}
    void SetPromptEndFrame(int frame) override { prompt_end_ = frame; }
    int PromptEndFrame() const override { return prompt_end_; }

   private:
    int prompt_end_ = 0;
  };

  class OfflineSource final : public BridgeAudio {
   public:
    void Set_Audio_Source(int16_t, const char*) override {}
  };

  OfflineHook offline_hook_;
  OfflineSource offline_source_;
  bool offline_hook_installed_ = false;
  bool offline_source_installed_ = false;
  bool offline_trainer_installed_ = false;  // no speaker adaptation here
  std::unique_ptr<Morvind> log_holder_;     // keeps the log up across the host's life
  std::string base_;                        // the temporary directory, empty without one
  bool tree_made_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<Resolve> resolve_;
  std::unique_ptr<Session> session_;
  Session* previous_session_ = nullptr;
  bool session_current_ = false;
  std::unique_ptr<SigPro_Host> host_;
  std::string error_;
};

}  // namespace acoustic_fixture
