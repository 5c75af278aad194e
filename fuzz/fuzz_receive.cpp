// The receive path fed from a scripted line: a pseudo-terminal whose far end answers each
// request of the program with the next chunk of the input, then, once the chunks are used
// up or when the program asks nothing new for a while, as the virtual sensor would.
// Input: operation byte, argument byte, then chunks (length byte, bytes). The operation is
// one of the start-up exchanges (echo, firmware text, hardware frame, table block, the whole
// start-up), GET, SEND, or the RUN and VIDEO loops (which the line stops when its chunks
// are used up), so every receive mode sees the bytes.
// Properties: the operation returns and ends on one of its own texts; and once the line is
// honest again, the next exchanges work: the echo check passes and GET reads the sensor's
// parameter half exactly.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "commands/gui.h"
#include "fuzz_support.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sensor.h"
#include "sim/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHonestAfter = std::chrono::milliseconds(25);

class Line {
public:
    bool Open()
    {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            return false;
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        path_ = ::ttyname(slave); // kept open: the program may close and reopen its end
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        sim::SimConfig cfg;
        std::string error;
        if (!sim::InitSensor(state_, cfg, error))
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    const std::string& path() const { return path_; }

    void SetScript(std::deque<std::vector<uint8_t>> chunks)
    {
        std::lock_guard lock(mu_);
        chunks_ = std::move(chunks);
        pending_.reset(); // no repeats of an old answer once SetScript has returned
    }
    // A muted line hears requests but answers none (what it heard is forgotten).
    void Mute(bool on)
    {
        std::lock_guard lock(mu_);
        muted_ = on;
        pending_.reset();
    }
    sim::Words15 RamHalf(int half)
    {
        std::lock_guard lock(mu_);
        return state_.ram[static_cast<size_t>(half)];
    }

private:
    void Write(const std::vector<uint8_t>& bytes)
    {
        // Non-blocking: what a full line does not take is lost, as on a real line.
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
    }
    double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Called with mu_ held.
    void Answer(const sim::Request& req, bool honest)
    {
        std::vector<uint8_t> bytes;
        bool exhausted = false;
        {
            if (!honest && !chunks_.empty()) {
                bytes = std::move(chunks_.front());
                chunks_.pop_front();
                exhausted = chunks_.empty();
            } else {
                sim::Request r = req;
                if (r.code == sim::kBaudrate)
                    r.code = sim::kEcho; // the line keeps its rate
                bytes = sim::HandleRequest(state_, r, Now()).bytes;
            }
        }
        Write(bytes);
        if (exhausted) // the loops end once the script has been played
            QMetaObject::invokeMethod(qApp, [] { stop_flag = 1; }, Qt::QueuedConnection);
    }

    void Run()
    {
        std::vector<uint8_t> rx;
        auto answered = Clock::now();
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 5);
            if (ready > 0 && (p.revents & POLLIN)) {
                uint8_t buf[512];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0)
                    rx.insert(rx.end(), buf, buf + n);
            }
            std::lock_guard lock(mu_);
            while (std::optional<sim::Request> req = sim::TakeRequest(rx)) {
                if (muted_)
                    continue;
                Answer(*req, false);
                pending_ = req;
                answered = Clock::now();
            }
            // A program still waiting gets the sensor's own answer, again and again.
            if (pending_ && Clock::now() - answered > kHonestAfter) {
                Answer(*pending_, true);
                answered = Clock::now();
            }
        }
    }

    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::mutex mu_;
    std::deque<std::vector<uint8_t>> chunks_;
    std::optional<sim::Request> pending_;
    bool muted_ = false;
    sim::SensorState state_;
    Clock::time_point start_ = Clock::now();
};

Line& TheLine()
{
    static Line* line = [] {
        LoadProgramPanels();
        auto* l = new Line; // lives as long as the process: its thread never ends
        FUZZ_CHECK(l->Open());
        BindComPort(1, l->path());
        rs232port = 1;
        FUZZ_CHECK(InitRS232(1, 1) == 0);
        return l;
    }();
    return *line;
}

std::string StatusLine()
{
    std::string s;
    GetCtrlVal(pPA, PANEL_STATUS, s);
    return s;
}

// The texts an operation may end on (empty: it keeps no text of its own).
std::set<std::string> EndTexts(int op)
{
    switch (op) {
    case 4:
        return {"Data[64] block received!", "Timeout-RS-232 while reading 64 data-words!",
                "More than 64 data-words !"};
    case 5:
        return {"Parameter-frame received! - Line Ok!", "Timeout-RS-232..."};
    case 6:
        return {"Transmission successful - Line Ok!", "Timeout-RS-232..."};
    case 7:
        return {"Line Ok!", "Timeout RS232-Line!"};
    case 8:
    case 9:
        return {"Data-Transfer Stopped!", "Timeout RS232 Line!"};
    default:
        return {};
    }
}

void RunOperation(int op, uint8_t arg)
{
    switch (op) {
    case 0:
        InitRS232DataExchange(1);
        break;
    case 1:
        CheckComLine(1);
        break;
    case 2:
        GetVERSIONInfo();
        break;
    case 3:
        GetHARDWAREInfo();
        break;
    case 4:
        ReadTableBlocks(static_cast<uint16_t>(arg & 3));
        break;
    case 5:
        PushGET(arg & 1 ? EEPROM : RAM, arg >> 1 & 1);
        break;
    case 6:
        PushSEND(arg & 1 ? EEPROM : RAM, arg >> 1 & 1);
        break;
    case 7:
        PushGETRAW();
        break;
    case 8:
        PushRUN();
        break;
    default:
        PushVIDEO();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Line& line = TheLine();
    ResetProgramState();
    rs232port = 1;
    HWTYPE = 1;
    softversion = 322;
    std::deque<std::vector<uint8_t>> chunks;
    for (size_t i = 2; i < size && chunks.size() < 64;) {
        const size_t n = std::min<size_t>(data[i], size - i - 1);
        chunks.emplace_back(data + i + 1, data + i + 1 + n);
        i += 1 + n;
    }
    if (chunks.empty())
        chunks.emplace_back();
    line.SetScript(std::move(chunks));
    FlushInQ(1);
    SetFrameMode();
    ShowStatus("");
    const int op = data[0] % 10;
    RunOperation(op, data[1]);
    if (const std::set<std::string> texts = EndTexts(op); !texts.empty())
        FUZZ_CHECK(texts.count(StatusLine()) == 1);

    // The line is honest again: the next exchanges work. Requests still on their way are
    // heard by a muted line first, so no late answer meets the next exchange.
    line.Mute(true);
    const double quiet = Timer();
    while (Timer() - quiet < 0.05)
        ProcessSystemEvents();
    FlushInQ(1);
    line.SetScript({});
    line.Mute(false);
    DrainEvents();
    stop_flag = 1;
    SetFrameMode();
    FUZZ_CHECK(CheckComLine(1) == 1);
    SetParameterDefaults(parameter);
    PushGET(RAM, 0);
    FUZZ_CHECK(StatusLine() == "Parameter-frame received! - Line Ok!");
    CopyVarsToPP(0);
    const sim::Words15 ram = line.RamHalf(0);
    FUZZ_CHECK(std::equal(ram.begin(), ram.end(), pp.begin()));
    DrainEvents();
    return 0;
}
