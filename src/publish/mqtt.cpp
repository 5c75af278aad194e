// The publisher: a bounded queue filled by the stream, emptied by a thread that owns the
// broker connection (libmosquitto driven by the thread's own poll loop).
#include "publish/mqtt.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/socket_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, for deadlines such as stopBy and retryAt: setting the system time
// does not move them.
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Wall-clock time, for the time stamps in messages only.
int64_t UnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a measurement frame carried, copied on the stream's side and formatted by the thread.
struct Sample {
    long frame;
    uint16_t ledge, redge, mvalue, edges, diag, evalStart, evalEnd, paperTrigger, anaMax, anaMin, inputs,
        videoMax, dynThreshold, teach, upper, lower, virtPixel;
    uint32_t umValue;
};

// health tells which part counts: figures when true, sample when false. unixMs is taken when the
// item is queued, so a message that waited still carries the time of its data.
struct Item {
    bool health;
    int64_t unixMs;
    Sample sample;
    StreamHealth figures;
};

// What the sensor message says; it is sent again when any of it changes.
struct SensorSignature {
    std::string firmwareText;
    std::array<uint16_t, 5> identity{};
    long baud = 0;
    std::array<long long, kParaFields.size()> fields{};
    bool operator==(const SensorSignature&) const = default;
};

SensorSignature SensorNow()
{
    SensorSignature s;
    s.firmwareText = TextOf(szVersion);
    s.identity = {softversion, ccdtype, hwtype, ccdvirtpixel, HWTYPE};
    s.baud = LineBaudRate();
    for (size_t i = 0; i < kParaFields.size(); ++i)
        s.fields[i] = ParaValue(parameter, kParaFields[i]);
    return s;
}

