// Measurement streaming (RUN) at 115200 baud with publishing to a real MQTT broker on and
// off, side by side with the ideal client on the same virtual sensor in the same run: slices
// of the three alternate, so a changing machine load falls on all alike. Prints per run the
// frame rates and their ratios to the ideal client, the CPU time per frame of the program's
// thread and of the publisher's thread and their share of one core, and the messages
// published and dropped; the last lines give the medians and ranges of the runs. The broker
// (mosquitto, started here on a free loopback port) is another process: its CPU time is not
// the program's. Prints figures; never fails on a time.
//
//   bench_publish_rate [seconds per slice, default 1] [slices per side, default 6] [runs, default 5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QTimer>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "publish/mqtt.h"
#include "sim/sim.h"

#include "bench_sensor.h"

extern char** environ;

namespace {

// mosquitto on a free loopback port for the length of the benchmark.
class Broker {
public:
    bool Start()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::close(s);
        const std::string conf = dir_.filePath("broker.conf").toStdString();
        std::FILE* f = std::fopen(conf.c_str(), "w");
        if (!f)
            return false;
        std::fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\nlog_dest none\n", port_);
        std::fclose(f);
        const char* args[] = {DRAV_MOSQUITTO_EXE, "-c", conf.c_str(), nullptr};
        if (posix_spawn(&pid_, DRAV_MOSQUITTO_EXE, nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            return false;
        Delay(0.3);
        return true;
    }
    ~Broker()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_) + "/bench/drav"; }

private:
    QTemporaryDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The publisher thread's CPU time over the same stretch as a slice's stream figures.
struct PublisherCpu {
    double seconds = 0.0, frames = 0.0;
    double msPerFrame() const { return frames > 0 ? seconds * 1000.0 / frames : 0.0; }
};

// One RUN slice with publishing on: ProgramSlice, and the publisher thread's CPU time between
// the same two marks (a warm-up after the start, the slice's end).
void PublishingSlice(VirtualSensor& sensor, double seconds, Side& side, PublisherCpu& pub)
{
    double from = 0.0, to = 0.0;
    QObject scope;
    QTimer::singleShot(static_cast<int>(WarmUp(seconds) * 1000.0), &scope, [&] { from = MqttThreadCpuSeconds(); });
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &scope, [&] { to = MqttThreadCpuSeconds(); });
    const double unitsBefore = side.streamUnits;
    ProgramSlice(sensor, 4, seconds, CMD_GETRAW, 1, side, PushRUN);
    if (to > from) {
        pub.seconds += to - from;
        pub.frames += side.streamUnits - unitsBefore;
    }
}

struct PublishFigure {
    double ratioOn = 0.0, ratioOff = 0.0, cpuOn = 0.0, cpuOff = 0.0, cpuPublisher = 0.0;
};

bool CompareOnce(const Broker& broker, double seconds, int slices, PublishFigure& figure)
{
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor({}, 4);
    if (!sensor)
        return false;
    CloseCom(1);
    MqttConfig config;
    std::string why;
    ParseMqttUrl(broker.url(), config.target, why);
    config.clientName = "bench";
    Side on, off, ideal;
    PublisherCpu pub;
    long published = 0, dropped = 0;
    for (int i = 0; i < slices; ++i) {
        ProgramSlice(*sensor, 4, seconds, CMD_GETRAW, 1, off, PushRUN);
        if (!MqttStart(config, why) || MqttAwaitFirstAnswer(5.0) != BrokerState::Connected) {
            std::fprintf(stderr, "the broker does not answer: %s\n", why.c_str());
            return false;
        }
        PublishingSlice(*sensor, seconds, on, pub);
        MqttStop(2.0);
        published += MqttStatusNow().published;
        dropped += MqttStatusNow().dropped;
        IdealSlice(*sensor, 115200, seconds, CMD_GETRAW, 1, ideal, [](IdealClient& c, double s) { return c.Frames(s); });
    }
    sensor->stop();
    const double pubShare = on.streamWall > 0 ? 100.0 * pub.seconds * on.streamUnits / pub.frames / on.streamWall : 0.0;
    std::printf("  publishing on %7.1f frames/s (ratio %.3f), off %7.1f frames/s (ratio %.3f), ideal client %7.1f"
                " frames/s; CPU a frame: on %.3f ms = %.2f %% of one core + publisher thread %.3f ms = %.2f %%,"
                " off %.3f ms = %.2f %%; %ld messages published, %ld dropped (%s)\n",
                on.streamRate(), on.streamRatioTo(ideal), off.streamRate(), off.streamRatioTo(ideal),
                ideal.streamRate(), on.cpuMsPerUnit(), on.cpuShare(), pub.msPerFrame(), pubShare, off.cpuMsPerUnit(),
                off.cpuShare(), published, dropped, MachineLoad().c_str());
    figure = {on.streamRatioTo(ideal), off.streamRatioTo(ideal), on.cpuShare() + pubShare, off.cpuShare(), pubShare};
    return on.units > 0 && off.units > 0 && ideal.units > 0;
}

void PrintMedian(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("  %-44s median %.3f%s (%.3f to %.3f)\n", what, MedianOf(v), unit, v.front(), v.back());
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(0.4, std::atof(argv[1])) : 1.0;
    const int slices = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!*DRAV_MOSQUITTO_EXE) {
        std::fprintf(stderr, "mosquitto is not installed (scripts/setup.sh installs it)\n");
        return 1;
    }
    if (!StartBenchWindow(argv))
        return 1;
    Broker broker;
    if (!broker.Start())
        return 1;
    std::printf("RUN at 115200 baud, publishing to MQTT on and off against an ideal client, %d runs of %d x %.1f s"
                " each side (%s)\n",
                runs, slices, seconds, ScreenText().c_str());
    std::vector<double> ratioOn, ratioOff, cpuOn, cpuOff, cpuMore, cpuPublisher;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
        PublishFigure f;
        if (!CompareOnce(broker, seconds, slices, f)) {
            ++failed;
            continue;
        }
        ratioOn.push_back(f.ratioOn);
        ratioOff.push_back(f.ratioOff);
        cpuOn.push_back(f.cpuOn);
        cpuOff.push_back(f.cpuOff);
        cpuMore.push_back(f.cpuOn - f.cpuOff);
        cpuPublisher.push_back(f.cpuPublisher);
    }
    if (ratioOn.empty())
        return 1;
    std::printf("medians of %zu runs:\n", ratioOn.size());
    PrintMedian("rate to the ideal client, publishing on:", ratioOn, "");
    PrintMedian("rate to the ideal client, publishing off:", ratioOff, "");
    PrintMedian("CPU, publishing on (both threads):", cpuOn, " % of one core");
    PrintMedian("CPU, publishing off:", cpuOff, " % of one core");
    PrintMedian("CPU publishing costs (on - off):", cpuMore, " % of one core");
    PrintMedian("of which the publisher thread:", cpuPublisher, " % of one core");
    return failed == 0 ? 0 : 1;
}
