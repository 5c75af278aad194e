// Frame layouts, the parameter halves, the streamed values and the identification tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/com232.h"
#include "params/parameter.h"

namespace {

// Copies only the first FRAME_LEN bytes, so a write beyond the frame does not show here;
// RequestLayout checks byte 36 in szWriteBuf itself.
std::vector<uint8_t> Sent() { return {szWriteBuf.begin(), szWriteBuf.begin() + FRAME_LEN}; }

// Puts a received frame at the start of szReadBuf: two header words, then data words.
void Receive(uint16_t start, uint16_t code, const std::vector<uint16_t>& words)
{
    // Without the clearing, words a test leaves out would hold bytes of an earlier frame instead
    // of zero.
    szReadBuf.fill(0);
    std::vector<uint16_t> all = {start, code};
    all.insert(all.end(), words.begin(), words.end());
    // Words that do not fit whole into FRAME_LEN are dropped without notice, so a list that is too
    // long cannot write past the frame.
    for (size_t i = 0; i < all.size() && 2 * i + 1 < FRAME_LEN; ++i) {
        szReadBuf[2 * i] = static_cast<uint8_t>(all[i] >> 8);
        szReadBuf[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xFF);
    }
}

// Consecutive values make a shift by one word visible: Counting(100, 16) gives 100 to 115, and a
// decoder that starts one word later yields 101 first.
std::vector<uint16_t> Counting(uint16_t first, int n)
{
    std::vector<uint16_t> w;
    for (int i = 0; i < n; ++i)
        w.push_back(static_cast<uint16_t>(first + i));
    return w;
}

// The link functions work on global buffers and the global parameter set, so each test restores
// them first; otherwise results would depend on test order. Receive clears szReadBuf itself.
class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetParameterDefaults(parameter);
        InitLinkVars();
        pp.fill(0);
        szWriteBuf.fill(0);
    }
};

TEST_F(Frames, RequestLayout)
{
    FillTxBuf(5, 0, pp);
    std::vector<uint8_t> expected = {0x00, 0x55, 0x00, 0x05, 0x00, 0x00};
    expected.resize(FRAME_LEN, 0);
    EXPECT_EQ(Sent(), expected);

    // Each word gets two different bytes, i + 1 and 2 * (i + 1), so swapped bytes or a wrong index
    // show up. pp[14] is 0x0F1E and lands at bytes 34 and 35, since pp[0] starts at byte 6.
    for (int i = 0; i < 16; ++i)
        pp[i] = static_cast<uint16_t>(0x0102 * (i + 1));
    // Marker just behind the last data word; sending pp[15] as well would overwrite it with 0x10.
    szWriteBuf[36] = 0xEE;
    FillTxBuf(0xBEEF, 0x1234, pp);
    EXPECT_EQ(Sent()[2], 0xBE);
    EXPECT_EQ(Sent()[3], 0xEF);
    EXPECT_EQ(Sent()[4], 0x12);
    EXPECT_EQ(Sent()[5], 0x34);
    EXPECT_EQ(Sent()[6], 0x01);  // pp[0] high byte first
    EXPECT_EQ(Sent()[7], 0x02);
    EXPECT_EQ(Sent()[34], 0x0F); // pp[14]; pp[15] is never sent
    EXPECT_EQ(Sent()[35], 0x1E);
    EXPECT_EQ(szWriteBuf[36], 0xEE);
}

