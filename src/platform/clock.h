// Time of the program: monotonic seconds, shared by the waits of the link and the panels.
#pragma once

double Timer(); // monotonic seconds
