// X-FLASH linearisation table: table file, clear, page-by-page write and its progress bar.
#include <algorithm>
#include <string>

#include "analysis/sets.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "link/ops.h" // LinTableSize, kLinZero
#include "panels/uir.h"
#include "link/parafile.h"
#include "params/parameter.h"
#include "platform/ui.h"

namespace {

constexpr uint16_t kFirstPage = kXflashFirstPage;
constexpr uint16_t kLastPage = kXflashLastPage;
constexpr int kPageWords = kXflashPageWords;
constexpr uint16_t kLastOffset = kXflashLastOffset;
constexpr int kDoneGrey = MakeColor(160, 160, 160);

static_assert((kLastPage - kFirstPage + 1) * kPageWords == std::tuple_size_v<decltype(linArray)>,
              "pages 2 to 9 fill linArray exactly");

void DrawBar(double right, int color)
{
    PlotRectangle(pPA, PANEL_BARGRAPH, 1.0, 0.0, right, 1.0, color, color);
}

// The last answer frame (still the previous one after a time-out) decides between the
// finished table and a progress bar up to this write's index.
void ShowProgress(int index)
{
    if (pp[1] == kLastPage && pp[0] == kLastOffset) {
        DrawBar(ccdsubpixel, kDoneGrey);
        ShowStatus("X-FLASH Data successfully written!");
    } else {
        DrawBar(index, VAL_GREEN);
        ShowStatus(TextOf(szStatus));
    }
}

// A sequence with unanswered or unconfirmed requests must not end on the success text: the
// sensor may hold an unerased or partly written table.
void ReportIncomplete(const XflashOutcome& outcome)
{
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    DrawBar(ccdsubpixel, VAL_RED);
    ShowStatus(XflashFailureText(outcome), StatusAt::Line, Keep::Whole);
}

// What the window shows of one write: the index, the page in the status line, the bar.
void ShowWrite(const XflashStep& step)
{
    if (step.answered)
        SetCtrlVal(pPA, PANEL_ANAMAX, step.index);
    ShowProgress(step.index);
}

// Clear, then every write of the table; a failed request does not stop the sequence. True
// when the sensor confirmed the whole table.
bool WriteLinTable()
{
    const auto table = std::span<const uint16_t>(linArray).first(static_cast<size_t>(LinTableSize()));
    const XflashOutcome outcome = UploadXflash(table, [](const XflashStep& step) {
        if (step.index >= 0) {
            ShowWrite(step);
            return;
        }
        ShowStatus(TextOf(szStatus));
        SetAxisScalingMode(pPA, PANEL_BARGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdvirtpixel);
        DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    });
    if (!outcome.ok())
        ReportIncomplete(outcome);
    NoteWrite("X-FLASH", "X-FLASH", {{"table words", QJsonValue(), QJsonValue(static_cast<int>(table.size()))}},
              std::nullopt, outcome.ok() ? std::string(TextOf(szStatus)) : XflashFailureText(outcome));
    return outcome.ok();
}

// A refused table file is nothing the sensor gets; the user is told why in the status line.
void ReportRefusedFile(int readerResult, int count, int wanted, const std::string& refusal = {})
{
    std::string why;
    switch (readerResult) {
    case UIE_NOT_REGULAR: why = refusal; break; // "X is a FIFO, not a file"
    case UIE_FILE_NOT_FOUND: why = "file not found"; break;
    case UIE_IO_ERROR: why = "file cannot be read"; break;
    case UIE_BAD_VALUE_TYPE: why = "no numbers in it"; break; // empty, text or binary
    default: why = Counted(count, "number") + ", " + std::to_string(wanted) + " needed"; break;
    }
    // Whole: a path that names what stands there is longer than the status buffer.
    CopyText(szStatus, "X-FLASH file refused: " + why);
    ShowStatus("X-FLASH file refused: " + why, StatusAt::Line, Keep::Whole);
}

const CallbackEntry kCallbacks[] = {
    {"CC_WriteXFLASH", CC_WriteXFLASH},
    {"CC_ReadXFLASH", CC_ReadXFLASH},
};

} // namespace

int ReadLinDataFromFile()
{
    std::string path;
    if (FileSelectPopup("", "XF-LINEAR.DAT", "*.dat", "K-VEM-NX-Series-Linearisation-File", FileButton::Load,
                        false, true, true, true, path) <= 0)
        return 1;
    file_name = path;
    // The reader stops after the table size, so a huge file costs no more than a fitting one.
    std::array<uint32_t, std::tuple_size_v<decltype(linArray)>> values{};
    const auto wanted = static_cast<size_t>(LinTableSize());
    // Only a regular file is opened, never in a way that waits (a FIFO held the window for good).
    std::string refusal;
    const int count = FileToArray(file_name, std::span(values).first(wanted), &refusal);
    if (count < 0) {
        ReportRefusedFile(count, 0, static_cast<int>(wanted), refusal);
        return count;
    }
    // A short table would leave the rest of the X-FLASH with whatever linArray held before.
    if (static_cast<size_t>(count) < wanted) {
        ReportRefusedFile(LINFILE_ERR_TOO_FEW, count, static_cast<int>(wanted));
        return LINFILE_ERR_TOO_FEW;
    }
    // Negative numbers arrive in two's complement; their low 16 bits are the 16-bit value.
    std::transform(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(wanted), linArray.begin(), LinWord);
    return 0;
}

int ClearXFLASH()
{
    const bool answered = ClearXflash();
    ShowStatus(TextOf(szStatus));
    return answered ? 1 : 0;
}

bool WriteXFLASH(uint16_t offset, uint16_t page)
{
    // Anything else would address words outside linArray.
    if (page < kFirstPage || page > kLastPage || offset > kLastOffset)
        return false;
    const int index = (page - kFirstPage) * kPageWords + offset;
    const XflashStep step = WriteXflashWords(linArray, index);
    ShowWrite(step);
    return step.answered;
}

DRAV_CALLBACK(CC_WriteXFLASH)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event != Event::Commit)
        return 0;
    // Dimmed at once: the waits process events, and a second click must not start a nested
    // sequence that clears the X-FLASH in the middle of this one.
    SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 1);
    if (WritesRefused() || ReadLinDataFromFile() != 0) {
        // Nothing was sent (no file chosen, or the file refused): the button stays usable for
        // the right file, and the note stays.
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
        return 0;
    }
    // One operation: nothing else talks to the sensor until the last write is answered.
    SetUploadRunning(true);
    const bool whole = WriteLinTable();
    SetUploadRunning(false);
    if (whole) {
        SetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, 0);
    } else {
        // A partly written table is not left so: the button stays for writing it again.
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
    }
    // A stream that was running when the upload began goes on with its next request.
    if (stop_flag == 0)
        rx_flag = 8;
    return 0;
}

DRAV_CALLBACK(CC_ReadXFLASH)
{
    if (event != Event::Commit)
        return 0;
    SetAxisScalingMode(pPA, PANEL_BARGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdsubpixel);
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    return 0;
}

std::span<const CallbackEntry> XflashCallbacks() { return kCallbacks; }