std::string IsoTime(int64_t unixMs)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds(unixMs)};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{t - day};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string SensorJson()
{
    QJsonObject o;
    o["time"] = QString::fromStdString(IsoTime(UnixMs()));
    o["model"] = QString::fromStdString(ModelName());
    o["firmware"] = QString::fromStdString(FirmwareVersionText(softversion));
    o["firmwareText"] = QString::fromLatin1(TextOf(szVersion).data(), qsizetype(TextOf(szVersion).size()));
    o["modelClass"] = ccdtype;
    o["hardwareVariant"] = hwtype;
    o["hardwareClass"] = HWTYPE;
    o["pixels"] = ccdvirtpixel;
    o["device"] = QString::fromStdString(ComPortDevice(rs232port));
    o["baud"] = static_cast<qint64>(LineBaudRate());
    QJsonObject halves;
    for (const ParaField& f : kParaFields) {
        QJsonObject half = halves[f.section].toObject();
        half[f.key] = static_cast<qint64>(ParaValue(parameter, f));
        halves[f.section] = half;
    }
    o["parameters"] = halves;
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Works from the copied sample alone, so it can run on the publisher's thread. The position goes
// out in both units: a umValue of 12345 gives positionMm 12.345 and positionUm 12345.
std::string MeasurementJson(int64_t unixMs, const Sample& s)
{
    char t[640];
    std::snprintf(t, sizeof t,
                  "{\"time\":\"%s\",\"frame\":%ld,\"edges\":%u,\"leftEdgePx\":%u,\"rightEdgePx\":%u,"
                  "\"positionPx\":%u,\"positionMm\":%.3f,\"positionUm\":%u,\"tolerance\":\"%s\",\"teachPx\":%u,"
                  "\"upperTolerancePx\":%u,\"lowerTolerancePx\":%u,\"diagnostics\":%u,\"evalStartPx\":%u,"
                  "\"evalEndPx\":%u,\"paperTrigger\":%u,\"analogMax\":%u,\"analogMin\":%u,\"videoMax\":%u,"
                  "\"dynamicThreshold\":%u,\"inputs\":%u}",
                  IsoTime(unixMs).c_str(), s.frame, s.edges, s.ledge, s.redge, s.mvalue, s.umValue / 1000.0, s.umValue,
                  ToleranceState(s.mvalue, s.teach, s.upper, s.lower, s.virtPixel), s.teach, s.upper, s.lower, s.diag,
                  s.evalStart, s.evalEnd, s.paperTrigger, s.anaMax, s.anaMin, s.videoMax, s.dynThreshold, s.inputs);
    return t;
}

// The stream's figures date from the queueing, while dropped and queued are read when the message
// is taken out; queued does not count the message itself.
std::string HealthJson(int64_t unixMs, const StreamHealth& h, long dropped, long queued)
{
    char t[400];
    std::snprintf(t, sizeof t,
                  "{\"time\":\"%s\",\"seconds\":%.3f,\"frames\":%ld,\"framesPerSecond\":%.1f,\"lineLoad\":%.3f,"
                  "\"timeouts\":%ld,\"badFrames\":%ld,\"mqttDropped\":%ld,\"mqttQueued\":%ld}",
                  IsoTime(unixMs).c_str(), h.seconds, h.frames, h.framesPerSecond, h.lineLoad, h.timeouts, h.badFrames,
                  dropped, queued);
    return t;
}

// One publisher. The stream's thread and the publisher's share the part under `mu`; the
// rest belongs to the publisher's thread. A stop that outlasts its wait leaves the thread
// to end on its own: it holds the session until then.
struct Session {
    MqttConfig config;
    std::string url;
    SocketWake wake;

    std::mutex mu;
    // Signalled at each state report and at the thread's end; MqttAwaitFirstAnswer and MqttStop
    // wait on it.
    std::condition_variable changed;
    std::deque<Item> queue;
    // published counts messages the broker acknowledged, not those handed to the library.
    long published = 0, dropped = 0;
    BrokerState state = BrokerState::Connecting;
    std::string reason;
    bool answered = false; // the first attempt has an outcome
    bool stopping = false;
    // On the clock of Now(); it has a meaning only once stopping is set.
    double stopBy = 0.0;
    // Set as the thread's last step, with the final counts already in place.
    bool finished = false;
    std::string sensorJson; // latest identity and parameter set, sent once connected
    bool sensorDirty = false;

    // The publisher thread's own.
    mosquitto* mosq = nullptr;
    bool socketOpen = false, connected = false;
    std::vector<int> unacked; // message ids sent and not yet acknowledged
    std::vector<int> resent;  // unacknowledged when a connection broke: the library sends them again
    std::string lastError;    // the library's last error line (TLS)
    std::thread thread;
    ThreadCpuClock cpuClock;

    ~Session() { CloseSocketWake(wake); }
    void Wake() const { WakeSocketWait(wake); }
    std::string Topic(const char* leaf) const { return config.target.prefix + "/" + leaf; }
};

std::shared_ptr<Session> current;   // the stream's side: the session publishing now (or last)
MqttStatus lastStatus;              // of a stopped session
void (*mqttListener)() = nullptr;
SensorSignature lastSensor;         // of the sensor message sent last
bool sensorSent = false;

// A program that ends without stopping the publisher still says "offline" and leaves no
// thread running behind its static objects.
struct StopAtExit {
    // Static objects are destroyed in reverse order. Declared after the session, status and
    // signature above, this one goes first, while MqttStop can still use them.
    ~StopAtExit() { MqttStop(1.0); }
} stopAtExit;

// Queued, so the listener runs later on the application's thread and not inside the caller.
// SetState calls this with mu held, and a listener asking for the status would lock mu again. The
// pointer is read at delivery: a listener removed meanwhile is not called.
void Notify()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app)
        QMetaObject::invokeMethod(app, [] { if (mqttListener) mqttListener(); }, Qt::QueuedConnection);
}

// Under s.mu.
void SetState(Session& s, BrokerState state, std::string reason)
{
    // Compared before reason is moved away. Retries failing for the same reason wake the waiters
    // but do not bother the listener again.
    const bool change = s.state != state || s.reason != reason;
    s.state = state;
    s.reason = std::move(reason);
    s.answered = true;
    s.changed.notify_all();
    if (change)
        Notify();
}

// For callers that do not hold mu. The mutex is not recursive: calling this under the lock would
// block for good.
void SetStateLocked(Session& s, BrokerState state, std::string reason)
{
    std::lock_guard lock(s.mu);
    SetState(s, state, std::move(reason));
}

// ---- libmosquitto's callbacks (on the publisher's thread) -------------------------------------

