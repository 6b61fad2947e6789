#pragma once

// Upkeep of the engine's log files.

// Opens the API message log of wsi_parms (appending when append is not 0,
// else emptied) and writes its opening line. A stream already open is
// closed first. 0, or -1 with KDZAE0004W.
int Open_API_Log(const char* path, int append);
// Writes the closing line and closes the API message log. 0 (also when
// none is open).
int Close_API_Log();
// Renames "engine.log" and "error.log" of the working directory to
// "engine<hh:mm:ss.mmm>.log" and "error<hh:mm:ss.mmm>.log". 0.
int Backup_Log_Files();
// Removes the log backups ("engine*", "error*" and "router*" files of type
// "log", never "engine.log" or "error.log") of the run directory of
// wsi_parms (the working directory when unset): all of them when days is
// -1 or 0, else those last modified more than days days ago. 0.
int Delete_Backup_Logs(int days);
