/*
 * Drives the program's link code over a pseudo-terminal whose far end the test controls, and reads
 * back what the panels show. ScriptedLine holds both ends: its thread cuts the bytes arriving at
 * the master into requests, logs them and writes the script's answer, while a second thread can
 * push junk into the same end. SensorTest loads the panels for the first test that asks, then
 * resets the shared program globals before each test and takes port and sensor down after it.
 */
#include "fixture.h"

#include "sensor_on_com1.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <set>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/unsent.h"

// ---- scripted line ----------------------------------------------------------------------------

ScriptedLine::ScriptedLine(Script script) : script_(std::move(script))
{
    // On failure path_ stays empty and no thread starts; StartScripted takes the empty path as its
    // sign to give up.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        return;
    // Raw mode keeps the terminal layer from echoing or translating bytes, which would corrupt
    // binary frames.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    path_ = ::ttyname(slave_);
    thread_ = std::thread([this] { Run(); });
}

ScriptedLine::~ScriptedLine()
{
    // Both threads use master_ and leave their loops on stop_, so the flag comes first, then the
    // joins, and the descriptors are closed last.
    stop_ = true;
    if (flood_.joinable())
        flood_.join();
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

std::vector<std::vector<uint8_t>> ScriptedLine::requests() const
{
    // Run may be appending meanwhile, so the caller gets a copy made under the lock.
    std::lock_guard lock(mu_);
    return requests_;
}

void ScriptedLine::Run()
{
    std::vector<uint8_t> rx;
    while (!stop_) {
        // The 20 ms limit lets the loop notice stop_ on a quiet line.
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        uint8_t buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        rx.insert(rx.end(), buf, buf + n);
        // Reads need not match request borders: 80 buffered bytes give two requests and leave 8
        // for the next read.
        while (rx.size() >= 36) {
            std::vector<uint8_t> req(rx.begin(), rx.begin() + 36);
            rx.erase(rx.begin(), rx.begin() + 36);
            {
                // The lock ends before the script runs, so requests() does not wait for slow
                // writes or pauses.
                std::lock_guard lock(mu_);
                requests_.push_back(req);
            }
            for (const Chunk& c : script_(req)) {
                size_t done = 0;
                while (done < c.bytes.size() && !stop_) {
                    // A write may take only part of the chunk; done marks where the next one goes
                    // on.
                    const ssize_t w = ::write(master_, c.bytes.data() + done, c.bytes.size() - done);
                    if (w > 0)
                        done += static_cast<size_t>(w);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (c.pauseAfter > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(c.pauseAfter));
            }
        }
    }
}

void ScriptedLine::StartFlood(size_t total)
{
    flood_ = std::thread([this, total] {
        std::vector<uint8_t> junk(4096);
        // 131 is odd, so any 256 neighbouring bytes hold each value once; the run starts 7, 138,
        // 13.
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<uint8_t>(i * 131 + 7);
        while (flooded_ < total && !stop_) {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // The last write is cut to fit: for a total of 10000 with full writes, the sizes are
            // 4096, 4096 and 1808.
            const ssize_t w = ::write(master_, junk.data(), std::min(junk.size(), total - flooded_));
            if (w > 0)
                flooded_ += static_cast<size_t>(w);
        }
    });
}

void ScriptedLine::WaitFlood()
{
    if (flood_.joinable())
        flood_.join();
}

std::vector<uint8_t> Frame(uint16_t start, uint16_t code, const std::vector<uint16_t>& words)
{
    // Words go out high byte first: start 0x0055, code 190 and the word 4 give 00 55 00 BE 00 04,
    // then 30 zeros. Two header words leave room for 16 data words; resize drops what goes beyond.
    std::vector<uint8_t> f;
    for (uint16_t w : {start, code})
        f.insert(f.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)});
    for (uint16_t w : words)
        f.insert(f.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)});
    f.resize(36, 0);
    return f;
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm counts pages: 250 pages of 4096 bytes are 1000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// ---- program set-up ---------------------------------------------------------------------------

namespace {

int NoCallback(int, int, Event, void*, int, int) { return 0; }

// Every callback the resource file names gets a do-nothing stand-in first, so the panels
// load whatever the program registers.
void RegisterStandIns(const std::string& uir)
{
    QFile file(QString::fromStdString(uir));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Static, so the c_str() pointers put in the table stay valid after this function returns; set
    // elements do not move when others are added.
    static std::set<std::string> names;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue p : root["panels"].toArray()) {
        names.insert(p["callback"].toString().toStdString());
        for (const QJsonValue c : p["controls"].toArray())
            names.insert(c["callback"].toString().toStdString());
    }
    std::vector<CallbackEntry> table;
    for (const std::string& n : names)
        if (!n.empty())
            table.push_back({n.c_str(), NoCallback});
    RegisterCallbacks(table);
}

