// Device watch where the system gives no notifications we use: callers poll.
#ifndef __linux__

#include "platform/serial_watch.h"

int WatchDevices(DeviceCallback) { return 0; }

void UnwatchDevices(int) {}

#endif
