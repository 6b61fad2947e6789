/*
 * Builds a temporary user tree, a resolver, a current session and a front-end host, each needed by
 * the ones after it, and takes them down with the host first. The constructor leaves its own hook,
 * audio source and trainer factory in place only where none was installed. Open makes sure the
 * path variables point into the tree before the host connects; OpenTrained first trains a model
 * set inside that tree. Much of this state lives outside the object, so the destructor puts it
 * back.
 */
#include "acoustic_fixture/host_session.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/host_audio_training.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"

namespace acoustic_fixture {

namespace {

constexpr int kResolvePathSlots = 14;
constexpr int kResolveKeep = 30;
constexpr double kMsecsPerFrame = 10.0;

// The inactive base trainer: the generator adapts to no speaker.
std::unique_ptr<Trainer> MakeOfflineTrainer() { return std::make_unique<Trainer>(); }

// Uses TMPDIR, or /tmp when that is unset or empty. mkdtemp replaces the X characters in pattern
// itself, so pattern then holds the directory's real name; an empty result means failure.
std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                        "/acoustic_fixture_host.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

HostSession::HostSession() : log_holder_(std::make_unique<Morvind>()) {
  // Installing returns the previous entry, so an earlier one is noticed only after it was replaced
  // and is put back at once. The flags record which slots the destructor has to clear.
  if (DecoderHook* installed = InstallDecoderHook(&offline_hook_); installed != nullptr)
    InstallDecoderHook(installed);
  else
    offline_hook_installed_ = true;
  if (BridgeAudio* installed = InstallBridgeAudio(&offline_source_); installed != nullptr)
    InstallBridgeAudio(installed);
  else
    offline_source_installed_ = true;
  if (TrainerFactory installed = InstallTrainerFactory(&MakeOfflineTrainer); installed != nullptr)
    InstallTrainerFactory(installed);
  else
    offline_trainer_installed_ = true;
}

HostSession::~HostSession() {
  // The host goes while its session and resolver are still there.
  if (session_ != nullptr) session_->setTrainer(nullptr);
  host_.reset();
  if (session_ != nullptr) session_->setResolve(nullptr);
  // The earlier session becomes current again before session_ is freed, so the current session is
  // not left pointing at a destroyed object.
  if (session_current_) setSessionState(previous_session_);
  session_.reset();
  resolve_.reset();
  // Undone newest first, so a name saved twice ends at its oldest value. No saved value means the
  // variable was unset, which is not the same as empty.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second.has_value())
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  if (!saved_env_.empty()) sysvend();
  if (!base_.empty()) {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  // The hook and the source are members of this object, so their slots must be cleared before it
  // goes.
  if (offline_hook_installed_) InstallDecoderHook(nullptr);
  if (offline_source_installed_) InstallBridgeAudio(nullptr);
  if (offline_trainer_installed_) InstallTrainerFactory(nullptr);
}

bool HostSession::Fail(const std::string& step) {
  error_ = step;
  return false;
}

void HostSession::SetVariable(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  saved_env_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  setenv(name, value.c_str(), 1);
}

bool HostSession::MakeTree() {
  if (tree_made_) return true;
  // A retry after a failed attempt reuses the directory already made, since tree_made_ is set only
  // at the very end.
  if (base_.empty()) base_ = TempBase();
  if (base_.empty()) return false;
  std::error_code ec;
  for (const char* sub : {"/users", "/ro/langs", "/run", "/trn"}) {
    std::filesystem::create_directories(base_ + sub, ec);
    if (ec) return false;
  }
  const std::string user_dir = base_ + "/users/" + kUser;
  const std::string uid = StanzaText(
      {{"User", "Name", "Fixture"}, {"User", "Password", "*"}, {"Info", "Version", "10.0"}});
  const std::string eid = StanzaText({{"Enroll", "Version", "01"}, {"Info", "Version", "10.0"}});
  if (!WriteFileAtomic(user_dir + "/" + kUser + ".uid", uid) ||
      !WriteFileAtomic(user_dir + "/" + kEnrollment + ".eid", eid))
    return false;
  // The variable cache is dropped before and after the switch.
  sysvend();
  SetVariable("SPCH_USERS", base_ + "/users");
  SetVariable("SPCH_RO", base_ + "/ro");
  SetVariable("SPCH_RUN", base_ + "/run");
  SetVariable("SPCH_TRN", base_ + "/trn");
  sysvend();
  tree_made_ = true;
  return true;
}

bool HostSession::Open(const std::string& models_dir, const ModelSetOptions& options) {
  // host_ also stays set when Connect or Initialize failed, so an object that got that far cannot
  // be opened again.
  if (host_ != nullptr) return Fail("opened twice");
  if (!MakeTree()) return Fail("user tree not made");
  resolve_ = std::make_unique<Resolve>("acoustic", kResolvePathSlots, kResolveKeep);
  if (resolve_->open(ModelSetPaths(models_dir, options).aid.c_str(), kStanzaReadOnly) != 0)
    return Fail("acoustic-id file not opened");
  resolve_->SetStanza("Parameters");
  session_ = std::make_unique<Session>();
  session_->setResolve(resolve_.get());
  session_->setAcousticId(options.id.c_str());
  session_->setmsecs_per_frame(kMsecsPerFrame);
  // The session is given its resolver, acoustic id and frame length, then made current, all before
  // the host is constructed.
  previous_session_ = setSessionState(session_.get());
  session_current_ = true;
  host_ = std::make_unique<SigPro_Host>();
  if (host_->Connect() != 0) return Fail("front end not connected");
  int labels_per_frame = 0;
  int max_frames = 0;
  if (host_->Initialize(kUser, kEnrollment, labels_per_frame, max_frames, nullptr) != 0)
    return Fail("front end not initialised");
  return true;
}

void HostSession::UseTrainer(Trainer* trainer) {
  // Has no effect before Open has made the session, so call it afterwards.
  if (session_ != nullptr) session_->setTrainer(trainer);
}

bool HostSession::OpenTrained(const ModelSetOptions& options) {
  // ScratchModelsDir() starts with base_, which is empty until the tree is made. The MakeTree call
  // inside Open then returns at once.
  if (!MakeTree()) return Fail("no temporary directory");
  std::string error;
  if (!WriteHostAudioModelSet(ScratchModelsDir(), options, &error))
    return Fail("model set not trained: " + error);
  return Open(ScratchModelsDir(), options);
}

}  // namespace acoustic_fixture
