// Start-up exchange against the virtual sensor: line check, firmware text, hardware frame,
// both halves from RAM, the stored threshold; models, sibling families, old firmware.
#include "fixture.h"

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace {

// The value starts at -1, so a query that leaves it alone matches neither the 0 nor the 1 the
// tests expect.
int PanelVisible(int panel)
{
    int v = -1;
    GetPanelAttribute(panel, PanelAttr::Visible, v);
    return v;
}

// The fault-free exchange, whose result is 1. The request counts matter as much as the values:
// they show that nothing was skipped or asked for twice.
TEST_F(SensorTest, StartUpExchangeReadsTheSensorsState)
{
    ASSERT_TRUE(StartSensor());
    EXPECT_EQ(InitRS232DataExchange(1), 1);

    EXPECT_EQ(sensor->requestCount(CMD_ECHO), 1);
    EXPECT_EQ(sensor->requestCount(CMD_VERSION), 1);
    EXPECT_EQ(sensor->requestCount(CMD_HARDWARE), 1);
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 2);
    EXPECT_EQ(parameter.videoThdMode, 0);
    // Four requests make up one reading of the stored curve; eight would mean it was loaded twice.
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 4); // the stored threshold once, after PARA1

    EXPECT_TRUE(TextOf(szVersion).starts_with("DRAV-"));
    EXPECT_EQ(StatusLine(), std::string(TextOf(szVersion)));
    EXPECT_EQ(ConnStatus(), std::string(TextOf(szVersion)));
    EXPECT_EQ(softversion, 322);
    EXPECT_EQ(ccdtype, 103);
    EXPECT_EQ(hwtype, 20650);
    EXPECT_EQ(Half(0), sensor->ramHalf(0));
    EXPECT_EQ(Half(1), sensor->ramHalf(1));

    // The curve to compare with is the one the selector on the panel now points to, so the test
    // does not depend on which one that is.
    int selector = 0;
    GetCtrlVal(pPara2, PARA2_THDSELECT, selector);
    EXPECT_EQ(thdArrayEE, sensor->storedCurve(selector));
    // The second threshold array has to start out equal to the curve just read.
    EXPECT_EQ(thdArrayDYN, thdArrayEE);
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_TRUE(TakePopupCalls().empty());
    EXPECT_EQ(PanelVisible(pConn), 0);
}

// One model with what its identification must leave behind. A null line0 means both text lines
// keep their old content; a null line1 beside a given line0 means the second line is not checked.
struct ModelCase {
    const char* model;
    std::vector<std::string> extra;
    const char* line0; // nullptr: the text box keeps its lines
    const char* line1;
    uint16_t virtPixel;
    // The last of 256 evenly spaced points starting at 0: 4096 subpixels give a step of 16 and 255
    // * 16 = 4080, and 4608 give 18 and 4590.
    double lastX;
    uint16_t hwClass;
    uint16_t adcFull;
    int selectorDimmed; // -1: not touched
    int mmPrecision;
};

