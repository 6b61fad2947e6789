#pragma once

#include <cstdint>

// What the client table and the loop ask of the notification groups
// (notify_groups.h); start-up installs Notify_Groups_Side(), tests may
// install recorders in its place.
class NotifySide {
 public:
  virtual ~NotifySide() = default;
  // Engine-state notification (10 a client attached, 11 one was dropped).
  virtual void Notify_Engine_State(int rc, uint32_t state, uint32_t time) = 0;
  // Microphone-state notification (state 1: off, carrying the
  // microphone-off time).
  virtual void Notify_Mic_State(int rc, int state) = 0;
  // Takes a client out of every group.
  virtual void Remove_Client_From_Notify(int appid) = 0;
};

// The installed groups (a seam: start-up must fill it).
NotifySide& Notify_Side();
// Installs side (null empties the seam); returns the previous one.
NotifySide* InstallNotifySide(NotifySide* side);