void OnConnect(mosquitto* m, void* obj, int rc)
{
    // The session given to mosquitto_new comes back as obj.
    Session& s = *static_cast<Session*>(obj);
    // The broker answered but turned the client down. The Refused state set here makes Lost choose
    // the longest pause before the next try.
    if (rc != 0) {
        SetStateLocked(s, BrokerState::Refused, mosquitto_connack_string(rc));
        return;
    }
    s.connected = true;
    // Unacknowledged messages of the last connection are sent again by the library; they
    // count when acknowledged (or as dropped at the stop), outside the window.
    s.resent.insert(s.resent.end(), s.unacked.begin(), s.unacked.end());
    s.unacked.clear();
    // Bounds the list over repeated breaks: the oldest ids beyond four windows are forgotten and
    // counted as dropped. If one is acknowledged later, OnPublish no longer finds it and does not
    // count it as published.
    if (const size_t excess = s.resent.size() > 4 * kMqttWindow ? s.resent.size() - 4 * kMqttWindow : 0) {
        s.resent.erase(s.resent.begin(), s.resent.begin() + static_cast<long>(excess));
        std::lock_guard lock(s.mu);
        s.dropped += static_cast<long>(excess);
    }
    std::string sensor;
    {
        // Text and flag change under one lock: an update that comes after this sets the flag again
        // and goes out with HandOver. The text is sent at every connect, whether or not it is new.
        std::lock_guard lock(s.mu);
        sensor = s.sensorJson;
        s.sensorDirty = false;
        SetState(s, BrokerState::Connected, "");
    }
    // Retained, so it replaces an "offline" the broker may still hold, and later subscribers see
    // it at once. The 6 is the length of the text.
    mosquitto_publish(m, nullptr, s.Topic("status").c_str(), 6, "online", 1, true);
    // Empty until the first measurement of the session has described the sensor.
    if (!sensor.empty())
        mosquitto_publish(m, nullptr, s.Topic("sensor").c_str(), static_cast<int>(sensor.size()), sensor.data(), 1,
                          true);
}

void OnDisconnect(mosquitto*, void* obj, int rc)
{
    Session& s = *static_cast<Session*>(obj);
    s.connected = false;
    s.socketOpen = false; // the library has closed it
    std::lock_guard lock(s.mu);
    // Only a working connection turns into Down here: a refusal keeps its own reason, and the
    // disconnect requested by a stop is no loss.
    if (s.state == BrokerState::Connected && !(s.stopping && rc == 0))
        SetState(s, BrokerState::Down, "connection lost");
}

// At this quality of service the library calls this when the broker's acknowledgement arrives.
// Taking the id off unacked makes room in the window for HandOver.
void OnPublish(mosquitto*, void* obj, int mid)
{
    Session& s = *static_cast<Session*>(obj);
    std::vector<int>* list = &s.unacked;
    auto it = std::find(list->begin(), list->end(), mid);
    if (it == list->end()) {
        list = &s.resent;
        it = std::find(list->begin(), list->end(), mid);
    }
    if (it == list->end())
        return; // the status or the sensor message
    list->erase(it);
    std::lock_guard lock(s.mu);
    ++s.published;
}

// Keeps the latest error line, which ConnectError adds to a TLS failure because the result code
// alone does not give the cause.
void OnLog(mosquitto*, void* obj, int level, const char* text)
{
    if (level == MOSQ_LOG_ERR && text)
        static_cast<Session*>(obj)->lastError = text;
}

// ---- the publisher's thread ---------------------------------------------------------------------

std::string ConnectError(const Session& s, int rc)
{
    // The cause is in errno, so this must run before another call can overwrite it.
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    if (rc == MOSQ_ERR_EAI)
        return "unknown host " + s.config.target.host;
    if (rc == MOSQ_ERR_TLS && !s.lastError.empty())
        return "TLS: " + s.lastError;
    return mosquitto_strerror(rc);
}

// These failures are reported as Refused, not Down. A protocol error in errno is counted among
// them.
bool TlsFailure(int rc) { return rc == MOSQ_ERR_TLS || (rc == MOSQ_ERR_ERRNO && errno == EPROTO); }

