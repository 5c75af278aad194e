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

#include "app/main.h"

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
constexpr double TIMEOUT = 1.5;
constexpr int eventMask = 0x8000;
extern uint16_t rs232port;      // COM number in use
extern uint16_t rs232baudrate;  // baud-rate index in use
extern int rx_flag;             // 0 nothing, 1 answer, 8 measurement, 18 stream frame
extern int graph_flag;
extern int src_flag;            // table selector of the 64-word block read

// ---- streamed values ---------------------------------------------------------------------
extern uint16_t Ledge, Redge, Mvalue, diagstate, edcnt, mvstart, mvend, anaPTrig, anaMax,
    anaMin, instate, videoMax, dynthd;
extern uint32_t umValue;

// ---- identification (SensorInfo) --------------------------------------------------------------
extern Text72 szVersion;
extern uint16_t softversion, ccdtype, ccdmaxpixel, ccdresolution, pcbtype, ccdvirtpixel,
    ccdsubpixel, ccdpixB, ccdpixE, hwtype, adcmax, HWTYPE, ADCMAX, pixB, pixE;
extern std::array<double, 256> xArray;

// Sets the identification and receive state to the start values.
void InitLinkVars();
