// X-FLASH linearisation table: table file, clear, page-by-page write and its progress bar.
#include <algorithm>
#include <string>

#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "params/parafile.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

constexpr const char* kTimeoutText = "Timeout-RS-232...";
constexpr uint16_t kFirstPage = 2;
constexpr uint16_t kLastPage = 9;
constexpr int kPageWords = 256;
constexpr int kWordsPerWrite = 8;
constexpr uint16_t kLastOffset = kPageWords - kWordsPerWrite; // 248
constexpr uint16_t kHalfTableHwtype = 400;
constexpr int kDoneGrey = MakeColor(160, 160, 160);
// File values are signed around the middle of the 16-bit range.
constexpr uint16_t kLinZero = 32767;

static_assert((kLastPage - kFirstPage + 1) * kPageWords == std::tuple_size_v<decltype(linArray)>,
              "pages 2 to 9 fill linArray exactly");

uint16_t LastPage() { return static_cast<uint16_t>(kFirstPage + LinTableSize() / kPageWords - 1); }

// Input and output queues emptied and rx_flag cleared before a request goes out.
void StartExchange(uint16_t command)
{
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    parameter.command = command;
}

void DrawBar(double right, int color)
{
    PlotRectangle(pPA, PANEL_BARGRAPH, 1.0, 0.0, right, 1.0, color, color);
}

// The answer's page word (2 to 9) names the page in the status text; other words leave it.
void NoteWrittenPage(uint16_t answeredPage)
{
    if (answeredPage < kFirstPage || answeredPage > kLastPage)
        return;
    CopyText(szStatus, "X-FLASH-write OK: PAGE" + std::to_string(answeredPage) + " ...");
}

// The last answer frame (still the previous one after a time-out) decides between the
// finished table and a progress bar up to this write's index.
void ShowProgress(int index)
{
    if (pp[1] == kLastPage && pp[0] == kLastOffset) {
        DrawBar(ccdsubpixel, kDoneGrey);
        ShowStatusLine("X-FLASH Data successfully written!");
    } else {
        DrawBar(index, VAL_GREEN);
        ShowStatusLine(TextOf(szStatus));
    }
}

// A sequence with unanswered requests must not end on the success text: the sensor may hold
// an unerased or partly written table.
void ReportIncomplete(int unanswered)
{
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    DrawBar(ccdsubpixel, VAL_RED);
    CopyText(szStatus, "X-FLASH-write incomplete! Requests without answer: " + std::to_string(unanswered));
    ShowStatusLine(TextOf(szStatus));
}

// Clear, then every write of the table; a failed request does not stop the sequence.
void WriteLinTable()
{
    int unanswered = ClearXFLASH() ? 0 : 1;
    SetAxisScalingMode(pPA, PANEL_BARGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdvirtpixel);
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    for (uint16_t page = kFirstPage; page <= LastPage(); ++page)
        for (uint16_t offset = 0; offset <= kLastOffset; offset += kWordsPerWrite)
            unanswered += WriteXFLASH(offset, page) ? 0 : 1;
    if (unanswered > 0)
        ReportIncomplete(unanswered);
}

// A refused table file is nothing the sensor gets; the user is told why in the status line.
void ReportRefusedFile(int readerResult, int count, int wanted)
{
    std::string why;
    switch (readerResult) {
    case UIE_FILE_NOT_FOUND: why = "file not found"; break;
    case UIE_IO_ERROR: why = "file cannot be read"; break;
    case UIE_BAD_VALUE_TYPE: why = "no numbers in it"; break; // empty, text or binary
    default: why = std::to_string(count) + " numbers, " + std::to_string(wanted) + " needed"; break;
    }
    CopyText(szStatus, "X-FLASH file refused: " + why);
    ShowStatusLine(TextOf(szStatus));
}

const CallbackEntry kCallbacks[] = {
    {"CC_WriteXFLASH", CC_WriteXFLASH},
    {"CC_ReadXFLASH", CC_ReadXFLASH},
};

} // namespace

int LinTableSize() { return hwtype == kHalfTableHwtype ? 1024 : 2048; }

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
    const int count = FileToArray(file_name, std::span(values).first(wanted));
    if (count < 0) {
        ReportRefusedFile(count, 0, static_cast<int>(wanted));
        return count;
    }
    // A short table would leave the rest of the X-FLASH with whatever linArray held before.
    if (static_cast<size_t>(count) < wanted) {
        ReportRefusedFile(LINFILE_ERR_TOO_FEW, count, static_cast<int>(wanted));
        return LINFILE_ERR_TOO_FEW;
    }
    // Negative numbers arrive in two's complement; their low 16 bits are the 16-bit value.
    std::transform(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(wanted), linArray.begin(),
                   [](uint32_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) + kLinZero); });
    return 0;
}

int ClearXFLASH()
{
    StartExchange(CMD_XFLASH_CLEAR);
    parameter.argument = 0;
    std::array<uint16_t, 16> words{};
    words.fill(0x00AA);
    FillTxBuf(CMD_XFLASH_CLEAR, 0, words);
    WriteFrame();
    ShowStatusLine("clearing X-FLASH...");
    const bool answered = AwaitRx(1, Timer());
    CopyText(szStatus, answered ? "X-FLASH-cleared!" : kTimeoutText);
    ShowStatusLine(TextOf(szStatus));
    return answered ? 1 : 0;
}

bool WriteXFLASH(uint16_t offset, uint16_t page)
{
    // Anything else would address words outside linArray.
    if (page < kFirstPage || page > kLastPage || offset > kLastOffset)
        return false;
    const int index = (page - kFirstPage) * kPageWords + offset;
    StartExchange(CMD_XFLASH_WRITE);
    // Only bytes 0 to 23 are set: the last six data words keep what the previous request left.
    const auto words = std::span(linArray).subspan(static_cast<size_t>(index)).first<kWordsPerWrite>();
    FillXflashWrite(offset, page, words);
    WriteFrame();
    const bool answered = AwaitRx(1, Timer());
    if (answered) {
        SetCtrlVal(pPA, PANEL_ANAMAX, index);
        NoteWrittenPage(pp[1]);
    } else {
        CopyText(szStatus, kTimeoutText);
    }
    ShowProgress(index);
    return answered;
}

DRAV_CALLBACK(CC_WriteXFLASH)
{
    if (event != Event::Commit)
        return 0;
    // Dimmed at once: the waits process events, and a second click must not start a nested
    // sequence that clears the X-FLASH in the middle of this one.
    SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 1);
    if (ReadLinDataFromFile() == 0)
        WriteLinTable();
    SetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, 0);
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
