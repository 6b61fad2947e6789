#pragma once

class _SPCH_MSG;

// Saving a speech user into one archive file and restoring it.
int Save_Speech_User(_SPCH_MSG* msg);
int Restore_Speech_User(_SPCH_MSG* msg);
int Query_Speech_User_Size(_SPCH_MSG* msg);
