// The commissioning report (one PDF) and the Video menu's commands on the reference profile.
//
// Principles of operation
//   CommissioningReportNow gathers what the report says into a plain model: program and date
//   (UTC, ISO 8601), the sensor's identity as the last identification left it, the parameter
//   set as the parameter file has it, the video profile (whether one came, the reference and
//   the largest difference), and the statistics, histogram and roll-graph envelope of the
//   analysed history over the analysed range. What did not come from the sensor is said in
//   words, never shown as zeros: no sensor identified, no profile received, no measurement.
//   WriteCommissioningReport lays the model out on two A4 pages with Qt's PDF writer: the
//   text from the model's sections, the video graph as the window draws it (with the
//   reference), histogram and roll graph drawn here from the model. After them, "Changes in
//   this session": every receipt the commissioning log holds from the program's start on,
//   on as many pages as they need. The file is written
//   whole or not at all: into a temporary file renamed over the target at the end, and only
//   over a regular file. The menu commands ask for a file, write, and say so in the status
//   line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "analysis/history.h"

struct ReportSection {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows; // label, value
};

struct CommissioningReport {
    std::string title;   // "DRAV-Vovov commissioning report"
    std::string created; // ISO 8601 UTC
    std::string program; // "DRAV-Vovov 3.22"
    ReportSection sensor, parameters, profile, statistics;
    ReportSection changes; // one row a receipt: its time, then what was written and how it ended
    bool hasProfile = false;     // the video graph shows a profile the sensor sent
    bool hasMeasurement = false; // statistics, histogram and roll graph come from frames
    Histogram histogram;
    std::vector<Bucket> envelope; // the roll graph: min/max of the range in buckets
    double t0 = kUndefined, t1 = kUndefined;
    ToleranceBand band;
    int pages = 2;
    std::vector<size_t> changePages; // the first row of changes on each of the pages after the second
};

// The report of the program's state now (panels read back into the parameter set first).
CommissioningReport CommissioningReportNow();
// Every text the pages carry, in page order, one line each ("label: value" for a row).
std::string CommissioningReportText(const CommissioningReport& r);
// Writes the PDF (only over a regular file; whole or not at all). False with the reason.
bool WriteCommissioningReport(const std::string& path, const CommissioningReport& r, std::string& error);

// ---- menu commands, each reporting in the status line ---------------------------------------------
void ExportCommissioningReport(); // File > Commissioning report...
void FreezeReference();           // Video > Freeze reference
void LoadReference();             // Video > Load reference...
void ClearReference();            // Video > Clear reference
void ExportVideoProfiles();       // Video > Export profiles...