TEST_F(Frames, DecodeByCodeWord)
{
    struct Case {
        uint16_t code;
        int result;
        bool sixteen;   // data from byte 4, all 16 entries
        bool untouched; // pp unchanged
    };
    // The code word picks the layout. 8, 18 and 19 carry 16 data words directly after it, and 19
    // is reported as 18. The codes 1, 2 and 0x7FFF report 1 and have an argument word first. 0 and
    // the values with the top bit set report 8 but store nothing, so a result of 8 alone does not
    // prove that pp holds new data.
    const Case cases[] = {
        {2, 1, false, false},      {1, 1, false, false},      {0x7FFF, 1, false, false},
        {8, 8, true, false},       {18, 18, true, false},     {19, 18, true, false},
        {0, 8, false, true},       {0x8000, 8, false, true},  {0xFFFF, 8, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The filler lies outside 100 to 115, so an entry the decoder skipped can be told from one
        // it wrote.
        pp.fill(0xAAAA);
        Receive(0x00AA, c.code, Counting(100, 16));
        EXPECT_EQ(GetRxBuf36(), c.result);
        if (c.untouched) {
            for (uint16_t w : pp)
                EXPECT_EQ(w, 0xAAAA);
        } else if (c.sixteen) {
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(pp[i], 100 + i);
        } else {
            for (int i = 0; i < 15; ++i)
                EXPECT_EQ(pp[i], 101 + i); // the argument word is skipped
            EXPECT_EQ(pp[15], 0xAAAA);
        }
    }
}

TEST_F(Frames, HalvesToPP)
{
    parameter.umSlope = 1024;
    parameter.umOffset = 32767;
    parameter.videoThdFix = 11;
    parameter.para11 = 22;
    CopyVarsToPP(1);
    EXPECT_EQ(pp[0], 11);
    EXPECT_EQ(pp[10], 22);
    // 32-bit values take two entries, low word first: 1024 becomes 1024 and 0. pp[11] is sent at
    // byte 6 + 2 * 11 = 28, where the tail below begins.
    EXPECT_EQ(pp[11], 1024);
    EXPECT_EQ(pp[12], 0);
    EXPECT_EQ(pp[13], 32767);
    EXPECT_EQ(pp[14], 0);
    FillTxBuf(1, 1, pp);
    const std::vector<uint8_t> tail(szWriteBuf.begin() + 28, szWriteBuf.begin() + 36);
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x00, 0x00}));

    // Any half but 0 is PARA1; a negative 32-bit value splits into its two's complement.
    parameter.umOffset = -2;
    pp.fill(0);
    // A half fills 15 entries; the sixteenth must survive the copy.
    pp[15] = 77;
    CopyVarsToPP(7);
    EXPECT_EQ(pp[0], 11);
    EXPECT_EQ(pp[13], 0xFFFE);
    EXPECT_EQ(pp[14], 0xFFFF);
    EXPECT_EQ(pp[15], 77);

    parameter.power = 321;
    parameter.videoThdMode = 1;
    CopyVarsToPP(0);
    EXPECT_EQ(pp[0], 321);
    EXPECT_EQ(pp[14], 1);
}

TEST_F(Frames, AnswerChangesExactlyItsHalf)
{
    const ParameterSet before = parameter;
    Receive(0x00AA, 2, Counting(1000, 16));
    ASSERT_EQ(GetRxBuf36(), 1);
    pp[15] = 4242;
    CopyPPtoVars(0);
    int i = 0;
    // The running index ties the order of ParaHalf(0) to the order in pp. The argument word 1000
    // is skipped, so the first field gets 1001.
    for (const ParaField& f : ParaHalf(0))
        EXPECT_EQ(parameter.*f.u16, 1001 + i++) << f.key;
    // Half 1 mixes widths: a null u16 member pointer marks a 32-bit field, so it is tested before
    // either pointer is used.
    for (const ParaField& f : ParaHalf(1)) {
        if (f.u16)
            EXPECT_EQ(parameter.*f.u16, before.*f.u16) << f.key;
        else
            EXPECT_EQ(parameter.*f.i32, before.*f.i32) << f.key;
    }
    EXPECT_EQ(parameter.startWord, before.startWord);
    EXPECT_EQ(parameter.command, before.command);

    // Half 0 has changed by now, so the second copy needs its own snapshot to compare against.
    const ParameterSet afterHalf0 = parameter;
    for (int k = 0; k < 15; ++k)
        pp[k] = static_cast<uint16_t>(200 + k);
    pp[11] = 0x5678; pp[12] = 0x1234; // um-Slope 0x12345678
    pp[13] = 0xFFFF; pp[14] = 0xFFFF; // um-Offset -1
    CopyPPtoVars(1);
    EXPECT_EQ(parameter.videoThdFix, 200);
    EXPECT_EQ(parameter.para11, 210);
    EXPECT_EQ(parameter.umSlope, 0x12345678);
    EXPECT_EQ(parameter.umOffset, -1);
    for (const ParaField& f : ParaHalf(0))
        EXPECT_EQ(parameter.*f.u16, afterHalf0.*f.u16) << f.key;
}

TEST_F(Frames, MeasurementFrameToStreamedValues)
{
    parameter.teachValue = 1;
    Receive(0x00AA, 8, {301, 500, 400, 0x86A0, 0x0001, 777, 0x1234, 2, 10, 20, 55, 900, 100, 3, 1000, 66});
    ASSERT_EQ(GetRxBuf36(), 8);
    CopyPPtoRAW36();
    EXPECT_EQ(Ledge, 301);
    EXPECT_EQ(Redge, 500);
    EXPECT_EQ(Mvalue, 400);
    EXPECT_EQ(umValue, 100000u); // word 3 + 65536 x word 4
    EXPECT_EQ(parameter.teachValue, 777);
    EXPECT_EQ(diagstate, 0x1234);
    EXPECT_EQ(edcnt, 2);
    EXPECT_EQ(mvstart, 10);
    EXPECT_EQ(mvend, 20);
    EXPECT_EQ(anaPTrig, 55);
    EXPECT_EQ(anaMax, 900);
    EXPECT_EQ(anaMin, 100);
    EXPECT_EQ(instate, 3);
    EXPECT_EQ(videoMax, 1000);
    EXPECT_EQ(dynthd, 66);
}

