/*
 * Keeps seven lists of registered clients, one per kind of engine event, and sends an event to the
 * members of its list. Registration and removal change a list through kGroups and then refresh the
 * matching flag in wsi_notify. The free Notify_ functions look only at that flag before they hand
 * the event to the group's own method, which walks the members and calls a spch_ builder with each
 * handle. A membership change must therefore be followed by UpdateFlag, or a new member hears
 * nothing. An adapter offers part of this to callers that know only NotifySide.
 */
#include "server/notify_groups.h"

#include <new>

#include "foundation/morvind.h"
#include "protocol/notify_msgs.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "server/notify_side.h"
#include "server/server_records.h"

audio_level_noti_group audio_level_group;
command_word_noti_group command_word_group;
mic_state_noti_group mic_state_group;
focus_state_noti_group focus_state_group;
engine_state_noti_group engine_state_group;
audio_echo_noti_group audio_echo_group;
phonetics_noti_group phonetics_group;

namespace {

constexpr uint32_t kNotifyMicOffState = 1;

// Indexed by Slot, so the order must follow items 12 to 18; two swapped entries would register
// clients for the wrong event.
noti_group* const kGroups[kNotifyGroupCount] = {
    &audio_level_group,  &command_word_group, &mic_state_group, &focus_state_group,
    &engine_state_group, &audio_echo_group,   &phonetics_group,
};

bool IsNotifyItem(int16_t item) { return item >= kNotifyAudioLevel && item <= kNotifyPhonetics; }
// Item 12 gives slot 0 and item 18 slot 6. An item from a caller must pass IsNotifyItem first,
// since any other value would index outside kGroups.
int Slot(int16_t item) { return item - kNotifyAudioLevel; }
bool FlagSet(int16_t item) { return wsi_notify.flags[Slot(item)] != 0; }
// Derives the flag from the member count instead of toggling it, so a refused add, or a removal
// that leaves other members, still gives the right value.
void UpdateFlag(int slot) {
  wsi_notify.flags[slot] = kGroups[slot]->get_number_of_members() > 0 ? 1 : 0;
}

const char* NameOrUnknown(const char* application) {
  return application ? application : kNotifyUnknownApplication;
}

// Forwards to the free functions of the same names. The leading :: is needed: the plain name would
// find the member function itself and recurse.
class GroupsSide final : public NotifySide {
 public:
  void Notify_Engine_State(int rc, uint32_t state, uint32_t time) override {
    ::Notify_Engine_State(static_cast<int16_t>(rc), state, time);
  }
  void Notify_Mic_State(int rc, int state) override {
    ::Notify_Mic_State(static_cast<int16_t>(rc), static_cast<uint32_t>(state));
  }
  void Remove_Client_From_Notify(int appid) override { ::Remove_Client_From_Notify(appid); }
};

GroupsSide g_groups_side;

}  // namespace

noti_group::~noti_group() { clear(); }

void noti_group::clear() {
  // Unlinks one member at a time so a long chain never recurses.
  while (first_) first_ = std::move(first_->next);
  count_ = 0;
}

// Nothing in the list changes until the allocation has succeeded. A client that is already a
// member keeps its old handle, so it must be removed before it can register with another one.
int noti_group::add_to_group(int appid, int handle) {
  if (is_member_of_group(appid)) return TQ_RC_EXISTS_IN_NOTIFY;
  std::unique_ptr<member_info> m(new (std::nothrow) member_info);
  if (!m) return TQ_RC_SERVER_MALLOC_ERROR;
  m->appid = appid;
  m->handle = handle;
  // The new member takes over the old chain before it becomes the head; assigning first_ earlier
  // would delete that chain.
  m->next = std::move(first_);
  first_ = std::move(m);
  ++count_;
  return 0;
}

int noti_group::remove_from_group(int appid) {
  // link points at the pointer that owns the current member, first_ or some member's next, so the
  // head needs no special case. With members 5, 3, 9 and appid 3, link stops at the next of 5,
  // which takes over 9 while 3 is deleted.
  for (std::unique_ptr<member_info>* link = &first_; *link; link = &(*link)->next) {
    if ((*link)->appid != appid) continue;
    *link = std::move((*link)->next);
    --count_;
    return 0;
  }
  return TQ_RC_NOT_IN_NOTIFY;
}

int noti_group::is_member_of_group(int appid) const {
  for (const member_info* m = first_.get(); m; m = m->next.get())
    if (m->appid == appid) return 1;
  return 0;
}

int audio_level_noti_group::notify_audio_level(int16_t rc, int16_t level, uint32_t time) {
  for_each_member([&](int h) { spch_notify_audio_level(h, rc, level, time); });
  return 0;
}

int command_word_noti_group::notify_command_word(int16_t rc, const _TQ_WORD* word,
                                                 const char* application, uint32_t begin,
                                                 uint32_t end) {
  // Resolved once before the loop, so the builder gets a printable name for every member, even
  // when application is null.
  const char* name = NameOrUnknown(application);
  for_each_member([&](int h) { spch_notify_command_word(h, rc, word, name, begin, end); });
  return 0;
}

