// Resource and control numbers of the panel resource file DRAV-Vovov-V322.uir.
// The numbers are fixed; the file gives each control its kind, place and look.
#pragma once

constexpr const char* UIR_FILE = "DRAV-Vovov-V322.uir";

// ---- resource numbers ---------------------------------------------------------------
constexpr int CALIB = 1;  // calibration
constexpr int CONN = 2;   // connection dialog
constexpr int DIAG = 3;   // sensor diagnostics
constexpr int PANEL = 4;  // main panel
constexpr int PARA1 = 5;  // general parameters I
constexpr int PARA2 = 6;  // general parameters II
constexpr int ANALYSIS = 7; // analysis: history, cursors, statistics, replay (own window)
constexpr int SETHISTORY = 8; // parameter history: the kept sets, their differences (own window)

// ---- main panel (4) ---------------------------------------------------------------------
constexpr int PANEL_STOP = 3;          // command button
constexpr int PANEL_RUN = 4;           // command button
constexpr int PANEL_VIDEO = 5;         // command button
constexpr int PANEL_SEND = 6;          // command button
constexpr int PANEL_GET = 7;           // command button
constexpr int PANEL_RAM = 8;           // radio button
constexpr int PANEL_EEPROM = 9;        // radio button
constexpr int PANEL_FILE = 10;         // radio button
constexpr int PANEL_TOGG_PARA1 = 11;   // toggle button
constexpr int PANEL_TOGG_DIAG = 12;    // toggle button (the diagnostics toggle)
constexpr int PANEL_TOGG_PARA2 = 13;   // toggle button
constexpr int PANEL_TOGG_CALIB = 14;   // toggle button
constexpr int PANEL_EBEG = 15;         // numeric, u16
constexpr int PANEL_EEND = 16;         // numeric, u16
constexpr int PANEL_ANAVALUE = 18;     // numeric display
constexpr int PANEL_ANAMAX = 19;       // numeric display
constexpr int PANEL_COMPORT = 20;      // numeric display
constexpr int PANEL_ANAMIN = 21;       // numeric display
constexpr int PANEL_RESET = 22;        // command button
constexpr int PANEL_ANAFRAME = 25;     // decoration framing the analog-output group
constexpr int PANEL_MM = 27;           // numeric display, double
constexpr int PANEL_PIXEL = 28;        // numeric display
constexpr int PANEL_TOLUP_MM = 29;     // numeric display, double
constexpr int PANEL_TOLLO_MM = 30;     // numeric display, double
constexpr int PANEL_LEDGE = 31;        // numeric display
constexpr int PANEL_REDGE = 32;        // numeric display
constexpr int PANEL_HEADER = 33;       // decoration
constexpr int PANEL_STATUS = 34;       // string (status line)
constexpr int PANEL_SPAREGRAPH = 35;   // graph
constexpr int PANEL_VIDEOGRAPH = 36;   // graph
constexpr int PANEL_BARGRAPH = 37;     // graph
constexpr int PANEL_LOGO = 38;         // picture
constexpr int PANEL_ROLLGRAPH = 39;    // strip chart
constexpr int PANEL_HELP1 = 41;        // text box
constexpr int PANEL_HELP2 = 42;        // text box
constexpr int PANEL_RAW = 43;          // toggle button
constexpr int PANEL_ZOOM = 44;         // toggle button
constexpr int PANEL_CONNECT = 45;      // toggle button
constexpr int PANEL_DIAGLED = 46;      // LED
constexpr int PANEL_PTRIGLED = 47;     // LED
constexpr int PANEL_INLED = 48;        // LED
constexpr int PANEL_LINE = 49;         // string: device and baud rate in use

// ---- general parameters I (5) --------------------------------------------------------------
constexpr int PARA1_EVALMODE = 4;      // ring 0..4
constexpr int PARA1_TOLLO = 5;         // numeric, u16
constexpr int PARA1_TRIGMODE = 6;      // ring 0..4
constexpr int PARA1_POLARITY = 7;      // ring 0..1
constexpr int PARA1_ZOOMMODE = 8;      // ring
constexpr int PARA1_AVERAGE = 9;       // ring 1..256
constexpr int PARA1_ANAMODE = 10;      // ring 0..7
constexpr int PARA1_TOLUP = 11;        // numeric, u16

// ---- general parameters II (6) -------------------------------------------------------------
constexpr int PARA2_POWER = 2;         // slider 0..1000
constexpr int PARA2_VTHD = 3;          // slider, video threshold
constexpr int PARA2_VTHDMODE = 4;      // ring 0 FIXED, 1 AUTO
constexpr int PARA2_SAVETHD = 5;       // command button
constexpr int PARA2_FILTER = 6;        // ring, filter order
constexpr int PARA2_FREE = 7;          // ring without a field
constexpr int PARA2_TEACHVALUE = 8;    // numeric, u16
constexpr int PARA2_THDSELECT = 9;     // ring, threshold-block selector
constexpr int PARA2_TEACH = 10;        // command button

