// Names of serial ports in Windows' form: COM1 .. COM256, shown and stored plain; the device
// namespace prefix (\\.\) is only for opening COM10 and above, which Windows finds nowhere
// else. Portable rules (the tests run them everywhere); the serial layer's Windows pair and the
// port list use them.
#pragma once

#include <string>
#include <string_view>

constexpr int kMaxComName = 256;

// The number of a COM port name ("COM7", "com7", "\\.\COM7", "//./COM7"): 1..256, or 0 when
// the name is none.
int ComNumberOf(std::string_view name);
// A COM port name as lists show it and settings keep it ("COM7"); any other name unchanged.
std::string ShownPortName(std::string_view name);
// The name a COM port is opened by: "\\.\COM10" for COM10 and above, "COM7" below; any other
// name unchanged.
std::string OpenedPortName(std::string_view name);
