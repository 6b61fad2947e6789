/*
 * Creates and deletes the helper objects a session owns through its setters. Each setter returns
 * the pointer it replaces, which is how the old objects are found for deletion.
 */
#include "handlers/session_objects.h"

#include "foundation/growable_array.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "server/session.h"
#include "userdata/script.h"
#include "vocab/topic_class.h"

namespace {

constexpr int32_t kExcludedRoom = 2;
constexpr int32_t kExcludedStep = 2;

}  // namespace

void Make_Session_Objects(Session* session) {
  if (session == nullptr) return;
  // Clearing first lets a session be set up again without leaking its earlier objects.
  Destroy_Session_Objects(session);
  session->setTopicClass(new TopicClass());
  session->setExcludePhrases(new growable_array<char*>(kExcludedRoom, kExcludedStep));
  auto* labels = new labelBuffer();
  labels->setSession(session);
  session->setlabelBuf(labels);
  session->setKnob(new Knob());
}

void Make_Enrollment_Objects(Session* session) {
  if (session == nullptr) return;
  Make_Session_Objects(session);
  // Must follow Make_Session_Objects, whose clearing step would delete a script set before it.
  session->setScript(new Script());
}

void Destroy_Session_Objects(Session* session) {
  if (session == nullptr) return;
  // The slot is emptied before the object is deleted, and deleting null does nothing, so a second
  // call or a partly filled session does no harm.
  delete session->setTopicClass(nullptr);
  delete session->setExcludePhrases(nullptr);
  // The slot holds the buffer's head; the buffer is the front end's class.
  delete static_cast<labelBuffer*>(session->setlabelBuf(nullptr));
  delete session->setKnob(nullptr);
  delete session->setScript(nullptr);
}
