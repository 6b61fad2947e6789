#pragma once

#include <cstdint>

#include "handlers/handler_frame.h"

// The item families of TQ_SET and TQ_QUERY (wsc_set.cpp dispatches). Each
// Set_ function sends exactly one TQ_SET_REPLY and each Query_ function one
// TQ_QUERY_REPLY, on the current reply handle.

// Items without a name of their own: the tracer's level (100), the API
// trace level (104) and an item that changes nothing (105).
inline constexpr int16_t kSettingItemTracer = 100;
inline constexpr int16_t kSettingItemApiTrace = 104;
inline constexpr int16_t kSettingItemNoOp = 105;

// Engine states the settings send.
inline constexpr uint32_t kSettingsStateNormal = 2;
inline constexpr uint32_t kSettingsStateReducedCpu = 3;
inline constexpr uint32_t kSettingsStateNavigatorExclusive = 4;
inline constexpr uint32_t kSettingsStateOtherExclusive = 5;
inline constexpr uint32_t kSettingsStateNoExclusive = 6;
inline constexpr uint32_t kSettingsStateParameters = 9;

struct SettingRequest {
  const RequestFrame* frame;
  int16_t item;
  int32_t value;  // 0 in a query
};

// Which clients an item accepts (by client state): A attached, recognizer
// or enrollment; B recognizer or enrollment; W any attached client; F as B
// and holding the speech focus.
enum class SettingGate { kA, kB, kW, kF };

// 0 with *record the client's slot (when record is not null), else 1.
int Setting_Gate(const SettingRequest& q, SettingGate gate, int* record = nullptr);

// The replies: the request's item and synch with rc and value. A query
// reply that is not 0 carries value 0.
int Setting_Set_Reply(const SettingRequest& q, int rc, int32_t value);
int Setting_Query_Reply(const SettingRequest& q, int rc, int32_t value);

// Engine state n to the engine-state group.
void Setting_Engine_State(uint32_t state);

// Items 11 and 50.
int Set_Rejection_Threshold(const SettingRequest& q);
// Items 35, 36 and 39.
int Set_Command_Timeout(const SettingRequest& q);
int Query_Command_Timeout(const SettingRequest& q);
// Items 37 and 51.
int Set_Optimize_Performance(const SettingRequest& q);
int Query_Optimize_Performance(const SettingRequest& q);
// Item 45.
int Cancel_Training(const SettingRequest& q);
// Item 30.
int Set_Enable_Exclusive_Vocabs(const SettingRequest& q);
// Item 31.
int Set_Reduced_CPU_Mode(const SettingRequest& q);
// Items 52 and 100; 104.
int Set_Trace_Level(const SettingRequest& q);
int Set_API_Trace_Level(const SettingRequest& q);
int Query_Trace_Level(const SettingRequest& q);
// Items 12 to 18.
int Set_Notification(const SettingRequest& q);
