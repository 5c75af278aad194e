// The connection dialog: COM number, baud rate, the port list, and the buttons that try,
// accept or discard a line and change the sensor's baud rate.
//
// Principles of operation
//   The main panel's connect toggle opens the dialog and keeps rs232portOld/rs232baudrateOld
//   for Discard. Try-to-connect reopens the port with the dialog's settings and identifies
//   the sensor; Accept writes the settings file; Discard (also closing the dialog's window)
//   puts the old settings and port binding back but leaves the port alone. Change-baud-rate
//   asks the sensor to switch (the request is a maintenance command) and reopens the open port
//   at the new rate; a Discard after it says that sensor and port remain at that rate, and
//   every rate shown is the port's own (LineBaudRate), not the restored setting's.
//   Port, baud rate and address are read only when a dialog button is pressed. A device path
//   typed into the dialog binds the COM number as a row of the port list does; so does an
//   address in the IP-address field (HOST:PORT of a serial device server), taken by
//   Try-to-connect when the field is filled. On such a tcp:// line the baud-rate change is
//   refused (the server keeps the rate). When no sensor answers, the dialog offers the
//   built-in virtual sensor.
#pragma once

#include <span>

#include "panels/panels.h"

// Reopens the port with the dialog's settings (the COM number bound to the IP-address field's
// address when it is filled) and identifies the sensor; Accept is undimmed
// and the look refreshed only when the sensor was identified. Returns 1 then, else 0.
int TryToConnect();
// Keeps the dialog's settings (settings file written) and closes the dialog.
void AcceptComSetting();
// Restores rs232portOld/rs232baudrateOld into the dialog and closes it.
void DiscardComSetting();
// Tells the sensor to switch to the dialog's baud rate (at the old rate) and reopens the
// port at the new one. Returns 1 when the sensor answered and the port reopened.
int ChangeBaudRate();
// No sensor answers: the dialog offers the built-in virtual sensor (its button shown).
void OfferVirtualSensor(bool offer);
// Starts the virtual sensor as --simulate does (once), lets the dialog's COM number stand for
// it at the rate it serves and tries to connect. Returns TryToConnect's result.
int TryVirtualSensor();
// Main panel's connect toggle: opens the dialog, remembering what it shows for Discard.
// Returns 1 (event swallowed) when the dialog was already open.
int OpenConnectionDialog();

DRAV_CALLBACK(CC_TOGGBTNConnect);
DRAV_CALLBACK(CC_CBTNTryToConnect);
DRAV_CALLBACK(CC_CBTNAcceptComSetting);
DRAV_CALLBACK(CC_CBTNDiscardComSetting);
DRAV_CALLBACK(CC_CBTNChangeBaudRate);
DRAV_CALLBACK(CC_CBTNVirtualSensor);
DRAV_CALLBACK(CC_EDITDevice);
DRAV_CALLBACK(CC_HelpText3);
DRAV_CALLBACK(CC_EDITIpAdress);
DRAV_CALLBACK(CC_NUMrs232comport);
DRAV_CALLBACK(CC_DROPBaudRate);

// Every callback of the dialog, its port list's included, for RegisterCallbacks.
std::span<const CallbackEntry> ConnDialogCallbacks();
