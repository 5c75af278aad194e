// The Qt Core application a unit test of the serial layer or its device watch needs (event
// processing, socket notifiers): made for a suite when no other made one, and ended with the
// suite, before the toolkit's own program-wide state ends.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <thread>

class CoreApplicationForSuite {
public:
    static void Begin()
    {
        if (QCoreApplication::instance() != nullptr)
            return;
        static int argc = 1;
        static char name[] = "unit_tests";
        static char* argv[] = {name, nullptr};
        app() = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void End() { app().reset(); }

private:
    static std::unique_ptr<QCoreApplication>& app()
    {
        static std::unique_ptr<QCoreApplication> a;
        return a;
    }
};

// Handles events until done() holds, for at most 5 s; whether it came to hold.
template <class Done> bool PumpUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
