/*
 * Holds the command-line help of dravctl as one fixed text and hands it out whole through a single
 * function. Nothing is computed: commands, options, defaults, ranges and exit codes are typed in
 * by hand, not taken from the constants or tables that act on them. A change to an option, to a
 * default such as the 10 frames of stream, or to an exit code has to be repeated here. Some
 * command descriptions quote exit codes that the closing list explains, so those two places change
 * together.
 */
#include "cli/cli.h"

// The pointer leads to a string literal, which lives as long as the program: the caller must not
// free it or write through it, and needs no copy. No state is read, so the call works at any point
// of start-up and gives the same characters each time. The last line break is part of the text, so
// printing it needs no extra one. Print it as data rather than as a printf format, or a percent
// sign added later would be taken for a conversion.
const char* Usage()
{
    // A raw literal keeps spaces and line breaks as typed: quotes need no escape, a typed
    // backslash-n would show as two characters, and a closing parenthesis directly before a double
    // quote would end the text early. It starts right behind the opening parenthesis so that no
    // empty line comes first. Descriptions share one column, and a name too long for it puts its
    // description on the next line. Arguments with two readings keep them apart by range: --baud 1
    // is the index of 19200, --baud 19200 the rate itself.
    return R"(Usage: dravctl [OPTIONS] COMMAND [ARGS]

The DRAV sensor from a script: identification, parameter transfer, streaming, video and
maintenance commands over the serial line. Every command past identify acts only on a
sensor that identification serves (--force acts on a refused one). FILE "-" is standard
input or output.

Commands:
  identify                  line check, firmware text and hardware frame
  get [--eeprom] [FILE]     read both parameter halves (RAM, or EEPROM) into a parameter
                            file, or print them (the file's bytes, or JSON)
  send [--eeprom] [--dry-run] [--no-verify] FILE
                            the file's values over the sensor's set, written to RAM (or
                            EEPROM) and read back to verify against them; a value outside
                            its field's type is refused (exit 3), one the sensor cannot hold
                            repaired as the window's fields do, each repair on stderr;
                            --dry-run prints what would be sent
  set [--eeprom] [--dry-run] [--no-verify] KEY=VALUE...
                            change any number of parameters (keys of the parameter file; a
                            key given twice takes its last value), like send
  diff A B                  compare two of ram, eeprom, parameter files and history
                            entries @ID (exit 0 same, 1 different; a file named @x: ./@x)
  stream [--count N] [--seconds S] [--csv FILE] [--no-header] [--force] [--mqtt URL ...]
                            measurement frames, one line each (default 10 frames), below a
                            line naming the columns (--no-header: without it); only frames
                            the sensor sent as measurements; an existing CSV file is
                            replaced only with --force; link figures at the end
    --mqtt URL              also publish each frame to an MQTT broker, as JSON under
                            PREFIX/measurement (URL mqtt://[USER@]HOST[:PORT]/PREFIX, or
                            mqtts:// for TLS); figures under PREFIX/health, the sensor under
                            PREFIX/sensor, online/offline under PREFIX/status
    --mqtt-user USER        the broker's user name (or USER@ in the URL)
    --mqtt-password-file F  the password: the first line of F (or DRAV_MQTT_PASSWORD);
                            a password in a URL or on the command line is refused (exit 2),
                            and no output ever shows it
    --mqtt-cafile F         mqtts: CA certificates (PEM) instead of the system's
    --mqtt-queue N          messages held while the broker is slow or away (default 1000);
                            beyond, the oldest are dropped and counted
  video [--csv FILE] [--no-header] [--force]
                            one video profile with the stored threshold and low-limit curves,
                            below a line naming the columns (--no-header: without it)
  teach                     the measured position becomes the Teach-Value (read back)
  reset                     reset the analog output's maximum and minimum
  save-threshold PERCENT    store the automatic video threshold (10..950) in block 1
  baud INDEX                switch sensor and port to 9600, 19200, 38400, 57600 or
                            115200 baud (INDEX 0..4)
  xflash FILE               write the X-FLASH linearisation table from FILE
  stats [--from S] [--to S] [--last N] [--teach PX] [--upper PX] [--lower PX]
        [--slope N] FILE    statistics of a recording (no sensor): count, mean, sample
                            standard deviation, min, max, peak-to-peak, out of tolerance,
                            Cp and Cpk, in px and mm; the band from FILE.json, or the
                            options (frames then judged against it); --from/--to seconds
                            of the recording or the last N frames; problems in FILE on
                            stderr with their line; exit 3 when no frame could be read
  history [--device D]      the parameter sets kept of every device (or of D, or of
                            --port): @ID, time, event, memory, model, verified
  restore @ID [--eeprom]    a verified send of a kept set (exit codes as send)
  log [--since T] [--device D]
                            the commissioning log: one receipt per write to a sensor
  ports                     list the serial ports
  scan                      find the port and baud rate a sensor answers on

Options:
  --port DEVICE             serial device, e.g. /dev/ttyUSB0
  --com N                   port number N (COMN, /dev/ttyS<N-1>); default 1
  --baud N                  baud rate or its index 0..4; default 19200
  --simulate                talk to the built-in virtual sensor
  --json                    machine-readable output (stream, video, ports, scan: JSON Lines);
                            a failure also ends stdout with {"error": {"code", "device",
                            "step", "message"}}, its code the exit code
  --timeout S               seconds an answer may take; default 1.5
  --trace FILE              every request, answer frame, raw block, dropped byte run and
                            time-out on the line, one row each, decoded (FILE - : standard
                            output; with --json as JSON Lines)
  --force                   act on a refused sensor; replace an existing CSV file
  --version                 the program's version
  -h, --help                this text

Exit codes: 0 done, 1 sensor silent or answered wrongly (diff: sets differ), 2 usage,
3 file error, 4 verification mismatch, 5 port absent, 6 port busy or no permission,
7 sensor refused, 8 the MQTT broker refused the connection or messages were dropped.
)";
}
