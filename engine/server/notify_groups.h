#pragma once

#include <cstdint>
#include <memory>

#include "protocol/word_records.h"

class _SPCH_MSG;
class NotifySide;

// Notification groups: clients that asked (TQ_SET items 12 to 18) to be told
// about one kind of engine event. One group per kind; a notification goes to
// every member of its group on the member's own connection. New members go
// first, so a group sends in the reverse order of registration. Everything
// lives on the engine's thread.

// TQ_SET items of the seven groups, in the order of wsi_notify's flags.
enum : int16_t {
  kNotifyAudioLevel = 12,
  kNotifyCommandWord = 13,
  kNotifyMicState = 14,
  kNotifyFocusState = 15,
  kNotifyEngineState = 16,
  kNotifyAudioEcho = 17,
  kNotifyPhonetics = 18,
};
inline constexpr int kNotifyGroupCount = 7;

// Shown for a notification that names no application.
inline constexpr char kNotifyUnknownApplication[] = "Unknown Application ??";

// One registered client.
struct member_info {
  int32_t appid = 0;
  int32_t handle = 0;  // connection-table index its notifications go to
  std::unique_ptr<member_info> next;
};

// A group of registered clients. Owns its members.
class noti_group {
 public:
  noti_group() = default;
  ~noti_group();
  noti_group(const noti_group&) = delete;
  noti_group& operator=(const noti_group&) = delete;

  // Puts the client first: 0, TQ_RC_EXISTS_IN_NOTIFY (176) when it is a
  // member already, TQ_RC_SERVER_MALLOC_ERROR (61) without memory.
  int add_to_group(int appid, int handle);
  // 0, or TQ_RC_NOT_IN_NOTIFY (175) when the client is not a member.
  int remove_from_group(int appid);
  int is_member_of_group(int appid) const;
  int get_number_of_members() const { return count_; }
  // Drops every member.
  void clear();

 protected:
  // Calls send once per member's handle, first member first.
  template <class Send>
  void for_each_member(Send send) const {
    for (const member_info* m = first_.get(); m; m = m->next.get()) send(m->handle);
  }

 private:
  int32_t count_ = 0;
  std::unique_ptr<member_info> first_;
};

// The sending operations each return 0; a member whose connection is gone
// is the builder's concern.
class audio_level_noti_group : public noti_group {
 public:
  int notify_audio_level(int16_t rc, int16_t level, uint32_t time);
};
class command_word_noti_group : public noti_group {
 public:
  // application null: kNotifyUnknownApplication.
  int notify_command_word(int16_t rc, const _TQ_WORD* word, const char* application, uint32_t begin,
                          uint32_t end);
};
class mic_state_noti_group : public noti_group {
 public:
  // Carries the microphone-off time of wsi_parms for state 1 (off), else
  // the client time base (the microphone-on time).
  int notify_mic_state(int16_t rc, uint32_t state);
};
class focus_state_noti_group : public noti_group {
 public:
  // state_word: the state in the low 16 bits, the reason in the high 16.
  int notify_focus_state(int16_t rc, uint32_t state_word, const char* application);
};
class engine_state_noti_group : public noti_group {
 public:
  int notify_engine_state(int16_t rc, uint32_t state, uint32_t time);
};
class audio_echo_noti_group : public noti_group {
 public:
  int notify_audio_echo(int count, const int16_t* samples);
};
class phonetics_noti_group : public noti_group {
 public:
  int notify_phonetics(int count, const int16_t* a, const int16_t* b, const int16_t* c,
                       const int16_t* d);
};

extern audio_level_noti_group audio_level_group;
extern command_word_noti_group command_word_group;
extern mic_state_noti_group mic_state_group;
extern focus_state_noti_group focus_state_group;
extern engine_state_noti_group engine_state_group;
extern audio_echo_noti_group audio_echo_group;
extern phonetics_noti_group phonetics_group;

// For items 12 to 18: on not 0 adds the client (with its connection
// handle) to the item's group, on 0 removes it; the item's wsi_notify flag
// then tells whether the group has members. Returns the add or remove
// result. Any other item: 1, nothing changes.
int Register_Notification(int appid, int handle, int16_t item, int on);
// For items 12 to 18: *member is 1 or 0 and the result 0; otherwise
// *member is 0 and the result 1.
int Query_Notification(int appid, int16_t item, int* member);

// Send to the item's group when its flag is set. Each returns 0.
int Notify_Audio_Level(int16_t rc, int16_t level, uint32_t time);
int Notify_Command_Word(int16_t rc, const _TQ_WORD* word, const char* application, uint32_t begin,
                        uint32_t end);
int Notify_Mic_State(int16_t rc, uint32_t state);
int Notify_Focus_State(int16_t rc, uint32_t state_word, const char* application);
int Notify_Engine_State(int16_t rc, uint32_t state, uint32_t time);
int Notify_Audio_Echo(int count, const int16_t* samples);
int Notify_Phonetics(int count, const int16_t* a, const int16_t* b, const int16_t* c,
                     const int16_t* d);

// Takes a client out of every group it belongs to, in item order, and
// updates the flags.
void Remove_Client_From_Notify(int appid);

// Empties every group and clears the flags.
void Reset_Notify_Groups();

// The groups behind the client table's notification interface
// (notify_side.h); lives for the process.
NotifySide& Notify_Groups_Side();

