// Serial link to the sensor: frames and buffers, command codes, port set-up, receive path,
// line check, identification and block reads.
//
// Principles of operation
//   Every request is 36 bytes built in szWriteBuf; answers are 36-byte frames decoded into
//   pp by GetRxBuf36 (result in rx_flag), or raw blocks (72-byte firmware text, 128-byte
//   table blocks) read in polled mode with the receive handler removed. Words are
//   big-endian; 32-bit values travel low word first. One thread: the receive handler runs
//   inside the waits' event processing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/linkui.h"

// ---- command codes -----------------------------------------------------------------------
enum : uint16_t {
    CMD_SEND_RAM = 1,
    CMD_GET_RAM = 2,
    CMD_SEND_EEPROM = 3,
    CMD_GET_EEPROM = 4,
    CMD_ECHO = 5,
    CMD_TEACH = 6,
    CMD_VERSION = 7,
    CMD_GETRAW = 8,
    CMD_READ64 = 9,
    CMD_HARDWARE = 10,
    CMD_RESET_MAXMIN = 11,
    CMD_SAVE_AUTOTHD = 13,
    CMD_XFLASH_CLEAR = 101,
    CMD_XFLASH_WRITE = 102,
    CMD_BAUDRATE = 190,
};

// ---- buffers ------------------------------------------------------------------------------
constexpr int FRAME_LEN = 36;
constexpr int BUF_LEN = 4096;
extern std::array<uint8_t, BUF_LEN> szWriteBuf;
extern std::array<uint8_t, BUF_LEN> szReadBuf;
extern std::array<uint16_t, 16> pp;

// ---- port and receive state -----------------------------------------------------------------
inline double TIMEOUT = 1.5; // the longest wait for an answer; a command-line tool may change it
constexpr int eventMask = 0x8000;
extern uint16_t rs232port;      // COM number in use
extern uint16_t rs232baudrate;  // baud-rate index in use
extern int rx_flag;             // 0 nothing, 1 answer, 8 measurement, 18 stream frame
// What the last frame the receive handler read was (1, 8 or 18), judged when it came in.
// Senders do not clear it and raw block reads leave it alone.
extern int rx_frame;
// The code word of the last frame the receive handler decoded, and whether that frame was a
// measurement proper (code word 8; the start word is the sensor's own and not looked at). A
// frame with code word 0 or below also gives rx_flag 8 but carries no data: only a
// measurement proper is a row to print or record, a message to publish or a live mark.
extern int16_t rx_code;
extern bool rx_measurement;
// Whole frames the receive handler has decoded since the start (wraps): a stream's count of
// frames beside its count of measurements gives the frames of the wrong kind.
extern uint32_t rx_frames;
extern int graph_flag;
extern int src_flag;            // table selector of the 64-word block read
extern int stop_flag; // 1 no stream running or stop requested, 0 RUN loop active, -1 time-out

// ---- streamed values ---------------------------------------------------------------------
extern uint16_t Ledge, Redge, Mvalue, diagstate, edcnt, mvstart, mvend, anaPTrig, anaMax,
    anaMin, instate, videoMax, dynthd;
extern uint32_t umValue;

// ---- identification (SensorInfo) --------------------------------------------------------------
extern Text72 szVersion;
extern uint16_t softversion, ccdtype, ccdmaxpixel, ccdresolution, pcbtype, ccdvirtpixel,
    ccdsubpixel, ccdpixB, ccdpixE, hwtype, adcmax, HWTYPE, ADCMAX, pixB, pixE;
extern std::array<double, 256> xArray;

// Video buffers: 256 samples, sample i at x position xArray[i].
extern std::array<uint16_t, 256> adcbuf, thdArray, thdArrayDYN, thdArrayEE, thdArrayVLIMIT;

// Sets the identification and receive state to the start values.
void InitLinkVars();

// ---- frames (byte buffers only; nothing here touches the port) ----------------------------------
// Builds the 36-byte request in szWriteBuf: 00 55, command, argument, words[0..14], big-endian.
void FillTxBuf(uint16_t command, uint16_t argument, const std::array<uint16_t, 16>& words);
// The X-FLASH write request in szWriteBuf: 00 55, command 102, offset, page, eight table
// words. Bytes 24 to 35 keep what the previous request left.
void FillXflashWrite(uint16_t offset, uint16_t page, std::span<const uint16_t, 8> words);
// Decodes the frame at the start of szReadBuf into pp by its code word; returns 1, 8 or 18.
int GetRxBuf36();
// One half of the parameter set (0 PARA0, any other PARA1) into pp[0..14] and back.
void CopyVarsToPP(int half);
void CopyPPtoVars(int half);
// pp[0..15] of a measurement frame into the streamed values (and the Teach-Value field).
void CopyPPtoRAW36();

