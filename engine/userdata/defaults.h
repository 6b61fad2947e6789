#pragma once

#include "foundation/morvind.h"

// A user's default enrollment, task and topics, kept in the stanza
// "Defaults" of the user file (see Userid), and the fixed audio defaults.
//
// The user id is checked first (90 for a bad one); an enrollment or task
// value must be a valid id too (91, 93), topics a text that fits a stanza
// value (111). An empty value is stored as it is (a client clears a
// default that way); a null value deletes the default.
//
// Query texts point into one static buffer per operation, emptied at each
// call and valid until that operation runs again. Every operation also
// rewrites Userid's shared path buffers.
class Defaults : public Morvind {
 public:
  Defaults() = default;
  ~Defaults() override = default;
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  // 0; 62 when the user file cannot be opened for update (nothing is
  // created); 63 when it cannot be written back.
  int Set_Enrollid(const char* user, const char* value);
  int Set_Taskid(const char* user, const char* value);
  int Set_Topics(const char* user, const char* value);

  // 0 with the value; 62 when the user file cannot be read; 64 when the
  // default is not set (the text stays empty).
  int Query_Enrollid(const char* user, const char** text);
  int Query_Taskid(const char* user, const char** text);
  int Query_Topics(const char* user, const char** text);

  // Audio settings are not kept: the setters return 1, the queries give
  // fixed values and return 0.
  int Set_Audio_Device(int value);
  int Set_Audio_Input_Mode(int value);
  int Set_Audio_Input_Gain(int value);
  int Set_Audio_Output_Mode(int value);
  int Set_Audio_Output_Gain(int value);
  int Query_Audio_Device(int* value);
  int Query_Audio_Input_Mode(int* value);
  int Query_Audio_Input_Gain(int* value);
  int Query_Audio_Output_Mode(int* value);
  int Query_Audio_Output_Gain(int* value);
};
