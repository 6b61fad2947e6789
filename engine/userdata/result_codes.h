#pragma once

// Result codes of the user data store. The positive ones are the client
// protocol's return codes, so handlers pass them on unchanged.
namespace userdata {

enum : int {
  kOk = 0,
  kFailed = -1,           // open failed, key missing, name refused
  kPasswordRefused = -2,  // Userid::Is_Sys_Admin
  kNoStorage = 61,        // a list could not be made or grow
  kFileOpenError = 62,
  kFileWriteError = 63,
  kFileReadError = 64,   // Defaults: the default is not set
  kFileCloseError = 65,  // a directory or file could not be removed
  kBadUserid = 90,
  kBadEnrollid = 91,
  kBadTaskid = 93,  // tasks and topics alike
  kBadScript = 99,
  kBadLanguage = 106,
  kBadValue = 111,  // a text that cannot be stored in a stanza file
  kNotWritten = 130,  // the store could not write (a full disk); nothing changed
};

}  // namespace userdata