TEST_F(SensorTest, ModelTextAndPixelRangePerModel)
{
    // The last three rows are the exceptions. QA-100-400 leaves the text box alone, UNKNOWN
    // overwrites it with a fallback text and shows three decimals, and a DRAV-75 set to 3000
    // pixels keeps its heading but works with a range of 1024.
    const ModelCase cases[] = {
        {"DRAV-75", {}, "--------  D R A V - 7 5   --------", "4096 subpixel - pixel-pitch = 15.875\u00b5m",
         4096, 4080, 1, 1024, 1, 2},
        {"DRAV-75-4608", {}, "--------  D R A V - 7 5   --------", "4608 subpixel - pixel-pitch = 15.875\u00b5m",
         4608, 4590, 1, 1024, 1, 2},
        {"QA-16-CL", {}, "-------- K-VEM-QA-16-CL --------", "1024 subpixel - pixel-pitch = 15.875\u00b5m",
         1024, 1020, 3, 256, -1, 2},
        {"QA-F-16", {}, "-------- K-VEM-QA-(F)-16 --------", "1024 subpixel - pixel-pitch = 15.875\u00b5m",
         1024, 1020, 1, 1024, -1, 2},
        {"QA-50", {}, "-------- K-VEM-QA-50 --------", "3072 subpixel - pixel-pitch = 15.875\u00b5m",
         3072, 3060, 1, 1024, 0, 2},
        {"QA-100", {}, "-------- K-VEM-QA-100 --------", "6144 subpixel - pixel-pitch = 15.875\u00b5m",
         6144, 6120, 1, 1024, 0, 2},
        {"QA-100-400", {}, nullptr, nullptr, 1024, 1020, 1, 1024, -1, 2},
        {"UNKNOWN", {}, "No information avialable!", "                         ", 1024, 1020, 1, 1024, -1, 3},
        {"DRAV-75", {"--pixels", "3000"}, "--------  D R A V - 7 5   --------", nullptr, 1024, 1020, 1, 1024, 1, 2},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.model);
        // Each row needs a fresh sensor and fresh program state. The framework has already run
        // SetUp once and runs TearDown after the body, so tearing down first keeps the calls
        // paired.
        TearDown();
        SetUp();
        std::vector<std::string> args = {"--model", c.model};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(StartSensor(args));
        // Marks all four lines, so that a line the identification did not write can be told from
        // one it did.
        for (int i = 0; i < 4; ++i)
            ReplaceTextBoxLine(pCalib, CALIB_MODEL, i, "kept");
        // Starting undimmed, a selector expected at 1 proves that the identification dimmed it;
        // for 0 the check shows only that it is still usable.
        SetCtrlAttribute(pPara2, PARA2_THDSELECT, Attr::Dimmed, 0);
        EXPECT_EQ(InitRS232DataExchange(1), 1);

        const std::vector<std::string> lines = ModelLines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.line0 ? c.line0 : "kept");
        if (c.line1 || !c.line0) {
            EXPECT_EQ(lines[1], c.line1 ? c.line1 : "kept");
        }
        EXPECT_EQ(ccdvirtpixel, c.virtPixel);
        EXPECT_EQ(pixB, 1);
        // The evaluated range is opened to the full width of the model, from 1 to its subpixel
        // count.
        EXPECT_EQ(pixE, c.virtPixel);
        EXPECT_EQ(xArray[255], c.lastX);
        EXPECT_EQ(HWTYPE, c.hwClass);
        EXPECT_EQ(ADCMAX, c.adcFull);
        if (c.selectorDimmed >= 0) {
            EXPECT_EQ(Dimmed(pPara2, PARA2_THDSELECT), c.selectorDimmed == 1);
        }
        int precision = -1;
        GetCtrlAttribute(pPA, PANEL_MM, Attr::Precision, precision);
        EXPECT_EQ(precision, c.mmPrecision);
        double lo = 0, hi = 0;
        GetAxisRange(pPA, PANEL_SPAREGRAPH, Axis::X, lo, hi);
        // The axis ends at 256 for every row, whatever the subpixel range in xArray.
        EXPECT_EQ(hi, 256.0);
    }
}

// The answer to one sibling family: the return value of the exchange, the state of the command
// buttons and the text of the popup.
struct FamilyCase {
    const char* family;
    int result;
    int dimmed;
    const char* message;
};

// All three families get a popup, but only qa is accepted, with result 1 and usable buttons. Even
// then the exchange ends after the firmware text, so a result of 1 does not by itself mean that
// hardware data or parameters were read.
TEST_F(SensorTest, SiblingFamiliesAreToldWhichProgramToUse)
{
    const FamilyCase cases[] = {
        {"qa", 1, 0, "Incompatible hardware detected!\nPlease use K-VEM-QA-Vovov software version!"},
        {"nx", 0, 1, "Incompatible hardware detected!\nPlease use K-VEM-NX-Vovov software version!"},
        {"pw", 0, 1, "Incompatible hardware detected!\nPlease use K-VEM-PW-Vovov software version!"},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.family);
        TearDown();
        SetUp();
        ASSERT_TRUE(StartSensor({"--family", c.family}));
        DimmButtons(c.dimmed ? 0 : 1); // the identification must set them either way
        EXPECT_EQ(InitRS232DataExchange(1), c.result);
        EXPECT_EQ(CommandButtonsDimmed(), c.dimmed);
        const auto calls = TakePopupCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].title, "Attention !!!");
        EXPECT_EQ(calls[0].text, c.message);
        EXPECT_EQ(sensor->requestCount(CMD_HARDWARE), 0);
        EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 0);
        EXPECT_EQ(StatusLine(), std::string(TextOf(szVersion)));
    }
}

