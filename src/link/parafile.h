// Parameter files: the key-value file (sections PARA0 and PARA1) and the older file of
// thirty numbers. With the link: a file is read only for an identified sensor's class.
//
// Principles of operation
//   The key-value file holds the 28 fields of the two halves under the keys of kParaFields,
//   in that order: 16-bit words as unsigned decimals, um-Slope and um-Offset whole as signed
//   32-bit decimals. Writer and reader both walk kParaFields, so the file keys live in one
//   table. Reading takes only what the file holds and only once a sensor of hardware class
//   1 or 3 has been identified. ReadParaFile never wraps a value into its field: a value
//   outside the field's type refuses the file; one inside it but beyond the identified
//   sensor's range is repaired by the panels' rules and reported. ReadParaFromFileI is the
//   plain reader (low 16 bits), kept for the file round trip; the program reads with
//   ReadParaFile.
//   The older file is the two halves as they travel in frames: fifteen words of PARA0, then
//   fifteen of PARA1 (32-bit values split low word first), one number per line.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter.h"

// Path of the older file: the one last chosen in ReadParaFromFile's dialog, empty before.
extern std::string file_name;

// Result of ReadParaFromFile when the chosen file holds fewer than thirty numbers.
constexpr int PARAFILE_ERR_TOO_FEW = -1;
// Result of ReadParaFromFileI before a sensor of a class that takes files was identified.
constexpr int PARAFILE_ERR_NO_SENSOR = -11;

// Results of ReadParaFile for a file refused whole (set unchanged).
constexpr int PARAFILE_ERR_NO_KEYS = -12;   // not one key of the parameter set in it
constexpr int PARAFILE_ERR_BAD_VALUE = -13; // a key of the set with a value that is no number,
                                            // or one outside its field's type (never wrapped)
constexpr int PARAFILE_ERR_NOT_A_FILE = -14; // a FIFO, device, socket or directory at the path
                                             // (the store's INI_ERR_NOT_REGULAR is the class
                                             // check's number here)

// True once a sensor of hardware class 1 or 3 is identified: the classes that take a set
// from a file or dravctl.
bool SensorTakesParameterSets();

// A parameter file as read for use: what was taken, what was not, and why.
struct ParaFileRead {
    int result = 0;                    // fields taken (> 0), or a negative error (set unchanged)
    std::string refusal;               // for a refused file: the file, line and key, and why
    std::vector<std::string> warnings; // unknown keys and sections, blank values: each with
                                       // file and line
    std::vector<FieldRepair> repairs;  // for a sensor: fields brought into its range
    std::array<std::string, 28> asWritten{}; // the file's own text of each field taken (kParaFields order)
};
// Reads the parameter file at path (text: its contents, when given, e.g. from standard input;
// `name` then names it in messages) into set, refusing it whole when it holds no key of the
// set or a key whose value is no whole number inside its field's type (16-bit words 0..65535,
// um-Slope and um-Offset signed 32-bit). Only once a sensor of hardware class 1 or 3 has been
// identified (else PARAFILE_ERR_NO_SENSOR); the set is then repaired into the identified
// sensor's range (RepairForSensor), each repair listed.
// `forSensor` false checks a file without a sensor (no class check, no repair). What is no
// file at path (a FIFO, device, socket, directory) is refused at once, never waited on:
// PARAFILE_ERR_NOT_A_FILE, the refusal naming it ("X is a FIFO, not a file").
ParaFileRead ReadParaFile(ParameterSet* set, const std::string& path, bool forSensor = true);
ParaFileRead ReadParaFileText(ParameterSet* set, std::string_view text, const std::string& name,
                              bool forSensor = true);
// The text of the key-value file of set (what SendParaToFileI writes), CR LF line ends.
std::string ParaFileText(const ParameterSet& set);

// Writes set to the key-value file at path, replacing it. Non-negative on success; a failed
// write leaves any previous file whole and returns negative, so the caller never reports a
// file as saved that is not. A FIFO, device, socket or directory at path is refused
// (INI_ERR_NOT_REGULAR), `refusal` (when given) naming it: "X is a FIFO, not a file".
int SendParaToFileI(const ParameterSet* set, const std::string& path, std::string* refusal = nullptr);
// Reads the fields the key-value file at path holds into set (low 16 bits for 16-bit
// fields), only when HWTYPE is 1 or 3. Missing, blank and invalid items leave their field.
// Returns the number of fields taken, or, with set unchanged, the key-value store's read
// error (INI_ERR_OPEN, INI_ERR_READ, INI_ERR_TOO_BIG, INI_ERR_NO_MEMORY), PARAFILE_ERR_NOT_A_FILE or
// PARAFILE_ERR_NO_SENSOR; so the caller never reports a file as loaded that was not.
int ReadParaFromFileI(ParameterSet* set, const std::string& path);
// The two below belong to the program, not the sensor library (parafile_panels.cpp).
// Collects the panels and writes the older file to file_name. 0 or negative.
int SendParaToFile();
// Lets the user choose an older file and reads it into parameter (panels not refreshed).
// 0 when nothing was chosen, negative when the file cannot be read or holds fewer than
// thirty numbers (parameter unchanged), else positive.
int ReadParaFromFile();
