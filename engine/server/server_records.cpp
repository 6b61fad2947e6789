#include "server/server_records.h"

WsiParms wsi_parms;
WsiCurrent wsi_current;
WsiStatus wsi_status;
WsiNotify wsi_notify;
