#include "app/appini.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/mainpanel.h"
#include "app/menubar.h"
#include "app/portlist.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/inifile.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "publish/mqtt.h"
#include "views/panelmap.h"

namespace {

// File keys: the writer's spelling; the reader's lookups ignore case and surrounding blanks,
// so "BAUDRATE" is found as "Baudrate" and "Panel width " as "Panel width".
constexpr const char* kConnection = "CONNECTION";
constexpr const char* kApplication = "APPLICATION";
constexpr const char* kHardwareInfo = "HARDWAREINFO";
constexpr const char* kComPort = "COM Port";
constexpr const char* kBaudrate = "BAUDRATE";
constexpr const char* kDevice = "Device";
constexpr const char* kPanelMax = "Panel max";
constexpr const char* kPanelX = "Panel pos. x";
constexpr const char* kPanelY = "Panel pos. y";
constexpr const char* kPanelWidth = "Panel width ";
constexpr const char* kPanelHeight = "Panel height";
constexpr const char* kHardwareType = "Hardware-Type";
constexpr const char* kVerifySend = "Verify after SEND";
constexpr const char* kResumeStreams = "Resume streams";
constexpr const char* kRecordComma = "Record decimal comma";
// Publishing to MQTT: the password is never among them, only the file it is read from.
constexpr const char* kMqtt = "MQTT";
constexpr const char* kMqttPublish = "Publish";
constexpr const char* kMqttUrl = "URL";
constexpr const char* kMqttCaFile = "CA file";
constexpr const char* kMqttPasswordFile = "Password file";
// The folder each kind of file was last chosen in, by the kinds of the program's file dialogs.
constexpr const char* kFolders = "FOLDERS";
constexpr const char* kFolderKinds[] = {"csv", "png", "txt", "pdf", "ini", "cfg", "dat"};

// A remembered device is opened as a serial line at the next start: only a device name of
// the system's own kind is taken (a path under /dev, or COMn on Windows), or a well-formed
// tcp://HOST:PORT (an address, never a path), nothing that a hand-edited file could point
// elsewhere, and no control characters.
bool PlausibleDevice(std::string_view d)
{
    if (std::any_of(d.begin(), d.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    TcpAddress address;
    std::string why;
    return IsTcpAddress(d) ? ParseTcpAddress(d, address, why) : IsSystemDeviceName(d);
}

bool GetInt(const IniStore* ini, const char* section, const char* tag, int32_t& value)
{
    return Ini_GetInt(ini, section, tag, value) > 0;
}

void RestorePlacement(const IniStore* ini)
{
    int32_t max = 0;
    if (!GetInt(ini, kApplication, kPanelMax, max))
        return;
    if (max == 1) {
        SetPanelAttribute(pPA, PanelAttr::Maximized, 1);
        return;
    }
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (GetInt(ini, kApplication, kPanelX, x) && GetInt(ini, kApplication, kPanelY, y)) {
        SetPanelPos(pPA, y, x);
        if (GetInt(ini, kApplication, kPanelWidth, w) && GetInt(ini, kApplication, kPanelHeight, h))
            SetPanelSize(pPA, h, w);
        // The file may come from other screens (or be edited by hand): a window larger than
        // the desktop costs memory and time, one off the screens cannot be reached.
        FitPanelToScreens(pPA);
    }
}

// Publishing as remembered; a URL that does not pass the check (edited by hand, or with a
// password in it) is not taken.
void ReadMqttSetting(const IniStore* ini)
{
    MqttSetting m;
    MqttTarget target;
    std::string why;
    if (Ini_GetString(ini, kMqtt, kMqttUrl, m.url) > 0 && !ParseMqttUrl(m.url, target, why)) {
        std::fprintf(stderr, "DRAV-Vovov: settings: MQTT URL not taken: %s\n", why.c_str());
        m.url.clear();
    }
    Ini_GetString(ini, kMqtt, kMqttCaFile, m.caFile);
    Ini_GetString(ini, kMqtt, kMqttPasswordFile, m.passwordFile);
    int32_t on = 0;
    m.on = GetInt(ini, kMqtt, kMqttPublish, on) && on == 1 && !m.url.empty();
    mqttSetting = m;
}

} // namespace

void WriteAppVarToIniFile(ParameterSet* /*set*/, const std::string& path)
{
    IniHandle ini = Ini_New(0);
    if (!ini)
        return;
    uint16_t port = 0, baud = 0;
    GetCtrlVal(pConn, CONN_PORT, port);
    GetCtrlVal(pConn, CONN_BAUDRATE, baud);
    int maximized = 0, left = 0, top = 0, width = 0, height = 0;
    GetPanelAttribute(pPA, PanelAttr::Maximized, maximized);
    GetPanelAttribute(pPA, PanelAttr::Left, left);
    GetPanelAttribute(pPA, PanelAttr::Top, top);
    GetPanelAttribute(pPA, PanelAttr::Width, width);
    GetPanelAttribute(pPA, PanelAttr::Height, height);
    const int hwClass = (HWTYPE >= 1 && HWTYPE <= 3) ? HWTYPE : 0;

    Ini_PutInt(ini.get(), kConnection, kComPort, port);
    Ini_PutInt(ini.get(), kConnection, kBaudrate, baud);
    if (PlausibleDevice(rs232device))
        Ini_PutString(ini.get(), kConnection, kDevice, rs232device);
    Ini_PutInt(ini.get(), kApplication, kPanelMax, maximized ? 1 : 0);
    Ini_PutInt(ini.get(), kApplication, kPanelX, left);
    Ini_PutInt(ini.get(), kApplication, kPanelY, top);
    Ini_PutInt(ini.get(), kApplication, kPanelWidth, width);
    Ini_PutInt(ini.get(), kApplication, kPanelHeight, height);
    // Off is the default, and a file without the keys stays as it was.
    if (verifyAfterSend)
        Ini_PutInt(ini.get(), kApplication, kVerifySend, 1);
    if (resumeStreams)
        Ini_PutInt(ini.get(), kApplication, kResumeStreams, 1);
    if (RecordFormatSetting().separator == ';')
        Ini_PutInt(ini.get(), kApplication, kRecordComma, 1);
    Ini_PutInt(ini.get(), kHardwareInfo, kHardwareType, hwClass);
    if (mqttSetting.on)
        Ini_PutInt(ini.get(), kMqtt, kMqttPublish, 1);
    for (const auto& [tag, value] : {std::pair{kMqttUrl, &mqttSetting.url}, std::pair{kMqttCaFile, &mqttSetting.caFile},
                                     std::pair{kMqttPasswordFile, &mqttSetting.passwordFile}})
        if (!value->empty())
            Ini_PutString(ini.get(), kMqtt, tag, *value);

    for (const char* kind : kFolderKinds)
        if (const auto f = LastFolders().find(kind); f != LastFolders().end() && !f->second.empty())
            Ini_PutString(ini.get(), kFolders, kind, f->second);

    // What is no file in the settings' place is left as it is and said (the close goes on).
    if (std::string refusal; Ini_WriteToFile(ini.get(), path, &refusal) >= 0)
        SetFileAttrs(path, -1, -1, 1, -1);
    else if (!refusal.empty())
        std::fprintf(stderr, "DRAV-Vovov: settings not written: %s\n", refusal.c_str());
    Ini_Dispose(ini);
}

void ReadAppVarFromIniFile(ParameterSet* /*set*/, const std::string& path)
{
    long size = 0;
    if (GetFileInfo(path, size) < 0)
        SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    IniHandle ini = Ini_New(0);
    std::string refusal;
    const int read = ini ? Ini_ReadFromFile(ini.get(), path, &refusal) : INI_ERR_NO_MEMORY;
    if (read < 0) {
        // A FIFO or device in the settings' place is never waited on: the defaults, and why.
        if (read == INI_ERR_NOT_REGULAR)
            std::fprintf(stderr, "DRAV-Vovov: settings not read: %s\n", refusal.c_str());
        SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
        Ini_Dispose(ini);
        return;
    }
    int32_t port = 0, baud = 0;
    if (GetInt(ini.get(), kConnection, kComPort, port) && port >= 1 && port <= 255) {
        SetCtrlVal(pConn, CONN_PORT, static_cast<uint16_t>(port));
        rs232port = static_cast<uint16_t>(port);
    }
    if (GetInt(ini.get(), kConnection, "Baudrate", baud) && baud >= 0 && baud <= 4) {
        SetCtrlVal(pConn, CONN_BAUDRATE, static_cast<uint16_t>(baud));
        rs232baudrate = static_cast<uint16_t>(baud);
    }
    // The device goes with the COM number; a binding from the command line wins for this run.
    if (std::string device; Ini_GetString(ini.get(), kConnection, kDevice, device) > 0 &&
                            PlausibleDevice(device)) {
        rs232device = device;
        if (ComPortBinding(rs232port).empty())
            BindComPort(rs232port, device);
    }
    if (int32_t verify = 0; GetInt(ini.get(), kApplication, kVerifySend, verify))
        verifyAfterSend = verify == 1;
    if (int32_t resume = 0; GetInt(ini.get(), kApplication, kResumeStreams, resume))
        resumeStreams = resume == 1;
    if (int32_t comma = 0; GetInt(ini.get(), kApplication, kRecordComma, comma))
        SetRecordFormat(comma == 1 ? RecordFormat{';', true} : RecordFormat{});
    ReadMqttSetting(ini.get());
    for (const char* kind : kFolderKinds)
        if (std::string dir; Ini_GetString(ini.get(), kFolders, kind, dir) > 0 &&
                             std::none_of(dir.begin(), dir.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            SetLastFolder(kind, dir);
    RestorePlacement(ini.get());
    Ini_Dispose(ini);
    // The options take effect as read: the menu's marks, and publishing when it was on.
    ApplyMqttSetting();
    SetPanelValues();
    // The drop-down also shows the parameter set's baud-rate field, which the refresh has just
    // set to the default; until a sensor's set is read it shows the line's remembered rate, so
    // a start without a sensor writes back what it read.
    SetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrate);
}
