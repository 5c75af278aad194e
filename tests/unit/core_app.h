// The Qt Core application a unit test of the serial layer or the device watch needs (event
// processing, the socket notifiers): made once, if no other test made one.
#pragma once

#include <QCoreApplication>

#include <memory>

inline void EnsureCoreApplication()
{
    static std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "unit_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
}
