// One application object for every test of this executable (offscreen platform).
#include "platform/ui.h"

#include <gtest/gtest.h>

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_EQ(InitCVIRTE(argc, argv), 1);
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace
