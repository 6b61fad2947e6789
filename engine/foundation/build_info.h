#pragma once

// What the build system stamped into the program.
struct BuildRecord {
  const char* time;     // "hh:mm:ss"
  const char* date;     // "Mmm dd yyyy"
  const char* host;     // machine that built it
  const char* version;  // product version
};

// The process-wide build record; never null.
const BuildRecord* blddate();