bool LoadPanelsOnce()
{
    // Set only when all six panels have loaded, so a failed attempt is repeated by the next test.
    static bool loaded = false;
    if (loaded)
        return true;
    static int argc = 1;
    static char arg0[] = "integration_tests";
    static char* argv[] = {arg0, nullptr};
    if (InitCVIRTE(argc, argv) == 0)
        return false;
    uir_pathname = DRAV_UIR_PATH;
    RegisterStandIns(uir_pathname);
    RegisterProgramCallbacks();
    // The main panel comes first because its handle is the parent of the other five.
    pPA = LoadPanel(0, uir_pathname, PANEL);
    pPara1 = LoadPanel(pPA, uir_pathname, PARA1);
    pPara2 = LoadPanel(pPA, uir_pathname, PARA2);
    pDiag = LoadPanel(pPA, uir_pathname, DIAG);
    pCalib = LoadPanel(pPA, uir_pathname, CALIB);
    pConn = LoadPanel(pPA, uir_pathname, CONN);
    loaded = pPA > 0 && pPara1 > 0 && pPara2 > 0 && pDiag > 0 && pCalib > 0 && pConn > 0;
    return loaded;
}

} // namespace

void SensorTest::SetUp()
{
    ASSERT_TRUE(LoadPanelsOnce()) << "panels from " << DRAV_UIR_PATH;
    SetParameterDefaults(parameter);
    ForgetSensorSet();
    InitLinkVars();
    stop_flag = 1;
    szStatus.fill('\0');
    adcbuf.fill(0);
    thdArrayEE.fill(0);
    thdArrayVLIMIT.fill(0);
    thdArrayDYN.fill(0);
    DimmButtons(0);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
    SetCtrlVal(pPA, PANEL_CONNECT, 0);
    SetCtrlVal(pPA, PANEL_TOGG_DIAG, 0);
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 0);
    SetCtrlVal(pPara2, PARA2_THDSELECT, 1);
    HidePanel(pConn);
    PopupResponderEnable(true);
    // Drops popups recorded so far, so a test counts only its own.
    TakePopupCalls();
}

void SensorTest::TearDown()
{
    // The port is closed before its far end goes away. Resetting line joins its threads and closes
    // the pty; either pointer may be null here.
    CloseCom(1);
    if (sensor)
        sensor->stop();
    sensor.reset();
    line.reset();
}

bool SensorTest::StartSensor(const std::vector<std::string>& args)
{
    sensor = StartSensorOnCom1(args);
    return sensor != nullptr;
}

bool SensorTest::StartScripted(Script script)
{
    line = std::make_unique<ScriptedLine>(std::move(script));
    if (line->devicePath().empty())
        return false;
    BindComPort(1, line->devicePath());
    rs232port = 1;
    return InitRS232(1, 1) == 0;
}

std::string SensorTest::StatusLine() const
{
    std::string s;
    GetCtrlVal(pPA, PANEL_STATUS, s);
    return s;
}

std::string SensorTest::ConnStatus() const
{
    std::string s;
    GetCtrlVal(pConn, CONN_STATUS, s);
    return s;
}

bool SensorTest::Dimmed(int panel, int control) const
{
    // Starts at neither 0 nor 1, so a value that was never filled in does not count as dimmed.
    int d = -1;
    GetCtrlAttribute(panel, control, Attr::Dimmed, d);
    return d == 1;
}

int SensorTest::CommandButtonsDimmed() const
{
    const bool first = Dimmed(pPA, PANEL_SEND);
    for (int c : {PANEL_GET, PANEL_VIDEO, PANEL_RUN, PANEL_RESET})
        if (Dimmed(pPA, c) != first)
            return -1;
    // TEACH sits on another panel than the rest, so the loop above cannot cover it.
    if (Dimmed(pPara2, PARA2_TEACH) != first)
        return -1;
    return first ? 1 : 0;
}

std::vector<std::string> SensorTest::ModelLines() const { return GetTextBoxLines(pCalib, CALIB_MODEL); }

std::array<uint16_t, 15> Half(int half)
{
    // Must run before the copy, which takes the first 15 words of pp. The result is a separate
    // array, so a later call leaves it unchanged.
    CopyVarsToPP(half);
    std::array<uint16_t, 15> w{};
    std::copy_n(pp.begin(), 15, w.begin());
    return w;
}
