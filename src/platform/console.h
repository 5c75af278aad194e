// The standard streams of a program without windows (dravctl).
#pragma once

// Makes sure no standard descriptor (0, 1, 2) is free at start: one closed there would be
// handed to the next file opened, the serial port among them, and what the program prints
// would go down the line. On POSIX systems each closed one gets the null device; the C
// runtime of Windows keeps them for the standard streams whether or not they are there (and
// a port is a handle, not a descriptor). On Windows a console also gets the terminal
// sequences the progress lines use. Returns a bit (1 << fd) for each that was not there.
int GuardStandardStreams();
