// mqtts:// without a CA file where the system has no CA directory says what to give.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "publish/mqtt.h"

namespace {

TEST(MqttCa, WithoutASystemDirectoryACaFileIsAskedFor)
{
    EXPECT_EQ(MqttCaRefusal("", "/etc/ssl/certs", "--mqtt-cafile FILE"), "");
    EXPECT_EQ(MqttCaRefusal("plant-ca.pem", "", "--mqtt-cafile FILE"), "");
    const std::string why = MqttCaRefusal("", "", "--mqtt-cafile FILE");
    EXPECT_NE(why.find("mqtts:// needs --mqtt-cafile FILE"), std::string::npos) << why;
}

TEST(MqttCa, TheStartSaysSoWhereTheSystemHasNoDirectory)
{
    MqttConfig c;
    std::string why;
    ASSERT_TRUE(ParseMqttUrl("mqtts://127.0.0.1:1/plant", c.target, why)) << why;
    c.caFileOption = "--mqtt-cafile FILE";
    c.clientName = "test";
    const bool started = MqttStart(c, why);
    MqttStop(0.0);
    if (SystemCaDirectory().empty()) {
        EXPECT_FALSE(started);
        EXPECT_NE(why.find("mqtts:// needs --mqtt-cafile FILE"), std::string::npos) << why;
    } else {
        EXPECT_TRUE(started) << why; // a broker that is not there is the thread's to find
    }
}

} // namespace
