#include "commands/popup.h"

#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/video.h"

namespace {

constexpr uint16_t kVideoLimitSelector = 3;

// Four blocks of one stored table, in polled mode, then the bar graph and the video axis.
void ReadStoredTable(uint16_t selector)
{
    SetPolledMode();
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    for (uint16_t offset : {0, 64, 128, 192})
        if (!ReadData64(offset, selector))
            break;
    SetFrameMode();
    PlotVIDEOBarGraph();
    SetAxisScalingMode(pPA, PANEL_VIDEOGRAPH, Axis::Y, AxisMode::Manual, 1.0, ADCMAX);
}

} // namespace

int GetEEThreshold()
{
    int selector = 0;
    GetCtrlVal(pPara2, PARA2_THDSELECT, selector);
    src_flag = selector;
    ReadStoredTable(static_cast<uint16_t>(src_flag));
    int mode = 0;
    GetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
    PlotVIDEOCurve(adcbuf, mode == 0 ? thdArray : thdArrayEE, xArray, VAL_DK_GREEN);
    return 0;
}

int GetEEVideoLimit()
{
    ReadStoredTable(kVideoLimitSelector);
    BeginVideoGraph();
    PlotVideoTrace(adcbuf, xArray, VAL_RED);
    PlotVideoTrace(thdArrayVLIMIT, xArray, VAL_ORANGE);
    EndVideoGraph();
    return 0;
}
