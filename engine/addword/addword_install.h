#pragma once

// Makes every later opening of a session's pronunciation service build the
// real add-word builder (AWP_Class) in place of the stand-in; Remove puts
// the stand-in back.
void InstallAddwordBuilder();
void RemoveAddwordBuilder();
