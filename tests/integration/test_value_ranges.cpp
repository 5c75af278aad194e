// GET from FILE through the main panel's buttons: a value outside its field's type refuses
// the file whole (nothing taken, the status line says where), one inside it but beyond the
// identified sensor's pixels is repaired as the panels' edits bound it, said in the status
// line, shown on the panels and sent by the next SEND.
#include "fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/main.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "sim/sensor.h"

namespace {

class ValueRanges : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        DisplayPanel(pPA);
    }
    void TearDown() override
    {
        HidePanel(pPA);
        SensorTest::TearDown();
    }
    // GET with FILE ticked, the file chosen in the dialog.
    void GetFromFile(const QByteArray& text)
    {
        const QString path = dir.filePath("p.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        if (target != DATFILE)
            ClickWidget(pPA, PANEL_FILE); // a click on the ticked one would tick RAM
        ASSERT_EQ(target, DATFILE);
        QueuePopupAnswer(1, path.toStdString());
        ClickWidget(pPA, PANEL_GET);
    }
    static uint16_t Shown(int panel, int control)
    {
        uint16_t v = 0;
        GetCtrlVal(panel, control, v);
        return v;
    }
    std::string FilePath() const { return dir.filePath("p.ini").toStdString(); }
    QTemporaryDir dir;
};

TEST_F(ValueRanges, GetFromFileRefusesValuesOutsideTheirTypeAndRepairsTheRest)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1); // a DRAV-75: 4096 pixels, its set on the panels
    ASSERT_EQ(ccdvirtpixel, 4096);
    for (const char* value : {"65536", "-1", "99999"}) {
        SCOPED_TRACE(value);
        GetFromFile(QByteArray("[PARA0]\r\nPower = 600\r\nTeach-Value = ") + value + "\r\n");
        EXPECT_EQ(StatusLine(), "Parameter not read from file! " + FilePath() + ", line 3: Teach-Value = " + value +
                                    ": outside 0..65535; nothing taken from the file");
        EXPECT_EQ(parameter.power, 500);
        EXPECT_EQ(parameter.teachValue, 512);
        EXPECT_EQ(Shown(pPara2, PARA2_POWER), 500);
        EXPECT_EQ(Shown(pPara2, PARA2_TEACHVALUE), 512);
    }

    GetFromFile("[PARA0]\r\nPower = 600\r\nTeach-Value = 5000\r\n");
    EXPECT_EQ(StatusLine(), "Parameter read from file! Repaired: Teach-Value 5000 -> 4095, Upper-Tolerance 100 -> 1.");
    EXPECT_EQ(Shown(pPara2, PARA2_POWER), 600);
    EXPECT_EQ(Shown(pPara2, PARA2_TEACHVALUE), 4095);
    EXPECT_EQ(Shown(pPara1, PARA1_TOLUP), 1);

    ClickWidget(pPA, PANEL_RAM);
    ASSERT_EQ(target, RAM);
    ClickWidget(pPA, PANEL_SEND);
    EXPECT_EQ(sensor->ramHalf(0)[sim::kPower], 600);
    EXPECT_EQ(sensor->ramHalf(0)[sim::kTeachValue], 4095);
    EXPECT_EQ(sensor->ramHalf(0)[sim::kUpperTol], 1);
}

} // namespace