// Hands queued messages to the library while the window has room. A result other than
// MOSQ_ERR_SUCCESS means the connection is gone.
int HandOver(Session& s)
{
    // The sensor message goes ahead of the queued measurements and outside the window. It is
    // copied under the lock and published without it, so the stream does not wait for the library.
    std::string sensor;
    {
        std::lock_guard lock(s.mu);
        if (s.sensorDirty)
            sensor = s.sensorJson;
        s.sensorDirty = false;
    }
    if (!sensor.empty())
        mosquitto_publish(s.mosq, nullptr, s.Topic("sensor").c_str(), static_cast<int>(sensor.size()),
                          sensor.data(), 1, true);
    // Only messages of this connection count; those in resent do not use up the window.
    while (s.unacked.size() < static_cast<size_t>(kMqttWindow)) {
        Item item;
        long dropped = 0, queued = 0;
        {
            std::lock_guard lock(s.mu);
            if (s.queue.empty())
                return MOSQ_ERR_SUCCESS;
            item = s.queue.front();
            s.queue.pop_front();
            // Read together with the removal, so a health message reports the queue as it stood at
            // that moment.
            dropped = s.dropped;
            queued = static_cast<long>(s.queue.size());
        }
        const std::string payload = item.health ? HealthJson(item.unixMs, item.figures, dropped, queued)
                                                : MeasurementJson(item.unixMs, item.sample);
        int mid = 0;
        const int rc = mosquitto_publish(s.mosq, &mid, s.Topic(item.health ? "health" : "measurement").c_str(),
                                         static_cast<int>(payload.size()), payload.data(), 1, false);
        // The item has already left the queue, so it is counted as dropped here.
        if (rc != MOSQ_ERR_SUCCESS) {
            std::lock_guard lock(s.mu);
            ++s.dropped;
            return rc;
        }
        // Adding the id after the publish is early enough: acknowledgements are read by
        // mosquitto_loop_read on this same thread.
        s.unacked.push_back(mid);
    }
    return MOSQ_ERR_SUCCESS;
}