int mic_state_noti_group::notify_mic_state(int16_t rc, uint32_t state) {
  // mic_off_time must already hold the stop time when this runs; End_Recording stores it after
  // stopping the audio and before it calls Notify_Off.
  uint32_t time = state == kNotifyMicOffState ? wsi_parms.mic_off_time : wsi_parms.client_time_base;
  for_each_member([&](int h) { spch_notify_mic_state(h, rc, state, time); });
  return 0;
}

int focus_state_noti_group::notify_focus_state(int16_t rc, uint32_t state_word,
                                               const char* application) {
  const char* name = NameOrUnknown(application);
  for_each_member([&](int h) { spch_notify_focus_state(h, rc, state_word, name); });
  return 0;
}

int engine_state_noti_group::notify_engine_state(int16_t rc, uint32_t state, uint32_t time) {
  for_each_member([&](int h) { spch_notify_engine_state(h, rc, state, time); });
  return 0;
}

int audio_echo_noti_group::notify_audio_echo(int count, const int16_t* samples) {
  for_each_member([&](int h) { spch_audio_echo(h, count, samples); });
  return 0;
}

int phonetics_noti_group::notify_phonetics(int count, const int16_t* a, const int16_t* b,
                                           const int16_t* c, const int16_t* d) {
  for_each_member([&](int h) { spch_phonetics(h, count, a, b, c, d); });
  return 0;
}

int Register_Notification(int appid, int handle, int16_t item, int on) {
  Morvind::Sequence(Trace, 2, "WSI Register_Notification");
  if (!IsNotifyItem(item)) return TQ_RC_NOT_VALID_REQUEST;
  int slot = Slot(item);
  int rc =
      on ? kGroups[slot]->add_to_group(appid, handle) : kGroups[slot]->remove_from_group(appid);
  // Runs after a refused add or remove too, where the unchanged count gives the same flag. The
  // first member for item 14 sets flags[2] to 1, and removing the last one sets it back to 0.
  UpdateFlag(slot);
  return rc;
}

int Query_Notification(int appid, int16_t item, int* member) {
  if (!IsNotifyItem(item)) {
    *member = 0;
    return TQ_RC_NOT_VALID_REQUEST;
  }
  *member = kGroups[Slot(item)]->is_member_of_group(appid);
  return 0;
}

// A clear flag skips the group, and the result is 0 either way, so it does not tell whether anyone
// was notified.
int Notify_Audio_Level(int16_t rc, int16_t level, uint32_t time) {
  if (FlagSet(kNotifyAudioLevel)) audio_level_group.notify_audio_level(rc, level, time);
  return 0;
}

int Notify_Command_Word(int16_t rc, const _TQ_WORD* word, const char* application, uint32_t begin,
                        uint32_t end) {
  if (FlagSet(kNotifyCommandWord))
    command_word_group.notify_command_word(rc, word, application, begin, end);
  return 0;
}

int Notify_Mic_State(int16_t rc, uint32_t state) {
  if (FlagSet(kNotifyMicState)) mic_state_group.notify_mic_state(rc, state);
  return 0;
}

int Notify_Focus_State(int16_t rc, uint32_t state_word, const char* application) {
  if (FlagSet(kNotifyFocusState)) focus_state_group.notify_focus_state(rc, state_word, application);
  return 0;
}

int Notify_Engine_State(int16_t rc, uint32_t state, uint32_t time) {
  if (FlagSet(kNotifyEngineState)) engine_state_group.notify_engine_state(rc, state, time);
  return 0;
}

int Notify_Audio_Echo(int count, const int16_t* samples) {
  if (FlagSet(kNotifyAudioEcho)) audio_echo_group.notify_audio_echo(count, samples);
  return 0;
}

int Notify_Phonetics(int count, const int16_t* a, const int16_t* b, const int16_t* c,
                     const int16_t* d) {
  if (FlagSet(kNotifyPhonetics)) phonetics_group.notify_phonetics(count, a, b, c, d);
  return 0;
}

// Visits every slot because a client may belong to several groups at once; one that belongs to
// none changes nothing.
void Remove_Client_From_Notify(int appid) {
  Morvind::Sequence(Trace, 2, "WSI Remove_Client_From_Notify");
  for (int slot = 0; slot < kNotifyGroupCount; ++slot) {
    if (kGroups[slot]->is_member_of_group(appid)) kGroups[slot]->remove_from_group(appid);
    UpdateFlag(slot);
  }
}

void Reset_Notify_Groups() {
  for (int slot = 0; slot < kNotifyGroupCount; ++slot) {
    kGroups[slot]->clear();
    UpdateFlag(slot);
  }
}

// The adapter holds no state of its own, so calls through it act on the same global groups as the
// free functions.
NotifySide& Notify_Groups_Side() { return g_groups_side; }
