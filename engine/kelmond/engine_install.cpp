#include "kelmond/engine_install.h"

#include "adapt/trainer_install.h"
#include "addword/addword_install.h"
#include "audio/pap_install.h"
#include "decoder/decoder_install.h"
#include "foundation/seam.h"
#include "handlers/handler_index.h"
#include "handlers/topic_set_side.h"
#include "handlers/wsc_adpt.h"
#include "lm/lm_install.h"
#include "server/notify_groups.h"
#include "server/notify_side.h"
#include "server/server_utils.h"

void Install_Engine_Subsystems() {
  InstallNotifySide(&Notify_Groups_Side());
  InstallAudioDriver();
  InstallLanguageModels();
  Install_Topic_Set_Side();
  InstallDecoder();
  InstallTrainer();
  InstallAddwordBuilder();
}

void Install_Engine_Handlers() {
  Register_Handler_Index();
  // The user data store asks the server about the training program and the
  // current session's task.
  Install_Training_Monitor();
  // Saved dictation is kept and dropped by the handlers' store, also when
  // a user is removed.
  Install_Adaptation_Store();
}

std::string Empty_Engine_Seams() {
  std::string names;
  for (const std::string& name : Empty_Seams()) names += "  " + name + "\n";
  return names;
}
