#pragma once

// Makes every later opening of a session's pronunciation service build the
// add-word builder (AWP_Class); Remove puts back the factory it replaced.
void InstallAddwordBuilder();
void RemoveAddwordBuilder();