// Checks both sides of the limit: 309 is refused with result 0 before any parameter is read, 310
// goes through the whole exchange without a popup.
TEST_F(SensorTest, FirmwareOlderThan310IsRefused)
{
    ASSERT_TRUE(StartSensor({"--firmware", "309"}));
    EXPECT_EQ(InitRS232DataExchange(1), 0);
    const auto calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Incompatible hardware detected!\nPlease use K-VEM-QA-Vovov software version 3.0x !");
    EXPECT_EQ(StatusLine(), "Please use K-VEM-QA-Vovov Version 3.0x !");
    EXPECT_EQ(ConnStatus(), "Please use K-VEM-QA-Vovov Version 3.0x !");
    EXPECT_EQ(CommandButtonsDimmed(), 1);
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 0);

    // The second sensor needs a new fixture state, or the counts and button states of the refused
    // one would carry over.
    TearDown();
    SetUp();
    ASSERT_TRUE(StartSensor({"--firmware", "310"}));
    EXPECT_EQ(InitRS232DataExchange(1), 1);
    EXPECT_TRUE(TakePopupCalls().empty());
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 2);
    EXPECT_EQ(softversion, 310);
}

// A line without any answer gives -1, unlike the 0 for a sensor that answered but was not
// accepted. The connection dialog opens with its accept button dimmed, so a silent port cannot be
// confirmed.
TEST_F(SensorTest, SilentSensorOpensTheConnectionDialog)
{
    ASSERT_TRUE(StartSensor({"--fault", "all:silent"}));
    EXPECT_EQ(InitRS232DataExchange(1), -1);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(ConnStatus(), "Timeout-RS-232...");
    EXPECT_EQ(PanelVisible(pConn), 1);
    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    int connect = 0;
    GetCtrlVal(pPA, PANEL_CONNECT, connect);
    EXPECT_EQ(connect, 1);
    EXPECT_EQ(CommandButtonsDimmed(), 1);
    EXPECT_EQ(softversion, 0);
}

TEST_F(SensorTest, EchoWithoutSyncWordIsAReadError)
{
    // The answer repeats the code of the request, req[3], so the start word 0x0055 in place of
    // 0x00AA is the only reason for the refusal. Measurement frames are not held to that start
    // word; the line check is.
    ASSERT_TRUE(StartScripted([](const std::vector<uint8_t>& req) {
        return std::vector<Chunk>{{Frame(0x0055, req[3], {}), 0}};
    }));
    EXPECT_EQ(InitRS232DataExchange(1), 0);
    EXPECT_EQ(StatusLine(), "read error - not sync byte 0xAA!");
    EXPECT_EQ(PanelVisible(pConn), 1);
    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(CommandButtonsDimmed(), 1);
    EXPECT_EQ(line->requests().size(), 1u); // no firmware request after a failed check
}

// The text fills its answer without an end mark. Of 72 bytes, 71 remain as characters and one is
// left for the closing zero; the identification still succeeds.
TEST_F(SensorTest, FirmwareTextWithoutZeroByteIsCutTo71Characters)
{
    ASSERT_TRUE(StartSensor({"--version-no-zero"}));
    EXPECT_EQ(InitRS232DataExchange(1), 1);
    EXPECT_EQ(TextOf(szVersion).size(), 71u);
    EXPECT_TRUE(TextOf(szVersion).starts_with("DRAV-"));
    EXPECT_EQ(StatusLine(), std::string(TextOf(szVersion)));
}

TEST_F(SensorTest, ShortFirmwareTextStopsTheIdentification)
{
    // Both button states are tried because one pass alone could not tell buttons left untouched
    // from buttons forced to that same state.
    for (uint16_t dimmed : {0, 1}) {
        SCOPED_TRACE(dimmed);
        TearDown();
        SetUp();
        ASSERT_TRUE(StartSensor({"--fault", "7:short"}));
        DimmButtons(dimmed); // the buttons keep this state
        EXPECT_EQ(InitRS232DataExchange(1), 0); // not a sensor the dialog may accept
        EXPECT_EQ(StatusLine(), "Error reading firmware-info!");
        EXPECT_EQ(CommandButtonsDimmed(), dimmed);
        EXPECT_EQ(sensor->requestCount(CMD_HARDWARE), 0);
    }
}

