#include "audio/pap_direct.h"

#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "server/session.h"

PAP_Direct PAP_Dir;

PAP_Direct::PAP_Direct() {}

PAP_Direct::~PAP_Direct() {}

void PAP_Direct::Initialize(Stanza&) {}

void PAP_Direct::Terminate() {}

int PAP_Direct::OnSignal(int) { return 0; }

SigPro* PAP_Direct::FrontEnd() const {
  Session* s = sessionState();
  return s != nullptr ? dynamic_cast<SigPro*>(s->getLabel_Source()) : nullptr;
}

labelBuffer* PAP_Direct::LabelBuf() const {
  Session* s = sessionState();
  return s != nullptr ? static_cast<labelBuffer*>(s->getlabelBuf()) : nullptr;
}
