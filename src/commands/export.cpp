/*
 * Turns the program-wide sample buffers, the parameter set and the panel graphs into files. An
 * export first obtains a path from ChooseFile, then builds its content, writes it and puts the
 * outcome in the status line. CSV and plain text go through WriteTextFile, while graphs and PDFs
 * are handed to the platform's own writers. A refused path is remembered in two file-level strings
 * between ChooseFile and NotExported, so the message belongs to the latest choice only.
 */
#include "commands/export.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/panelmap.h"

namespace {

// Points at a live buffer instead of copying it, so the table below yields whatever the buffers
// hold at the moment of export.
struct Curve {
    const char* title;
    const std::array<uint16_t, 256>* samples;
};
// Row order is column order in the CSV: header and sample rows both loop over this table, so a new
// row extends both. Titles are written unquoted and must not contain a comma.
const Curve kCurves[] = {
    {"video (ADC)", &adcbuf},
    {"threshold fixed (ADC)", &thdArray},
    {"threshold auto (ADC)", &thdArrayDYN},
    {"threshold stored (ADC)", &thdArrayEE},
    {"video low limit (ADC)", &thdArrayVLIMIT},
};

// Text beyond 255 characters is cut off, so strings of unknown length are better joined with +.
// The arguments must match the format exactly; a std::string has to be passed as c_str().
std::string Format(const char* fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// An empty refusedPath means there is nothing to explain; refusedWhy is read only while it is set.
std::string refusedPath; // the last chosen path that was not a regular file
std::string refusedWhy;  // what stands there ("is a FIFO, not a file")

} // namespace

std::string ChooseFile(const char* defaultFile, const char* filter, const char* title)
{
    std::string path;
    // Cleared before the dialog, so that a cancel after an earlier refusal is not reported with
    // the old path.
    refusedPath.clear();
    if (FileSelectPopup("", defaultFile, filter, title, FileButton::Save, false, true, true, true, path) <= 0)
        return {};
    if (!RegularOrAbsent(path, &refusedWhy)) {
        refusedPath = path;
        return {};
    }
    refusedPath.clear();
    return path;
}

std::string NotExported(const char* what)
{
    std::string text = std::string(what) + " not exported!";
    // Gives, for example, "Graph not exported! /tmp/x is a FIFO, not a file"; after a plain cancel
    // the first sentence stands alone.
    if (!refusedPath.empty())
        text += " " + refusedPath + " " + refusedWhy;
    return text;
}

namespace {

void WriteReported(const std::string& path, const std::string& text, const char* what)
{
    std::string error;
    // The condition is evaluated in full before either branch, so error is already filled when the
    // failure text reads it.
    ShowStatus(WriteTextFile(path, text, error) ? std::string(what) + " exported to " + path
                                                : std::string(what) + " not exported: " + error,
               StatusAt::Line, Keep::Whole);
}

std::string SensorLine()
{
    // Zero stands for no sensor. Otherwise the number is a hundred times the major version plus
    // the minor: 305 prints as V3.05.
    if (softversion == 0)
        return "no sensor identified";
    // The evaluation window is the set's E-BEG to E-END, within the receiver's pixels.
    return std::string(TextOf(szVersion)) +
           Format(" (firmware V%d.%02d, %u pixels, evaluated %u to %u)", softversion / 100, softversion % 100,
                  unsigned(ccdvirtpixel), unsigned(parameter.evalBegin), unsigned(parameter.evalEnd));
}

// "Label: shown text" of the control that shows a field, when it has one.
std::string Shown(uint16_t ParameterSet::*field)
{
    int panel = 0, control = 0;
    // A field without a 16-bit member arrives as a null member pointer and gets an empty column.
    if (!field || !ControlOfField(field, panel, control))
        return {};
    std::string label, text;
    GetCtrlAttribute(panel, control, Attr::Label, label);
    if (GetCtrlVal(panel, control, text) == 0 && !text.empty())
        return label + ": " + text;
    return label;
}

} // namespace

std::string VideoProfileCsv()
{
    std::string out = "x (px)";
    for (const Curve& c : kCurves)
        out += std::string(",") + c.title;
    out += '\n';
    for (size_t i = 0; i < 256; ++i) {
        char x[32];
        // to_chars ignores the locale, so the decimal mark cannot become a comma and split the
        // column. It writes no terminator; the returned end pointer bounds the append.
        out.append(x, std::to_chars(x, x + sizeof x, xArray[i]).ptr); // shortest text that reads back equal
        for (const Curve& c : kCurves)
            out += Format(",%u", unsigned((*c.samples)[i]));
        out += '\n';
    }
    return out;
}

std::string ParameterSummary()
{
    const QDateTime now = QDateTime::currentDateTime();
    std::string out = "DRAV-Vovov parameter summary, " + now.toString("yyyy-MM-dd HH:mm").toStdString() + "\n\n";
    out += "Program  " + std::string(TextOf(szSoftName)) + " " + std::string(TextOf(szSoftVersion)) + "\n";
    out += "Sensor   " + SensorLine() + "\n";
    out += Format("Line     COM%u at %ld baud\n\n", unsigned(rs232port), LineBaudRate());
    // The widths must equal those of the row format in the loop, or headings and values drift
    // apart.
    out += Format("%-8s %-20s %11s  %s\n", "Section", "Key", "Value", "Shown on the panels");
    for (const ParaField& f : kParaFields) {
        const long long v = ParaValue(parameter, f);
        out += Format("%-8s %-20s %11lld  %s\n", f.section, f.key, v, Shown(f.u16).c_str());
    }
    // The slope is stored in 1/1024 um per pixel: 2560 means 2.5.
    const double slope = static_cast<uint32_t>(parameter.umSlope) / 1024.0;
    out += Format("\nCalibration  %.4f um per pixel, offset %ld um\n", slope,
                  long(static_cast<uint32_t>(parameter.umOffset)) - YOFFSET);
    // Pixels times um per pixel, divided by 1000, gives mm: at slope 2.5 a tolerance of 40 px
    // prints as 0.100 mm.
    out += Format("Tolerance    teach value %u px, +%u / -%u px = +%.3f / -%.3f mm\n", unsigned(parameter.teachValue),
                  unsigned(parameter.upperTolerance), unsigned(parameter.lowerTolerance),
                  slope * parameter.upperTolerance / 1000.0, slope * parameter.lowerTolerance / 1000.0);
    return out;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error)
{
    // Opened so that what was put in the file's place since it was chosen cannot hold the window.
    QFile f;
    std::string why;
    if (const int opened = OpenFileToWrite(path, f, why); opened != UIE_NO_ERROR) {
        error = FileRefusal(path, opened, why);
        return false;
    }
    // The flush forces buffered bytes out while the result can still be checked; a full disk would
    // otherwise go unnoticed until the file closes.
    if (f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.flush()) {
        error = f.errorString().toStdString();
        return false;
    }
    return true;
}

void ExportVideoProfile()
{
    const std::string path = ChooseFile("DRAV-video.csv", "*.csv", "Export Video Profile");
    if (path.empty())
        return ShowStatus(NotExported("Video profile"), StatusAt::Line, Keep::Whole);
    // The profile is built after the dialog closes, so it holds the samples of that moment, not
    // those from when the export was started.
    WriteReported(path, VideoProfileCsv(), "Video profile");
}

namespace {

// Each graph's own name, so that exports of the three do not replace one another.
struct GraphName {
    int control;
    const char* file;
};
constexpr GraphName kGraphNames[] = {
    {PANEL_ROLLGRAPH, "DRAV-roll-graph.png"},
    {PANEL_VIDEOGRAPH, "DRAV-video.png"},
    {PANEL_BARGRAPH, "DRAV-bar-graph.png"},
};

// A PNG at the screen's size, twice that, or 300 dpi across an A4 page's width (210 mm).
struct ImageScale {
    const char* name;
    double factor; // 0: from the A4 width
    int dotsPerInch;
};
// The popup lists these in order and ExportGraph uses the returned position as an index here.
constexpr ImageScale kImageScales[] = {{"1x", 1.0, 0}, {"2x", 2.0, 0}, {"300 dpi, A4 width", 0.0, 300}};
constexpr int kA4WidthAt300Dpi = 2480; // 210 mm / 25.4 mm * 300

// For a graph 800 px wide the A4 entry gives 2480 / 800 = 3.1. The lower bound of 1 avoids a
// division by zero when no width is known.
double ScaleFactor(const ImageScale& s, int width)
{
    return s.factor > 0.0 ? s.factor : double(kA4WidthAt300Dpi) / std::max(1, width);
}

// The scale of a PNG, asked after the file: -1 when the user cancels.
int ChooseImageScale(int control)
{
    int w = 0, h = 0;
    GetGraphExportSize(pPA, control, w, h);
    std::vector<std::string> choices;
    for (const ImageScale& s : kImageScales) {
        const double f = ScaleFactor(s, w);
        choices.push_back(Format("%s (%d \u00d7 %d px)", s.name, int(std::lround(w * f)), int(std::lround(h * f))));
    }
    return ChoicePopup("Export Graph", "Size of the image:", choices);
}

} // namespace

const char* GraphFileName(int control)
{
    for (const GraphName& g : kGraphNames)
        if (g.control == control)
            return g.file;
    return "DRAV-graph.png";
}

void ExportGraph(int control)
{
    std::string path = ChooseFile(GraphFileName(control), SvgExportAvailable() ? "*.png;*.svg;*.pdf" : "*.png;*.pdf",
                                  "Export Graph");
    if (path.empty())
        return ShowStatus(NotExported("Graph"), StatusAt::Line, Keep::Whole);
    const QString ext = QFileInfo(QString::fromStdString(path)).suffix().toLower();
    // A typed name can end in .svg even when the filter does not offer it.
    if (ext == "svg" && !SvgExportAvailable())
        return ShowStatus("Graph not exported: SVG export is not available in this build", StatusAt::Line,
                          Keep::Whole);
    // Any other ending is kept and extended: "graph.v2" becomes "graph.v2.png".
    if (ext != "png" && ext != "svg" && ext != "pdf") {
        path += ".png";
        // The name the user chose was checked; the one written is this one.
        if (!RegularOrAbsent(path, &refusedWhy)) {
            // Set by hand because this check runs outside ChooseFile, and NotExported reads it.
            refusedPath = path;
            return ShowStatus(NotExported("Graph"), StatusAt::Line, Keep::Whole);
        }
    }
    double scale = 1.0;
    int dpi = 0;
    // Reads the suffix afresh, since .png may just have been added. SVG and PDF skip the question
    // and keep scale 1 and dpi 0.
    if (QFileInfo(QString::fromStdString(path)).suffix().toLower() == "png") {
        const int chosen = ChooseImageScale(control);
        if (chosen < 0)
            return ShowStatus("Graph not exported!", StatusAt::Line, Keep::Whole);
        int w = 0, h = 0;
        GetGraphExportSize(pPA, control, w, h);
        scale = ScaleFactor(kImageScales[chosen], w);
        dpi = kImageScales[chosen].dotsPerInch;
    }
    ShowStatus(SaveGraphImage(pPA, control, path, scale, dpi) == 0 ? "Graph exported to " + path
                                                       : "Graph not exported: cannot write " + path,
               StatusAt::Line, Keep::Whole);
}

void ExportParameterSummary()
{
    const std::string path = ChooseFile("DRAV-parameters.txt", "*.txt;*.pdf", "Export Parameter Summary");
    if (path.empty())
        return ShowStatus(NotExported("Parameter summary"), StatusAt::Line, Keep::Whole);
    // Reached only once a path is chosen, and ahead of ParameterSummary, which reads both the
    // parameter set and the controls.
    GetPanelValues();
    const std::string text = ParameterSummary();
    // Everything but .pdf, in either case, is written as plain text, including a name without a
    // suffix.
    if (QFileInfo(QString::fromStdString(path)).suffix().toLower() != "pdf")
        return WriteReported(path, text, "Parameter summary");
    ShowStatus(TextToPdf(path, "DRAV-Vovov parameter summary", text) == 0
                   ? "Parameter summary exported to " + path
                   : "Parameter summary not exported: cannot write " + path,
               StatusAt::Line, Keep::Whole);
}
