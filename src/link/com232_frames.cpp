// Frame layouts, the mapping between frames and the parameter set, and the model tables.
#include <algorithm>

#include "link/com232.h"
#include "params/parameter.h"

namespace {

// High byte first: 0x12 followed by 0x34 gives 0x1234.
uint16_t WordAt(size_t offset)
{
    return static_cast<uint16_t>(szReadBuf[offset] << 8 | szReadBuf[offset + 1]);
}

void PutWord(size_t offset, uint16_t w)
{
    szWriteBuf[offset] = static_cast<uint8_t>(w >> 8);
    szWriteBuf[offset + 1] = static_cast<uint8_t>(w & 0xFF);
}

// Copies `count` received words starting at byte `offset` into pp.
void WordsToPP(size_t offset, int count)
{
    for (int i = 0; i < count; ++i)
        pp[i] = WordAt(offset + 2 * i);
}

// Half 1 ends with the two 32-bit fields, each split into two pp words, low word first.
constexpr size_t kHalfWords = 15;

} // namespace

// Six header bytes and 15 words of two bytes fill the 36-byte request exactly, so words[15] is not
// sent.
void FillTxBuf(uint16_t command, uint16_t argument, const std::array<uint16_t, 16>& words)
{
    szWriteBuf[0] = 0x00;
    szWriteBuf[1] = 0x55;
    PutWord(2, command);
    PutWord(4, argument);
    for (size_t i = 0; i < kHalfWords; ++i)
        PutWord(6 + 2 * i, words[i]);
}

// The offset takes the place of the argument and the page that of the first data word, which moves
// the eight table words to bytes 8 to 23.
void FillXflashWrite(uint16_t offset, uint16_t page, std::span<const uint16_t, 8> words)
{
    szWriteBuf[0] = 0x00;
    szWriteBuf[1] = 0x55;
    PutWord(2, CMD_XFLASH_WRITE);
    PutWord(4, offset);
    PutWord(6, page);
    for (size_t i = 0; i < words.size(); ++i)
        PutWord(8 + 2 * i, words[i]);
}

int GetRxBuf36()
{
    // Signed on purpose for the test below: a code word of 0x8000 or more turns negative and
    // counts as a frame without data.
    const auto code = static_cast<int16_t>(WordAt(2));
    if (code == 18 || code == 19) {
        // Sixteen words from byte 4 reach the end of the frame (4 + 32 = 36). Code 19 is reported
        // as 18 too.
        WordsToPP(4, 16);
        return 18;
    }
    if (code == 8) {
        WordsToPP(4, 16);
        return 8;
    }
    if (code <= 0)
        return 8; // no data: a measurement loop redraws the previous values
    // An answer's data starts one word later than a measurement's, so only 15 words fit and pp[15]
    // keeps its old value.
    WordsToPP(6, 15);
    return 1;
}

// Walks the fields in ParaHalf order, the same order CopyPPtoVars uses, so a half survives the
// round trip. A 16-bit field takes one word and a 32-bit field two: 70000 becomes 4464, then 1.
void CopyVarsToPP(int half)
{
    size_t i = 0;
    for (const ParaField& f : ParaHalf(half)) {
        if (f.u16) {
            pp[i++] = parameter.*f.u16;
        } else {
            // Going through unsigned keeps the bit pattern of negative values: -1 is sent as two
            // words of 0xFFFF.
            const auto v = static_cast<uint32_t>(parameter.*f.i32);
            pp[i++] = static_cast<uint16_t>(v & 0xFFFF);
            pp[i++] = static_cast<uint16_t>(v >> 16);
        }
    }
}

void CopyPPtoVars(int half)
{
    size_t i = 0;
    for (const ParaField& f : ParaHalf(half)) {
        if (f.u16) {
            parameter.*f.u16 = pp[i++];
        } else {
            // Joins the halves again: 4464 and 1 give 1 * 65536 + 4464 = 70000.
            const uint32_t v = pp[i] | static_cast<uint32_t>(pp[i + 1]) << 16;
            parameter.*f.i32 = static_cast<int32_t>(v);
            i += 2;
        }
    }
}

