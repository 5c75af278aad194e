// Noticing serial devices come and go, through the system's notifications instead of polling.
//
// Principles of operation
//   On Linux one inotify descriptor watches /dev, /dev/pts and /dev/serial/by-id (taken up
//   when it appears), read through a QSocketNotifier on the thread of the event loop: nothing
//   runs while no device node changes. Only tty-like nodes are reported (/dev/tty*,
//   /dev/rfcomm*, /dev/pts/<n>, /dev/serial/by-id/*): the node's path and what happened.
//   Callbacks run during event processing, like every other event. Where the system has no
//   such notifications (or no event loop runs) WatchDevices returns 0 and the caller polls.
#pragma once

#include <functional>
#include <string>

enum class DeviceEvent {
    Appeared,
    Gone,
    Changed, // owner or mode changed: the system finished setting up a new node
};

using DeviceCallback = std::function<void(const std::string& path, DeviceEvent event)>;

// Registers a callback; its id (above 0), or 0 where devices cannot be watched.
int WatchDevices(DeviceCallback callback);
// Ends a watch (an unknown id does nothing). The last one closes the system's watch.
void UnwatchDevices(int id);
