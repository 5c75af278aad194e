// Application settings file DRAV-Vovov.ini: COM port, baud-rate index, main-window placement,
// the hardware class last identified and the folder each kind of file was last chosen in.
// Read once at start, written at close and when the connection dialog's settings are accepted.
#pragma once

#include <string>

#include "params/parameter.h"

// The parameter set is not part of this file; the argument is kept for the callers' shape.
void WriteAppVarToIniFile(ParameterSet* set, const std::string& path);
void ReadAppVarFromIniFile(ParameterSet* set, const std::string& path);