// Step between video samples for a pixel count; 0 when the count is not in the step table.
int VideoStep(uint16_t virtPixel);
// Fills xArray from ccdvirtpixel; a count outside the step table becomes 1024 with step 4.
void ApplyStepTable();
// Hardware class (HWTYPE), pixel range and full scale (ADCMAX) from the model table for the
// identified ccdtype and hwtype; the row found, if any.
const ModelRow* ApplyModelTable();

// Model table of the calibration panel's text box, looked up by ccdtype and hwtype.
enum class Dim : int8_t { Keep = -1, Off = 0, On = 1 };
constexpr uint16_t kAnyHw = 0;
struct ModelRow {
    uint16_t ccdtype;
    uint16_t hwtype;                       // kAnyHw matches every variant
    std::array<const char*, 4> lines;      // nullptr: the text box keeps its lines
    Dim thdSelector;                       // threshold-block selector of pPara2
    bool diagnostics;                      // diagnostics group follows the firmware
    uint16_t hwClass;                      // HWTYPE
};
// The row for a model, or nullptr when a known class has no row for this variant or the
// class is unknown (IsKnownModelClass tells the two apart).
const ModelRow* FindModelRow(uint16_t type, uint16_t hw);
bool IsKnownModelClass(uint16_t type);

// ---- port and receive path -----------------------------------------------------------------------
// Opens the port at the indexed baud rate (19200 for an index outside 0..4), enters frame
// mode and reports in szStatus and both status fields. Returns the open result.
int InitRS232(int port, int baudIndex);
// Opens `port` on `device` (empty: the port's own device) at the indexed baud rate with the
// fixed settings, sets the time-out and enters frame mode; no report. The open result.
int OpenLinePort(int port, int baudIndex, std::string_view device);
long BaudRateOfIndex(int index);
// The status text for a negative port-opening result.
const char* ComErrorString(int code);
// The same text followed by why the port could not be opened, where the system told:
// "Cannot open port: /dev/ttyUSB0 is in use by another program (pid 4711, ...)".
std::string ComOpenFailureText(int port, int code);
// Frame-mode receive handler: reads one 36-byte frame, decodes it, drops the rest.
void RX_Receive_Function(int port, int events, void* callbackData);
void SetFrameMode();
void SetPolledMode();
// Writes the 36 request bytes of szWriteBuf; returns the number written.
int WriteFrame();
// Builds FillTxBuf(command, argument, pp), sets the command and argument slots of the
// parameter set, and writes the request. Returns the number written.
int SendRequest(uint16_t command, uint16_t argument);
// The one wait of every exchange: processes events until rx_flag holds `awaited` (kAnyResult:
// anything but 0) or more than TIMEOUT has passed since `start`. True when it arrived.
constexpr int kAnyResult = -1;
bool AwaitRx(int awaited, double start);
// Clears rx_flag, waits for any result; 0 and "Timeout-RS-232..." in szStatus on time-out.
int WaitRxFull();
// Polled mode: waits for `expected` bytes or the time-out, then reads all that are waiting
// (at most the buffer) into szReadBuf. Returns the number read.
int ReadRawBlock(int expected);

// ---- line check, identification, block reads ------------------------------------------------------
// Firmware families by the beginning of the firmware text. Only the first row is served;
// the others are told which program to use.
struct Family {
    std::string_view prefix;
    uint16_t dim;        // command buttons
    const char* message; // message box, or nullptr
    int result;          // reported to the caller; kServed: identification goes on
};
constexpr int kServed = 2;
// The row whose prefix begins the text; an unknown text gets a refusing row without message.
const Family& FamilyOf(std::string_view text);
int CheckComLine(int port);
int GetVERSIONInfo();
int GetHARDWAREInfo();
// Requests the hardware frame and stores its words into SensorInfo, nothing more (no axes,
// no model table). 1 when the answer frame came with code word 10, else 0.
int ReadHardwareFrame();
// Whether a firmware text belongs to the family this program serves.
bool IsServedFirmware(std::string_view text);
// Asks for one measurement frame and waits for it (8: came; 0: time-out, stop_flag set).
// `whileOnLine`, when given, runs once the request is on the line and before the wait, so
// work that needs no answer costs the line nothing.
int PushGETRAW(void (*whileOnLine)() = nullptr);
int ReadData64(uint16_t offset, uint16_t selector);
// The four 64-word blocks of table `selector` in polled mode (receive handler removed),
// stopping at the first that fails; frame mode again afterwards. True when all four came.
bool ReadTableBlocks(uint16_t selector);
