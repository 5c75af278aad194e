// Publishing the measurement stream to the plant's MQTT broker (libmosquitto).
//
// Principles of operation
//   One publisher per process. MqttStart starts a thread of its own that owns the broker
//   connection: it connects, reconnects with back-off (kMqttBackoffFirst doubling up to
//   kMqttBackoffMax), and sends. The stream's side only enqueues: MqttPublishMeasurement and
//   MqttPublishHealth copy the values into a bounded queue and wake the thread; nothing on
//   the request path waits for the network. The thread sends what has gathered every
//   kMqttBatchSeconds, so it wakes a few dozen times a second, not once a frame. When the
//   queue is full (the broker is slow or gone) the oldest message is dropped and counted.
//   Messages go out with QoS 1, at most kMqttWindow unacknowledged at a time, and count as
//   published when the broker has them.
//   Topics under the prefix of the URL:
//     <prefix>/measurement  one JSON object per measurement frame
//     <prefix>/health       the link's figures, once a second while a stream runs
//     <prefix>/sensor       identity and parameter set, retained, sent again when they change
//     <prefix>/status       "online" / "offline", retained; "offline" is also the last will
//   State changes (connected, gone, refused) reach the listener on the thread of the
//   application object, queued. The password is never part of a text this module makes.
//   Qt Core and libmosquitto only; the values come from the sensor library's globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMqttQueueDefault = 1000; // messages held while the broker is slow or away
constexpr size_t kMqttQueueMax = 1000000;
constexpr int kMqttWindow = 64;            // messages sent and not yet acknowledged
constexpr double kMqttBatchSeconds = 0.05; // the queue goes out at most this often (sooner when full)
constexpr double kMqttBackoffFirst = 0.5;  // seconds before the first reconnect
constexpr double kMqttBackoffMax = 5.0;
constexpr int kMqttKeepAlive = 10;         // seconds; a silent broker is given up after 1.5 times that

// Where to publish: mqtt://[user@]host[:port]/prefix, or mqtts:// for TLS (port 8883).
struct MqttTarget {
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string prefix; // topic prefix, no '/' at either end
    std::string user;   // from the URL; empty: none
};
// Checks and splits a URL. False with the reason in `why`; a URL holding a password is
// refused, and `why` never repeats the URL.
bool ParseMqttUrl(std::string_view url, MqttTarget& target, std::string& why);
// The URL as it may be shown: scheme, user, host, port and prefix.
std::string MqttUrlText(const MqttTarget& target);

// The password from the first line of a file (line end removed), opened only as a regular
// file and without waiting. False with `why` (the file's name and the system's reason or what
// stands there, "password file X is a FIFO, not a file"; never its content).
bool ReadMqttPasswordFile(const std::string& path, std::string& password, std::string& why);
// Whether the CA file is a regular file that can be read, looked at without waiting (a FIFO,
// device, socket or directory is refused, named as what it is). False with `why`.
bool CheckMqttCaFile(const std::string& path, std::string& why);
// Why an mqtts:// connection cannot be made with these CA certificates: none given (`caFile`
// empty) and the system has no directory of them to trust (`systemCaDir` empty: Windows keeps
// its own store, which the library cannot read). The text names `caFileOption`, how the user
// gives a CA file. Empty when the connection can be tried.
std::string MqttCaRefusal(const std::string& caFile, const std::string& systemCaDir, const std::string& caFileOption);
// DRAV_MQTT_PASSWORD, or empty.
std::string MqttPasswordFromEnvironment();

// A word of a command line that carries a password, as it may be shown: an option naming a
// password ("--mqtt-password", "--mqtt-password=... (hidden)"; a "-file" option names a
// file, not a password) or a URL with user:password@ ("mqtt://tech:(hidden)@host/p").
// Empty for any other word.
std::string PasswordWordShown(std::string_view word);
// `text` with every such option's value and URL's password hidden, for texts that echo
// what they were given.
std::string HideSecrets(std::string_view text);

struct MqttConfig {
    MqttTarget target;
    std::string password;   // empty: none (a password needs a user)
    std::string caFile;     // mqtts: the CA certificates (PEM); empty: the system's
    std::string caFileOption = "a CA file"; // how the user gives caFile, for the texts
    size_t queueCapacity = kMqttQueueDefault;
    std::string clientName; // begins the client id ("dravctl", "DRAV-Vovov")
};

enum class BrokerState : uint8_t {
    Off,        // no publisher
    Connecting, // first attempt under way
    Connected,
    Down,       // not reachable or connection lost: reconnecting
    Refused,    // the broker refused us (credentials, not authorised) or TLS failed: retrying
};

// Starts the publisher (stopping one that runs). False with `why` when it cannot start at
// all (the CA file unreadable, the library failing).
bool MqttStart(const MqttConfig& config, std::string& why);
bool MqttRunning();
// Waits up to `seconds` for the first attempt's outcome: Connected, Down or Refused
// (Connecting when the time ran out).
BrokerState MqttAwaitFirstAnswer(double seconds);
// Sends what is queued (waiting at most `flushSeconds`), publishes "offline", disconnects.
// What was not delivered by then counts as dropped. The counters stay readable afterwards.
void MqttStop(double flushSeconds = 2.0);

// One measurement frame the sensor sent, taken from the streamed values now (call right
// after CopyPPtoRAW36 of a frame with rx_measurement true); `frame` numbers the frames of
// the stream from 1. Also sends the sensor's identity and parameter set when they changed.
void MqttPublishMeasurement(long frame);
// The link's figures since the stream started.
struct StreamHealth {
    long frames = 0, timeouts = 0, badFrames = 0;
    double seconds = 0.0, framesPerSecond = 0.0, lineLoad = 0.0; // load: share of the line, 0..1
};
void MqttPublishHealth(const StreamHealth& health);

struct MqttStatus {
    BrokerState state = BrokerState::Off;
    std::string reason;   // why Down or Refused
    std::string url;      // MqttUrlText of the target
    long published = 0;   // acknowledged by the broker
    long dropped = 0;     // dropped from a full queue, or not delivered by the stop
    long queued = 0;      // waiting now
};
MqttStatus MqttStatusNow();
// "connected", "down", "refused", "off"...
const char* BrokerStateName(BrokerState state);
// One line for a status field: "MQTT connected, 0 dropped", "MQTT down (Connection refused),
// 12 dropped". Empty when no publisher ever ran.
std::string MqttStateText();
// Called (queued, on the application object's thread) when the broker's state changes.
void SetMqttListener(void (*listener)());
// CPU seconds the publisher's thread has used (for the benchmarks), 0 without one.
double MqttThreadCpuSeconds();

// "OK", "HIGH" or "LOW": a measured value in pixels against the tolerance window around the
// teach value, as the displays colour it (upper limit at most the last pixel, lower at least 1).
const char* ToleranceState(uint16_t value, uint16_t teach, uint16_t upper, uint16_t lower, uint16_t virtPixel);