// A hand-made DRAV sensor whose hardware frame carries the wrong code word.
TEST_F(SensorTest, HardwareFrameWithWrongCodeWordIsAReadError)
{
    // The first code belongs to another command. The second has the right low byte and a wrong
    // high byte, so it is caught only if the whole 16-bit word is compared.
    for (uint16_t code : {uint16_t{CMD_RESET_MAXMIN}, uint16_t{0x0100 | CMD_HARDWARE}}) {
        SCOPED_TRACE(code);
        TearDown();
        SetUp();
        // Answers by the code byte of the request. Echo and firmware text are correct, so the
        // exchange reaches the hardware frame and can fail only there.
        ASSERT_TRUE(StartScripted([code](const std::vector<uint8_t>& req) {
            std::vector<uint8_t> answer;
            switch (req[3]) {
            case CMD_ECHO:
                answer = Frame(0x00AA, CMD_ECHO, {});
                break;
            case CMD_VERSION: {
                const std::string text = "DRAV-75 V3.33 scripted";
                answer.assign(text.begin(), text.end());
                // The firmware text travels as 72 plain bytes padded with zeros, without the start
                // and code words of a frame.
                answer.resize(72, 0);
                break;
            }
            case CMD_HARDWARE: // model class .. converter range
                // The values are recognisable when stored: 104 turns up in ccdtype, 6144 in
                // ccdvirtpixel and 1000 in hwtype, as checked below.
                answer = Frame(0x00AA, code, {104, 1024, 0, 101, 6144, 6144, 0, 0, 333, 1000, 1024});
                break;
            default:
                answer = Frame(0x00AA, req[3], {0});
            }
            return std::vector<Chunk>{{answer, 0}};
        }));
        for (int i = 0; i < 4; ++i)
            ReplaceTextBoxLine(pCalib, CALIB_MODEL, i, "kept");
        // Taken before the exchange, because the axis and the converter range must still hold
        // these values after the refused frame.
        const double lastX = xArray[255];
        const uint16_t adcFull = ADCMAX;

        EXPECT_EQ(InitRS232DataExchange(1), 0);
        EXPECT_EQ(StatusLine(), "Error reading HARDWARE-info!");
        EXPECT_EQ(ConnStatus(), "Error reading HARDWARE-info!");
        // The words were stored before the code word was judged; nothing was derived from them.
        EXPECT_EQ(ccdtype, 104);
        EXPECT_EQ(ccdvirtpixel, 6144);
        EXPECT_EQ(softversion, 333);
        EXPECT_EQ(hwtype, 1000);
        EXPECT_EQ(xArray[255], lastX);
        EXPECT_EQ(ADCMAX, adcFull);
        EXPECT_EQ(ModelLines().at(0), "kept");
        const auto requests = line->requests();
        // Echo, firmware text and hardware frame, in that order; a fourth request would mean the
        // exchange went on after the error.
        ASSERT_EQ(requests.size(), 3u); // no parameter read follows
        EXPECT_EQ(requests[2][3], CMD_HARDWARE);
    }
}

// The same model on both sides of the limit: with firmware 321 the three controls are dimmed, from
// 322 they are usable.
TEST_F(SensorTest, Drav75DiagnosticsControlsFollowTheFirmware)
{
    struct Case {
        int firmware;
        bool dimmed;
    };
    for (const Case& c : {Case{321, true}, Case{322, false}}) {
        SCOPED_TRACE(c.firmware);
        TearDown();
        SetUp();
        ASSERT_TRUE(StartSensor({"--firmware", std::to_string(c.firmware)}));
        const int controls[] = {DIAG_PTRIG_MODE, DIAG_CHECK_VLOW, DIAG_CHECK_EDGE};
        // Each control starts in the opposite state, so the expected one can only come from the
        // identification.
        for (int control : controls)
            SetCtrlAttribute(pDiag, control, Attr::Dimmed, c.dimmed ? 0 : 1);
        EXPECT_EQ(InitRS232DataExchange(1), 1);
        EXPECT_EQ(ccdtype, 103);
        EXPECT_EQ(hwtype, 20650);
        for (int control : controls)
            EXPECT_EQ(Dimmed(pDiag, control), c.dimmed) << control;
    }
}

} // namespace
