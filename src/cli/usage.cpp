#include "cli/cli.h"

const char* Usage()
{
    return R"(Usage: dravctl [OPTIONS] COMMAND [ARGS]

The DRAV sensor from a script: identification, parameter transfer, streaming, video and
maintenance commands over the serial line.

Commands:
  identify                  line check, firmware text and hardware frame
  get [--eeprom] [FILE]     read both parameter halves (RAM, or EEPROM) to a parameter
                            file, or print them
  send [--eeprom] [--dry-run] FILE
                            repair the file's values and write them to RAM (or EEPROM);
                            --dry-run prints what would be sent
  stream [--count N] [--seconds S] [--csv FILE]
                            measurement frames, one line each (default 10 frames)
  video [--csv FILE]        one video profile with the stored threshold and low-limit curves
  teach                     the measured position becomes the Teach-Value
  reset                     reset the analog output's maximum and minimum
  save-threshold PERCENT    store the automatic video threshold (10..950) in block 1
  baud INDEX                switch sensor and port to 9600, 19200, 38400, 57600 or
                            115200 baud (INDEX 0..4)
  xflash FILE               write the X-FLASH linearisation table from FILE
  ports                     list the serial ports
  scan                      find the port and baud rate a sensor answers on

Options:
  --port DEVICE             serial device, e.g. /dev/ttyUSB0
  --com N                   port number N (COMN, /dev/ttyS<N-1>); default 1
  --baud N                  baud rate or its index 0..4; default 19200
  --simulate                talk to the built-in virtual sensor
  --json                    machine-readable output
  --timeout S               seconds an answer may take; default 1.5
  -h, --help                this text

Exit codes: 0 done, 1 sensor refused or unanswered, 2 usage, 3 file error.
)";
}
