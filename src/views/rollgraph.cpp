#include "views/rollgraph.h"

#include <algorithm>

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/held.h"

std::array<double, kRollTraces * kRollSamples> arrayNORM{};

namespace {

// Trace colours, trace 1 first: limits, teach value, measured value, analog range.
constexpr std::array<int, kRollTraces> kTraceColors = {VAL_DK_GREEN, VAL_DK_GREEN, VAL_BLACK,
                                                       VAL_RED,      VAL_RED,      VAL_RED};

// Where the analog output's range comes from in each Analog-Out-Mode.
enum class RangeSrc { Measured, Max, Min, MinOrOne, One, LastPixel };
struct AnalogRange {
    RangeSrc high, low;
};
constexpr AnalogRange kAnalogRange[] = {
    {RangeSrc::Measured, RangeSrc::Measured}, // 0: output follows the value
    {RangeSrc::Max, RangeSrc::Measured},      // 1: maximum hold
    {RangeSrc::Measured, RangeSrc::MinOrOne}, // 2: minimum hold
    {RangeSrc::Max, RangeSrc::Min},           // 3: both
};
constexpr AnalogRange kUnknownRange = {RangeSrc::One, RangeSrc::LastPixel};

int RangeValue(RangeSrc src)
{
    const int last = ccdvirtpixel - 1;
    switch (src) {
    case RangeSrc::Measured: return Mvalue;
    case RangeSrc::Max: return anaMax;
    case RangeSrc::Min: return anaMin;
    case RangeSrc::MinOrOne: return anaMin == last ? 1 : anaMin; // a minimum never set yet
    case RangeSrc::One: return 1;
    case RangeSrc::LastPixel: return last;
    }
    return 0;
}

// One side of the automatic zoom window (direction +1 upper, -1 lower): a fixed margin
// round the teach value for narrow tolerances, twice the tolerance otherwise; a measured
// value outside it widens the window past the value.
int ZoomBound(int teach, int tolerance, int measured, int direction)
{
    const bool narrow = tolerance < 40;
    const int bound = teach + direction * (narrow ? 40 : 2 * tolerance);
    if ((measured - bound) * direction > 0)
        return measured + direction * (narrow ? 60 : 100);
    return bound;
}

double Millimetres(uint16_t pixels)
{
    return static_cast<uint32_t>(parameter.umSlope) * static_cast<double>(pixels) / 1024000.0;
}

} // namespace

void PlotRAWGraph()
{
    const uint16_t mode = parameter.analogOutMode;
    const AnalogRange range = mode < std::size(kAnalogRange) ? kAnalogRange[mode] : kUnknownRange;
    const int high = RangeValue(range.high);
    const int low = RangeValue(range.low);

    SetCtrlVal(pPA, PANEL_TOLUP_MM, Millimetres(parameter.upperTolerance));
    SetCtrlVal(pPA, PANEL_TOLLO_MM, Millimetres(parameter.lowerTolerance));

    const int teach = parameter.teachValue;
    const int measured = Mvalue;
    const int last = ccdvirtpixel - 1;
    const int upper = std::min(teach + parameter.upperTolerance, last);
    const int lower = std::max(teach - parameter.lowerTolerance, 1);
    const int zoomUpper = std::min(ZoomBound(teach, parameter.upperTolerance, measured, 1), last);
    const int zoomLower = std::max(ZoomBound(teach, parameter.lowerTolerance, measured, -1), 1);

    std::shift_left(arrayNORM.begin(), arrayNORM.end(), kRollTraces);
    const int bg = measured > upper || measured < lower ? VAL_RED : VAL_DK_GREEN;
    SetCtrlAttribute(pPA, PANEL_MM, Attr::TextBgColor, DisplayBackground(bg));
    SetCtrlAttribute(pPA, PANEL_PIXEL, Attr::TextBgColor, DisplayBackground(bg));
    const std::array<int, kRollTraces> sample = {upper, lower, teach, measured, low, high};
    std::copy(sample.begin(), sample.end(), arrayNORM.end() - kRollTraces);

    // As many points as the history holds: one more would keep the previous call's newest
    // sample at the left edge.
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::PointsPerScreen, kRollSamples);
    int zoom = 0;
    GetCtrlVal(pPA, PANEL_ZOOM, zoom);
    if (zoom)
        SetAxisScalingMode(pPA, PANEL_ROLLGRAPH, Axis::Y, AxisMode::Manual, zoomLower, zoomUpper);
    else
        SetAxisScalingMode(pPA, PANEL_ROLLGRAPH, Axis::Y, AxisMode::Manual, 0.0, ccdvirtpixel);
    SetRollGraphTraces();
    PlotStripChart(pPA, PANEL_ROLLGRAPH, arrayNORM);
}

void SetRollGraphTraces()
{
    for (int t = 0; t < kRollTraces; ++t)
        SetTraceAttribute(pPA, PANEL_ROLLGRAPH, t + 1, TraceAttr::Color, kTraceColors[size_t(t)]);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::NumTraces, kRollTraces);
}
