// The loopback TCP end of the line: one client at a time, over the system's socket layer.
#include <chrono>
#include <thread>

#include "sim/transport.h"

namespace sim {

namespace {

class TcpLine final : public LineEnd {
   public:
    explicit TcpLine(int port) : port_(port) {}
    ~TcpLine() override { Close(); }

    bool Open(int, std::string& error) override {
        int bound = 0;
        listener_ = net::Listen(port_, bound, error);
        if (listener_ == net::kNoSocket) {
            return false;
        }
        port_ = bound; // a port chosen by the system stays the sensor's after a return
        return true;
    }

    std::string Path() const override { return "tcp://127.0.0.1:" + std::to_string(port_); }

    long Read(uint8_t* buf, std::size_t size, int ms) override {
        if (listener_ == net::kNoSocket) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return 0;
        }
        // One client at a time: the next one waits in the listening queue until the one
        // served leaves (a client that closes and connects again is never turned away).
        if (client_ == net::kNoSocket) {
            if (net::WaitReadable(net::kNoSocket, listener_, ms) & 2) {
                client_ = net::Accept(listener_);
            }
            return client_ == net::kNoSocket ? 0 : -1; // nothing of an earlier client is its request
        }
        if (!(net::WaitReadable(client_, net::kNoSocket, ms) & 1)) {
            return 0;
        }
        const long n = net::Receive(client_, buf, size);
        if (n > 0) {
            return n;
        }
        if (n == -1) {
            return 0;
        }
        net::Close(client_); // the client left: the sensor waits for the next one
        client_ = net::kNoSocket;
        return -1;
    }

    long Write(const uint8_t* data, std::size_t size) override {
        return client_ == net::kNoSocket ? -1 : net::SendSome(client_, data, size);
    }

    void WaitWritable(int ms) override {
        if (client_ != net::kNoSocket) {
            net::WaitWritable(client_, ms);
        }
    }

    int LineBaud() const override { return 0; }

    // What was sent reaches the client before the end does; a moment first, as a plug
    // pulled after the last answer.
    void LetDrain(int ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
        if (client_ != net::kNoSocket) {
            net::ShutdownSend(client_);
        }
    }

    void Close() override {
        if (client_ != net::kNoSocket) {
            net::Close(client_);
        }
        if (listener_ != net::kNoSocket) {
            net::Close(listener_);
        }
        client_ = listener_ = net::kNoSocket;
    }

   private:
    int port_;
    net::Socket listener_ = net::kNoSocket;
    net::Socket client_ = net::kNoSocket;
};

} // namespace

std::unique_ptr<LineEnd> MakeTcpLine(int port) { return std::make_unique<TcpLine>(port); }

} // namespace sim
