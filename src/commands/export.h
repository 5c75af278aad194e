// Exporting what the main panel shows: the video profile with its threshold curves as CSV,
// any graph as an image (PNG, SVG or PDF), and the parameter set as the parameter file or
// as a one-page summary (text or PDF) for a commissioning report.
//
// Principles of operation
//   The texts (CSV and summary) are built from the program-wide buffers and the panels by
//   plain functions; the Export... operations ask for a file, write it, and report the
//   outcome in the status line. Nothing is exchanged with the sensor.
#pragma once

#include <string>

// The 256 samples: x position, video, and every threshold curve, with a header line.
std::string VideoProfileCsv();
// The parameter set and the sensor it belongs to, one field a line, as the panels show it.
std::string ParameterSummary();

// Writes text to path, replacing it. False with the reason in `error`.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// The file chosen to export to; empty when cancelled, or when a device node, FIFO or directory
// stands there (an export replaces only regular files; NotExported says so).
std::string ChooseFile(const char* defaultFile, const char* filter, const char* title);
// After an empty ChooseFile: "<what> not exported!", with the reason when it was the path's kind.
std::string NotExported(const char* what);

// Ask for a file, write it, report in the status line.
void ExportVideoProfile();
void ExportGraph(int control); // a main-panel graph or strip chart, a PNG at a chosen scale
const char* GraphFileName(int control); // the name its file dialog offers
void ExportParameterSummary();