// ---- diagnostics (3) ----------------------------------------------------------------------
constexpr int DIAG_PTRIG_AUTOTHD = 3;  // numeric display
constexpr int DIAG_PTRIG_THD = 4;      // numeric, u16
constexpr int DIAG_VLOWLIMIT = 5;      // slider
constexpr int DIAG_PTRIG_MODE = 6;     // ring 0 OFF, 1 FIX, 2 AUTO
constexpr int DIAG_VIDEOMAX = 8;       // numeric display
constexpr int DIAG_STATE_HI = 9;       // numeric display, bits 12..15
constexpr int DIAG_BIT8 = 10;          // LED
constexpr int DIAG_VLOW_ERR = 11;      // LED
constexpr int DIAG_EDGES3 = 12;        // LED
constexpr int DIAG_EDGES2 = 13;        // LED
constexpr int DIAG_EDGES1 = 14;        // LED
constexpr int DIAG_EDGECOUNT = 15;     // numeric display, bits 0..3
constexpr int DIAG_PTRIG_VALUE = 16;   // numeric display
constexpr int DIAG_CHECK_VLOW = 18;    // check box
constexpr int DIAG_CHECK_EDGE = 19;    // check box
constexpr int DIAG_VERDICT_VIDEO = 22; // string
constexpr int DIAG_VERDICT_EDGE = 23;  // string

// ---- calibration (1) ------------------------------------------------------------------------
constexpr int CALIB_OFFSET = 3;        // numeric, float
constexpr int CALIB_SLOPE = 4;         // numeric, float
constexpr int CALIB_MODEL = 8;         // text box, four lines
constexpr int CALIB_XFLASH_INFO = 10;  // text message
constexpr int CALIB_XFLASH_WRITE = 11; // command button
constexpr int CALIB_XFLASH_READ = 12;  // command button

// ---- connection dialog (2) --------------------------------------------------------------
constexpr int CONN_BAUDRATE = 3;       // ring 0..4
constexpr int CONN_PORT = 6;           // numeric, u16, 1..255
constexpr int CONN_STATUS = 7;         // string
constexpr int CONN_ACCEPT = 8;         // command button
constexpr int CONN_DISCARD = 10;       // command button
constexpr int CONN_TRY = 11;           // command button
constexpr int CONN_HELP = 12;          // text box
constexpr int CONN_IPADDRESS = 13;     // string
constexpr int CONN_CHANGEBAUD = 14;    // command button
constexpr int CONN_PORTLIST = 16;      // table: the system's serial ports
constexpr int CONN_SCAN = 17;          // command button
constexpr int CONN_VIRTUAL = 18;       // command button: try the virtual sensor
constexpr int CONN_DEVICE = 19;        // string: a device path typed by hand

// ---- analysis (7) ---------------------------------------------------------------------------
constexpr int ANALYSIS_GRAPH = 2;      // graph: the history, time in s below, clock time above
constexpr int ANALYSIS_LIVE = 3;       // toggle button: follow the newest frames
constexpr int ANALYSIS_ALL = 4;        // command button: the whole history
constexpr int ANALYSIS_HINT = 5;       // text message: what the mouse does
constexpr int ANALYSIS_RANGE_TEXT = 6; // text message
constexpr int ANALYSIS_RANGE = 7;      // ring: 0 visible range, 1 last N frames
constexpr int ANALYSIS_LASTN = 8;      // numeric, int: N
constexpr int ANALYSIS_CURSORS = 9;    // table: cursors A, B and B - A
constexpr int ANALYSIS_HISTOGRAM = 10; // graph: histogram with teach value and tolerance limits
constexpr int ANALYSIS_STATS = 11;     // table: statistics in pixel and mm
constexpr int REPLAY_OPEN = 12;        // command button
constexpr int REPLAY_PLAY = 13;        // toggle button: play / pause
constexpr int REPLAY_STEP = 14;        // command button: one row on
constexpr int REPLAY_SESSION = 15;     // command button: back to the session's history
constexpr int REPLAY_SPEED = 16;       // ring: speed x 100 (25 .. 1600)
constexpr int REPLAY_INFO = 17;        // string: the recording and the position
constexpr int REPLAY_SEEK = 18;        // slider, double: position in % of the recording

// ---- parameter history (8) --------------------------------------------------------------------
constexpr int SETHISTORY_DEVICE = 2;   // string: the device and how many entries
constexpr int SETHISTORY_ENTRIES = 3;  // table, several rows selectable: the kept sets
constexpr int SETHISTORY_COMPARED = 4; // string: what the differences compare
constexpr int SETHISTORY_DIFF = 5;     // table: key, value, value
constexpr int SETHISTORY_LOAD = 6;     // command button: Load into panels
constexpr int SETHISTORY_REFRESH = 7;  // command button
