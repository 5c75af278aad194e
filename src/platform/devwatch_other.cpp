// Device watch where the system gives no notifications we use: callers poll.
#ifndef __linux__

#include "platform/devwatch.h"

int WatchDevices(DeviceCallback) { return 0; }

void UnwatchDevices(int) {}

#endif