TEST_F(Frames, StepTable)
{
    struct Case {
        uint16_t virt;
        uint16_t virtAfter;
        double last; // xArray[255]
    };
    // The table has 255 steps between its first and last entry, so 1020 means an average of 4 per
    // entry for 1024. Unlisted widths such as 3000, 0 and 65535 fall back to 1024.
    const Case cases[] = {
        {256, 256, 255},     {1024, 1024, 1020},  {1180, 1180, 1275}, {2360, 2360, 2550},
        {4096, 4096, 4080},  {4720, 4720, 4590},  {5120, 5120, 4590}, {6144, 6144, 6120},
        {16384, 16384, 8160}, {3000, 1024, 1020}, {0, 1024, 1020},    {65535, 1024, 1020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.virt);
        // ccdvirtpixel is both input and output: ApplyStepTable replaces a width it does not know,
        // so each case must set it again.
        ccdvirtpixel = c.virt;
        ApplyStepTable();
        EXPECT_EQ(ccdvirtpixel, c.virtAfter);
        EXPECT_EQ(xArray[0], 0.0);
        EXPECT_EQ(xArray[255], c.last);
    }
}

TEST_F(Frames, ModelTable)
{
    struct Case {
        uint16_t type, hw;
        const char* line0; // nullptr: no row, or a row that keeps the text box
        uint16_t hwClass;  // 0: no row
        Dim selector;
        bool diagnostics;
    };
    // Three outcomes are told apart: no row at all (101/500), a row with its own text, and a row
    // whose null first line leaves the text box alone (104/999). 103/750 and 103/20650 share their
    // text and differ in diagnostics.
    const Case cases[] = {
        {101, 20160, "-------- K-VEM-QA-16-CL --------", 3, Dim::Keep, false},
        {101, 160, "-------- K-VEM-QA-(F)-16 --------", 1, Dim::Keep, false},
        {102, 500, "-------- K-VEM-QA-50 --------", 1, Dim::Off, false},
        {103, 750, "--------  D R A V - 7 5   --------", 1, Dim::On, false},
        {103, 20650, "--------  D R A V - 7 5   --------", 1, Dim::On, true},
        {104, 1000, "-------- K-VEM-QA-100 --------", 1, Dim::Off, false},
        {104, 999, nullptr, 1, Dim::Keep, false},
        {101, 500, nullptr, 0, Dim::Keep, false},
        {103, 160, nullptr, 0, Dim::Keep, false},
        {105, 1000, nullptr, 0, Dim::Keep, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.hw));
        const ModelRow* row = FindModelRow(c.type, c.hw);
        if (c.hwClass == 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->hwClass, c.hwClass);
        EXPECT_EQ(row->thdSelector, c.selector);
        EXPECT_EQ(row->diagnostics, c.diagnostics);
        if (c.line0)
            EXPECT_STREQ(row->lines[0], c.line0);
        else
            EXPECT_EQ(row->lines[0], nullptr);
    }
    EXPECT_STREQ(FindModelRow(101, 160)->lines[1], "1024 subpixel - pixel-pitch = 15.875\xC2\xB5m");
    // The texts are compared byte for byte: this row has no blank before the two UTF-8 bytes of
    // the micro sign, the 102 row has one.
    EXPECT_STREQ(FindModelRow(103, 750)->lines[3], "resolution    = +/- 16\xC2\xB5m");
    EXPECT_STREQ(FindModelRow(102, 500)->lines[3], "resolution    = +/- 16 \xC2\xB5m");
    EXPECT_TRUE(IsKnownModelClass(101));
    EXPECT_TRUE(IsKnownModelClass(104));
    EXPECT_FALSE(IsKnownModelClass(100));
    EXPECT_FALSE(IsKnownModelClass(105));
}

TEST(BaudRates, IndexTableAndErrorTexts)
{
    const long rates[] = {9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(BaudRateOfIndex(i), rates[i]);
    // An index outside the table, on either side, falls back to 19200.
    EXPECT_EQ(BaudRateOfIndex(9), 19200);
    EXPECT_EQ(BaudRateOfIndex(-1), 19200);
    EXPECT_STREQ(ComErrorString(-2), "Invalid port number");
    EXPECT_STREQ(ComErrorString(-4), "Unknown I/0 error");
    EXPECT_STREQ(ComErrorString(-99), "Timeout");
    EXPECT_STREQ(ComErrorString(-5), "RS-232 error!");
}

} // namespace
