// The connection dialog's port list: the system's serial ports, listed again when a serial
// device node comes or goes (polled every 2 s while the dialog is shown where the system
// cannot tell), and a scan that finds where a sensor answers. Choosing a row (double click or
// Enter) binds the dialog's COM number to that device; Accept remembers it in the settings
// file (rs232device), Discard undoes the binding.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "link/portscan.h"
#include "panels/panels.h"

// The device chosen in the dialog or read from the settings file; empty: none remembered.
extern std::string rs232device;

// Where the list of the system's ports comes from (ListSerialPorts unless replaced, e.g.
// by a test that must not send frames to the machine's real ports).
using PortLister = std::vector<SerialPortEntry> (*)();
void SetPortLister(PortLister lister);

// Fills the port list anew and starts watching for devices (idempotent).
void InitPortList();
// Re-lists the system's ports; the table changes only when the list did.
void RefreshPortList();
// Tries every listed port at every baud rate and shows where a sensor answered. The port
// in use is reopened afterwards. Returns the number of sensors found.
int ScanPorts();
// The sensor answers on the line in use at the rate its port is open at (a try or a baud-rate
// change succeeded): a scan's row for that device shows that rate from now on.
void NoteSensorOnLine();
// Binds the dialog's COM number to the device of a row of the list.
void ChoosePortRow(int row);
// Binds the dialog's COM number to a device (a row's, or one typed by hand); `remember`: the
// settings file keeps it for the next start once accepted.
void ChoosePortDevice(const std::string& device, bool remember = true);
// Kept when the dialog opens, put back by Discard.
void RememberPortBinding();
void RestorePortBinding();

// Table columns.
enum PortColumn { COL_DEVICE, COL_DESCRIPTION, COL_MAKER, COL_USB, COL_COM, COL_SENSOR, COL_BAUD };

DRAV_CALLBACK(CC_CBTNScan);
DRAV_CALLBACK(CC_TABLEPorts);
DRAV_CALLBACK(CC_PANELConn);