// One pass over the socket: read, write, keep-alive, then more from the queue when due.
int Service(Session& s, SocketReady ready, bool handOver)
{
    int rc = MOSQ_ERR_SUCCESS;
    if (ready.readable)
        rc = mosquitto_loop_read(s.mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS && s.socketOpen && (mosquitto_want_write(s.mosq) || ready.writable))
        rc = mosquitto_loop_write(s.mosq, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(s.mosq);
    if (rc == MOSQ_ERR_SUCCESS && s.connected && handOver)
        rc = HandOver(s);
    return rc;
}

bool Configure(Session& s, std::string& why)
{
    const MqttConfig& c = s.config;
    static std::mt19937 random{std::random_device{}()};
    char id[MOSQ_MQTT_ID_MAX_LENGTH + 1];
    std::snprintf(id, sizeof id, "%.10s-%d-%04x", c.clientName.c_str(), static_cast<int>(QCoreApplication::applicationPid()),
                  static_cast<unsigned>(random() & 0xFFFF));
    s.mosq = mosquitto_new(id, true, &s);
    if (!s.mosq) {
        why = "the MQTT library could not start: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(s.mosq, OnConnect);
    mosquitto_disconnect_callback_set(s.mosq, OnDisconnect);
    mosquitto_publish_callback_set(s.mosq, OnPublish);
    mosquitto_log_callback_set(s.mosq, OnLog);
    // Beside the window of measurements, the status and sensor messages.
    mosquitto_max_inflight_messages_set(s.mosq, kMqttWindow + 4);
    if (mosquitto_will_set(s.mosq, s.Topic("status").c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
        why = "the topic prefix is not valid for the broker";
        return false;
    }
    if (!c.target.user.empty() &&
        mosquitto_username_pw_set(s.mosq, c.target.user.c_str(), c.password.empty() ? nullptr : c.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        why = "the user name is not valid for the broker";
        return false;
    }
    if (c.target.tls) {
        // The library opens the CA file by name, which waits for good on a FIFO.
        if (!c.caFile.empty() && !CheckMqttCaFile(c.caFile, why))
            return false;
        const std::string caDir = SystemCaDirectory();
        if (why = MqttCaRefusal(c.caFile, caDir, c.caFileOption); !why.empty())
            return false;
        if (c.caFile.empty())
            mosquitto_int_option(s.mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const int rc = c.caFile.empty() ? mosquitto_tls_set(s.mosq, nullptr, caDir.c_str(), nullptr, nullptr, nullptr)
                                        : mosquitto_tls_set(s.mosq, c.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            why = c.caFile.empty() ? "no CA certificates in " + caDir : "CA file " + c.caFile + " cannot be read";
            return false;
        }
    }
    return true;
}

// Connects (the first time, or again after the back-off); the outcome in the state.
void Attempt(Session& s, bool first, double& retryAt, double& backoff)
{
    // So that a TLS line from an earlier attempt is not given as the reason for this one.
    s.lastError.clear();
    const MqttTarget& t = s.config.target;
    // The first call stores host, port and keep-alive in the library, and mosquitto_reconnect uses
    // them again, even if that first call failed.
    const int rc = first ? mosquitto_connect(s.mosq, t.host.c_str(), t.port, kMqttKeepAlive) : mosquitto_reconnect(s.mosq);
    // Only the socket is open now. The state changes when OnConnect brings the broker's answer.
    if (rc == MOSQ_ERR_SUCCESS) {
        s.socketOpen = true;
        return;
    }
    SetStateLocked(s, TlsFailure(rc) ? BrokerState::Refused : BrokerState::Down, ConnectError(s, rc));
    // The current pause is used first and then doubled: 1, 2, 4 and so on up to kMqttBackoffMax.
    retryAt = Now() + backoff;
    backoff = std::min(backoff * 2.0, kMqttBackoffMax);
}

// The connection broke (or was refused): what was on its way and unacknowledged is sent
// again by the library after the next connect; a retry follows after the back-off.
void Lost(Session& s, int rc, double& retryAt, double& backoff)
{
    s.socketOpen = false;
    s.connected = false;
    {
        std::lock_guard lock(s.mu);
        // The order matters: a refusal already reported by OnConnect keeps its reason, and a Down
        // set by OnDisconnect keeps "connection lost". A new reason is set only where no callback
        // gave one.
        if (s.state == BrokerState::Refused)
            backoff = kMqttBackoffMax; // nothing will change soon: knock seldom
        else if (TlsFailure(rc))
            SetState(s, BrokerState::Refused, ConnectError(s, rc));
        else if (s.state != BrokerState::Down)
            SetState(s, BrokerState::Down, rc == MOSQ_ERR_KEEPALIVE ? "the broker stopped answering"
                                                                      : ConnectError(s, rc));
    }
    retryAt = Now() + backoff;
    backoff = std::min(backoff * 2.0, kMqttBackoffMax);
}

bool TimeToEnd(Session& s)
{
    std::lock_guard lock(s.mu);
    if (!s.stopping)
        return false;
    // Without a connection nothing can be flushed, so a stop ends at once. With one, the thread
    // goes on until everything is acknowledged or the time given to the stop is over.
    return !s.connected || (s.queue.empty() && s.unacked.empty() && s.resent.empty()) || Now() >= s.stopBy;
}

// "offline" and a clean disconnect, given a moment to leave.
void SayGoodbye(Session& s)
{
    if (!s.connected)
        return;
    mosquitto_publish(s.mosq, nullptr, s.Topic("status").c_str(), 7, "offline", 1, true);
    mosquitto_disconnect(s.mosq);
    const double until = Now() + 0.5;
    while (s.socketOpen && mosquitto_want_write(s.mosq) && Now() < until) {
        WaitOnSocket(s.wake, mosquitto_socket(s.mosq), true, false, 50);
        if (mosquitto_loop_write(s.mosq, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

// Messages are handed to the library at most every kMqttBatchSeconds, sooner once half a
// window waits or a stop wants them out: the thread wakes a few dozen times a second, not
// once a frame. The first message after a pause goes at once.
bool HandOverDue(Session& s, double next)
{
    if (Now() >= next)
        return true;
    std::lock_guard lock(s.mu);
    return s.stopping || s.queue.size() >= static_cast<size_t>(kMqttWindow / 2);
}

// Rounded up, so that poll does not return just before t and spin: 12.3 ms gives 13. A time
// already past gives 1, and 3 s gives 500, so the loop comes round at least twice a second.
int MsUntil(double t) { return std::clamp(static_cast<int>((t - Now()) * 1000.0) + 1, 1, 500); }

void Run(std::shared_ptr<Session> session)
{
    Session& s = *session;
    double retryAt = 0.0, backoff = kMqttBackoffFirst, nextHandOver = 0.0;
    bool first = true;
    while (!TimeToEnd(s)) {
        if (!s.socketOpen && Now() >= retryAt) {
            Attempt(s, first, retryAt, backoff);
            first = false;
            if (s.socketOpen)
                backoff = kMqttBackoffFirst;
        }
        const bool due = s.connected && HandOverDue(s, nextHandOver);
        // Woken by new messages only when they may go; a stop wakes it while it is not connected.
        const bool listen = due || !s.connected;
        const int sock = s.socketOpen ? mosquitto_socket(s.mosq) : -1;
        const bool wantWrite = sock >= 0 && mosquitto_want_write(s.mosq);
        const int waitMs = !s.socketOpen ? MsUntil(retryAt) : s.connected && !due ? MsUntil(nextHandOver) : 500;
        const SocketReady ready = WaitOnSocket(s.wake, sock, wantWrite, listen, waitMs);
        if (!s.socketOpen)
            continue;
        const bool handOver = s.connected && HandOverDue(s, nextHandOver);
        if (const int rc = Service(s, ready, handOver); rc != MOSQ_ERR_SUCCESS)
            Lost(s, rc, retryAt, backoff);
        else if (handOver)
            nextHandOver = Now() + kMqttBatchSeconds;
    }
    SayGoodbye(s);
    mosquitto_destroy(s.mosq);
    s.mosq = nullptr;
    std::lock_guard lock(s.mu);
    s.dropped += static_cast<long>(s.queue.size() + s.unacked.size() + s.resent.size());
    s.queue.clear();
    s.unacked.clear();
    s.resent.clear();
    s.finished = true;
    s.changed.notify_all();
}

// The thread is woken for the first message after a pause and when half a window waits;
// the others it takes at its next hand-over.
void Enqueue(Session& s, const Item& item)
{
    size_t size = 0;
    {
        std::lock_guard lock(s.mu);
        // Nothing is accepted after a stop, so the flush works on a queue that can only shrink.
        if (s.stopping)
            return;
        // When the queue is full the oldest item gives way, so the newest data survives a long
        // break.
        if (s.queue.size() >= s.config.queueCapacity) {
            s.queue.pop_front();
            ++s.dropped;
        }
        s.queue.push_back(item);
        size = s.queue.size();
    }
    // Compared for equality, not for more: with a window of 20 the thread is woken at sizes 1 and
    // 10, not for every message between or beyond. Woken after unlocking, it does not run straight
    // into the lock.
    if (size == 1 || size == static_cast<size_t>(kMqttWindow / 2))
        s.Wake();
}

MqttStatus StatusOf(Session& s)
{
    std::lock_guard lock(s.mu);
    MqttStatus st;
    // A thread that has ended reads as Off whatever its last state; the reason is kept.
    st.state = s.finished ? BrokerState::Off : s.state;
    st.reason = s.reason;
    st.url = s.url;
    st.published = s.published;
    st.dropped = s.dropped;
    st.queued = static_cast<long>(s.queue.size());
    return st;
}

} // namespace

bool MqttStart(const MqttConfig& config, std::string& why)
{
    MqttStop(0.5);
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    auto s = std::make_shared<Session>();
    s->config = config;
    s->config.queueCapacity = std::clamp<size_t>(config.queueCapacity, 1, kMqttQueueMax);
    s->url = MqttUrlText(config.target);
    if (!OpenSocketWake(s->wake, why)) {
        why = "cannot start the publisher: " + why;
        return false;
    }
    if (!Configure(*s, why)) {
        if (s->mosq)
            mosquitto_destroy(s->mosq);
        return false;
    }
    s->config.password.assign(s->config.password.size(), '\0'); // the library keeps its own copy
    sensorSent = false;
    s->thread = std::thread(Run, s);
    s->cpuClock = CpuClockOf(s->thread);
    current = s;
    Notify();
    return true;
}

// True from a successful start until MqttStop, also while the broker is out of reach.
bool MqttRunning() { return current != nullptr; }

BrokerState MqttAwaitFirstAnswer(double seconds)
{
    if (!current)
        return BrokerState::Off;
    Session& s = *current;
    std::unique_lock lock(s.mu);
    // The condition covers an answer that came before the wait, and wake-ups without one. If the
    // time runs out, the state is still Connecting.
    s.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return s.answered; });
    return s.state;
}

void MqttStop(double flushSeconds)
{
    if (!current)
        return;
    // Taken out of current first: from here on the publish functions find no session and
    // MqttRunning is false.
    std::shared_ptr<Session> s = std::move(current);
    current.reset();
    {
        std::unique_lock lock(s->mu);
        s->stopping = true;
        s->stopBy = Now() + flushSeconds;
    }
    s->Wake();
    {
        std::unique_lock lock(s->mu);
        // The thread may sit in a connect that takes its time: it is left to end on its own.
        s->changed.wait_for(lock, std::chrono::duration<double>(flushSeconds + 1.0), [&] { return s->finished; });
    }
    bool finished = false;
    {
        std::lock_guard lock(s->mu);
        finished = s->finished;
    }
    // A finished thread has only to return, so the join is short. A thread object must be joined
    // or detached before it is destroyed with the session.
    if (finished)
        s->thread.join();
    else
        s->thread.detach();
    lastStatus = StatusOf(*s);
    // The thread has not settled its counts yet, so the messages still queued are counted as
    // dropped here.
    if (!finished) {
        lastStatus.dropped += lastStatus.queued;
        lastStatus.queued = 0;
    }
    lastStatus.state = BrokerState::Off;
    Notify();
}

void MqttPublishMeasurement(long frame)
{
    if (!current)
        return;
    Session& s = *current;
    // Compared at every measurement, but the JSON text is built only after a change. HandOver
    // sends it ahead of the queued measurements.
    if (SensorSignature now = SensorNow(); !sensorSent || !(now == lastSensor)) {
        lastSensor = std::move(now);
        sensorSent = true;
        // Built before taking the lock, which the publisher's thread needs too.
        std::string json = SensorJson();
        {
            std::lock_guard lock(s.mu);
            s.sensorJson = std::move(json);
            s.sensorDirty = true;
        }
    }
    Item item{};
    item.health = false;
    item.unixMs = UnixMs();
    item.sample = {.frame = frame,
                   .ledge = Ledge,
                   .redge = Redge,
                   .mvalue = Mvalue,
                   .edges = edcnt,
                   .diag = diagstate,
                   .evalStart = mvstart,
                   .evalEnd = mvend,
                   .paperTrigger = anaPTrig,
                   .anaMax = anaMax,
                   .anaMin = anaMin,
                   .inputs = instate,
                   .videoMax = videoMax,
                   .dynThreshold = dynthd,
                   .teach = parameter.teachValue,
                   .upper = parameter.upperTolerance,
                   .lower = parameter.lowerTolerance,
                   .virtPixel = ccdvirtpixel,
                   .umValue = umValue};
    Enqueue(s, item);
}

void MqttPublishHealth(const StreamHealth& health)
{
    if (!current)
        return;
    Item item{};
    item.health = true;
    item.unixMs = UnixMs();
    item.figures = health;
    Enqueue(*current, item);
}

// After a stop the last session's URL, reason and counts remain readable.
MqttStatus MqttStatusNow() { return current ? StatusOf(*current) : lastStatus; }

const char* BrokerStateName(BrokerState state)
{
    switch (state) {
    case BrokerState::Off: return "off";
    case BrokerState::Connecting: return "connecting";
    case BrokerState::Connected: return "connected";
    case BrokerState::Down: return "down";
    case BrokerState::Refused: return "refused";
    }
    // Reached only by a value outside the enumeration.
    return "off";
}

std::string MqttStateText()
{
    const MqttStatus st = MqttStatusNow();
    // No URL means there is no session to describe, and the text is empty.
    if (st.url.empty())
        return {};
    std::string text = std::string("MQTT ") + BrokerStateName(st.state);
    // The reason is added only where it explains a failure, as in "MQTT down (connection lost), 3
    // dropped".
    if (!st.reason.empty() && (st.state == BrokerState::Down || st.state == BrokerState::Refused))
        text += " (" + st.reason + ")";
    return text + ", " + std::to_string(st.dropped) + " dropped";
}

void SetMqttListener(void (*listener)()) { mqttListener = listener; }

double MqttThreadCpuSeconds()
{
    return current ? ThreadCpuSeconds(current->cpuClock) : 0.0;
}
