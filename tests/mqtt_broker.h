// A real MQTT broker for tests (mosquitto as a child process on a free loopback port) and a
// subscriber that collects what arrives (libmosquitto with its own thread).
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where CMake found the broker and its password tool ("" when absent).
#ifndef DRAV_MOSQUITTO_EXE
#define DRAV_MOSQUITTO_EXE ""
#endif
#ifndef DRAV_MOSQUITTO_PASSWD_EXE
#define DRAV_MOSQUITTO_PASSWD_EXE ""
#endif

inline bool BrokerAvailable() { return QFile::exists(DRAV_MOSQUITTO_EXE); }

// GTEST_SKIP only when the broker is not installed (CI installs it).
#define REQUIRE_BROKER()                                                                       \
    do {                                                                                       \
        if (!BrokerAvailable())                                                                \
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";       \
    } while (0)

class TestBroker {
public:
    ~TestBroker() { Kill(); }

    // Starts the broker on a free port with `extra` configuration lines. False on failure.
    bool Start(const std::string& extra = "allow_anonymous true\n")
    {
        if (!dir_.isValid())
            return false;
        // Started as root, the broker reads its password file as the user it drops to.
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther);
        port_ = FreePort();
        conf_ = dir_.filePath("broker.conf");
        QFile f(conf_);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(("listener " + std::to_string(port_) + " 127.0.0.1\n" + extra).c_str());
        f.close();
        return Restart();
    }
    // Starts it again on the same port (after Kill).
    bool Restart()
    {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->setStandardOutputFile(dir_.filePath("broker.log"), QIODevice::Append);
        process_->start(DRAV_MOSQUITTO_EXE, {"-c", conf_});
        if (!process_->waitForStarted(5000))
            return false;
        for (int i = 0; i < 250; ++i) { // until it listens
            if (Listening())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    void Signal(int sig) const
    {
        if (process_ && process_->state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(process_->processId()), sig);
    }
    void Kill()
    {
        if (!process_)
            return;
        Signal(SIGCONT);
        Signal(SIGKILL);
        process_->waitForFinished(5000);
        process_.reset();
    }
    int port() const { return port_; }
    // A file beside the broker's configuration (a password file it can read).
    QString path(const char* name) const { return dir_.filePath(name); }
    std::string url(const std::string& prefix) const
    {
        return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
    }

private:
    static int FreePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    bool Listening() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    QTemporaryDir dir_;
    QString conf_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

struct MqttMessage {
    std::string topic, payload;
    bool retained;
};

// Subscribes to `topic` (again after every reconnect) and keeps what arrives.
class TestSubscriber {
public:
    TestSubscriber(int port, std::string topic, const char* user = nullptr, const char* password = nullptr)
        : topic_(std::move(topic))
    {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (user)
            mosquitto_username_pw_set(mosq_, user, password);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<TestSubscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<TestSubscriber*>(self);
            std::lock_guard lock(s->mu_);
            ++s->subscribed_;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<TestSubscriber*>(self);
            std::lock_guard lock(s->mu_);
            s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen),
                                    m->retain});
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
        mosquitto_loop_start(mosq_);
    }
    ~TestSubscriber()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    // True once the broker confirmed the subscription (the first one, or `times` in all).
    bool WaitSubscribed(int times = 1, double seconds = 10.0)
    {
        return WaitUntil([&] { return subscribed_ >= times; }, seconds);
    }
    std::vector<MqttMessage> messages()
    {
        std::lock_guard lock(mu_);
        return messages_;
    }
    std::vector<MqttMessage> on(const std::string& topic)
    {
        std::vector<MqttMessage> out;
        for (const MqttMessage& m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    // Waits until `done` holds for the messages on `topic` (or the time is up).
    bool WaitFor(const std::string& topic, const std::function<bool(const std::vector<MqttMessage>&)>& done,
                 double seconds = 15.0)
    {
        return WaitUntil([&] { return done(OnLocked(topic)); }, seconds);
    }

private:
    std::vector<MqttMessage> OnLocked(const std::string& topic) const
    {
        std::vector<MqttMessage> out;
        for (const MqttMessage& m : messages_)
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    template <class F> bool WaitUntil(F done, double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (done())
                    return true;
            }
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string topic_;
    mosquitto* mosq_ = nullptr;
    std::mutex mu_;
    int subscribed_ = 0;
    std::vector<MqttMessage> messages_;
};
