#include "views/video.h"

#include "app/main.h"
#include "app/uir.h"
#include "link/com232.h"
#include "platform/ui.h"

namespace {

// Fixed for every model: below 2048 virtual pixels the marker lies outside the axis.
constexpr double kVideoMaxMarkerX = 2048.0;

} // namespace

void BeginVideoGraph()
{
    DeleteGraphPlot(pPA, PANEL_VIDEOGRAPH);
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::RefreshGraph, 0);
}

void PlotVideoTrace(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, int color)
{
    PlotXY(pPA, PANEL_VIDEOGRAPH, x, y, PlotStyle::ThinStep, PointStyle::None, LineStyle::Solid, 1,
           color);
}

void EndVideoGraph() { RefreshGraph(pPA, PANEL_VIDEOGRAPH); }

void PlotVIDEOCurve(const std::array<uint16_t, 256>& profile,
                    const std::array<uint16_t, 256>& reference, const std::array<double, 256>& x,
                    int color)
{
    BeginVideoGraph();
    PlotVideoTrace(profile, x, VAL_RED);
    PlotVideoTrace(reference, x, color);
    PlotPoint(pPA, PANEL_VIDEOGRAPH, kVideoMaxMarkerX, videoMax, PointStyle::SolidCircle, VAL_BLACK);
    EndVideoGraph();
}