// Expects the 16-word layout that GetRxBuf36 leaves for codes 8, 18 and 19. Requests are built
// from pp as well, so call this before pp is refilled for the next one.
void CopyPPtoRAW36()
{
    Ledge = pp[0];
    Redge = pp[1];
    Mvalue = pp[2];
    umValue = pp[3] | static_cast<uint32_t>(pp[4]) << 16;
    parameter.teachValue = pp[5];
    diagstate = pp[6];
    edcnt = pp[7];
    mvstart = pp[8];
    mvend = pp[9];
    anaPTrig = pp[10];
    anaMax = pp[11];
    anaMin = pp[12];
    instate = pp[13];
    videoMax = pp[14];
    dynthd = pp[15];
}

// ---- step table ----------------------------------------------------------------------------------

namespace {

// The step is the pixel distance between neighbouring samples: 4096 pixels over 256 samples give
// 16. With 5120 pixels the step is 18, so the last sample sits at 255 * 18 = 4590.
struct StepRow {
    uint16_t virtPixel;
    int step;
};
// The video always has 256 samples; larger lines are not always spread to the full width.
constexpr StepRow kStepTable[] = {
    {256, 1},   {512, 2},   {768, 3},   {1024, 4},  {1180, 5},  {1280, 5},
    {1536, 6},  {2048, 8},  {2360, 10}, {2560, 10}, {3072, 12}, {4096, 16},
    {4608, 18}, {4720, 18}, {5120, 18}, {6144, 24}, {8192, 32}, {16384, 32},
};

} // namespace

// Matches exact counts only; 1000 gives 0 rather than the step of its neighbour 1024.
int VideoStep(uint16_t virtPixel)
{
    for (const StepRow& r : kStepTable)
        if (r.virtPixel == virtPixel)
            return r.step;
    return 0;
}

// May change ccdvirtpixel, so it has to run before ApplyModelTable copies that count into pixE.
void ApplyStepTable()
{
    int step = VideoStep(ccdvirtpixel);
    if (step == 0) {
        step = 4;
        ccdvirtpixel = 1024;
    }
    for (int i = 0; i < 256; ++i)
        xArray[i] = static_cast<double>(i * step);
}

// ---- model table ---------------------------------------------------------------------------------

namespace {

constexpr const char* kPitch1024 = "1024 subpixel - pixel-pitch = 15.875\u00b5m";
constexpr const char* kRes16 = "resolution    = +/- 16 \u00b5m";
constexpr const char* kRes16Tight = "resolution    = +/- 16\u00b5m";
constexpr const char* kDrav75 = "--------  D R A V - 7 5   --------";

// The first matching row wins, so the kAnyHw row of a class must stay below its specific rows.
constexpr ModelRow kModelTable[] = {
    {101, 20160, {"-------- K-VEM-QA-16-CL --------", kPitch1024, "working range = 16.2 mm", kRes16},
     Dim::Keep, false, 3},
    {101, 160, {"-------- K-VEM-QA-(F)-16 --------", kPitch1024, "working range = 16.2 mm", kRes16},
     Dim::Keep, false, 1},
    {102, 500,
     {"-------- K-VEM-QA-50 --------", "3072 subpixel - pixel-pitch = 15.875\u00b5m",
      "working range = 48.8 mm", kRes16},
     Dim::Off, false, 1},
    {103, 750,
     {kDrav75, "4608 subpixel - pixel-pitch = 15.875\u00b5m", "working range = 73.2 mm", kRes16Tight},
     Dim::On, false, 1},
    {103, 20650,
     {kDrav75, "4096 subpixel - pixel-pitch = 15.875\u00b5m", "working range = 65.0 mm", kRes16Tight},
     Dim::On, true, 1},
    {104, 1000,
     {"-------- K-VEM-QA-100 --------", "6144 subpixel - pixel-pitch = 15.875\u00b5m",
      "working range = 97.5 mm", kRes16},
     Dim::Off, false, 1},
    {104, kAnyHw, {nullptr, nullptr, nullptr, nullptr}, Dim::Keep, false, 1},
};

} // namespace

// Class 104 with variant 800 ends at the kAnyHw row, while class 103 with variant 800 has no such
// row and gives nullptr.
const ModelRow* FindModelRow(uint16_t type, uint16_t hw)
{
    const auto it = std::find_if(std::begin(kModelTable), std::end(kModelTable), [&](const ModelRow& r) {
        return r.ccdtype == type && (r.hwtype == hw || r.hwtype == kAnyHw);
    });
    return it == std::end(kModelTable) ? nullptr : &*it;
}

// The range mirrors the classes in kModelTable; a class added there outside 101 to 104 needs a
// change here too.
bool IsKnownModelClass(uint16_t type) { return type >= 101 && type <= 104; }
