/*
 * Draws the video graph and the bar graph with its numeric displays. A video redraw is a bracket:
 * BeginVideoGraph empties the graph and forgets the names given, each PlotVideoTrace adds a curve,
 * and EndVideoGraph shows the result. The colours named so far and the reference's plot number are
 * shared between these steps; the plot number outlives the redraw, so that ShowVideoReference can
 * later exchange that one curve. The bar graph needs none of this state and is rebuilt on each
 * call from the streamed values and the parameters.
 */
#include "views/video.h"

#include <algorithm>
#include <vector>

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/diag.h"
#include "views/held.h"
#include "views/reference.h"

namespace {

// Fixed for every model: below 2048 virtual pixels the marker lies outside the axis.
constexpr double kVideoMaxMarkerX = 2048.0;

// The legend's name of a curve, by the colour it is drawn in.
struct CurveName {
    int color;
    const char* name;
};
constexpr CurveName kCurveNames[] = {
    {VAL_RED, "video profile"}, {VAL_DK_GREEN, "video threshold"}, {VAL_ORANGE, "video low limit"}};

// Colours already in the legend of the graph being drawn: two curves of one colour (the stored
// and the new threshold) are one entry.
std::vector<int> namedColors;

int referencePlot = 0; // its plot in the graph drawn last, 0 when none

void PlotReference()
{
    const VideoProfile& r = VideoReference();
    referencePlot = PlotXY(pPA, PANEL_VIDEOGRAPH, r.x, r.y, PlotStyle::ThinStep, PointStyle::None, LineStyle::Solid,
                           1, kReferenceColor);
    // Only a positive number is taken as a plot. Otherwise the curve gets no name here, and
    // ShowVideoReference does not try to delete it.
    if (referencePlot > 0)
        SetPlotName(pPA, PANEL_VIDEOGRAPH, referencePlot, ReferenceLegend());
}

} // namespace

void BeginVideoGraph()
{
    DeleteGraphPlot(pPA, PANEL_VIDEOGRAPH);
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::RefreshGraph, 0);
    namedColors.clear();
    // The plot went with all the others, so its old number must not stay: ShowVideoReference would
    // delete by it.
    referencePlot = 0;
}

void PlotVideoTrace(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, int color)
{
    // Red is what marks a curve as the profile. A second red curve in one redraw would bring the
    // reference in again.
    if (color == VAL_RED && HasVideoReference()) // one more curve of this redraw, under the profile
        PlotReference();
    const int plot = PlotXY(pPA, PANEL_VIDEOGRAPH, x, y, PlotStyle::ThinStep, PointStyle::None, LineStyle::Solid,
                            1, color);
    if (std::find(namedColors.begin(), namedColors.end(), color) != namedColors.end())
        return;
    // A colour is remembered only when SetPlotName returned 0, so after a failure the next curve
    // of that colour tries again. A colour outside the table stays without a name.
    for (const CurveName& n : kCurveNames)
        if (n.color == color && SetPlotName(pPA, PANEL_VIDEOGRAPH, plot, n.name) == 0)
            namedColors.push_back(color);
}

void EndVideoGraph() { RefreshGraph(pPA, PANEL_VIDEOGRAPH); }

void ShowVideoReference()
{
    // Has to come before PlotReference, which overwrites the number; the old curve could not be
    // removed afterwards.
    if (referencePlot > 0)
        DeleteGraphPlot(pPA, PANEL_VIDEOGRAPH, referencePlot);
    referencePlot = 0;
    if (HasVideoReference())
        PlotReference();
    RefreshGraph(pPA, PANEL_VIDEOGRAPH);
}

void PlotVIDEOCurve(const std::array<uint16_t, 256>& profile,
                    const std::array<uint16_t, 256>& reference, const std::array<double, 256>& x,
                    int color)
{
    BeginVideoGraph();
    PlotVideoTrace(profile, x, VAL_RED);
    PlotVideoTrace(reference, x, color);
    const int marker =
        PlotPoint(pPA, PANEL_VIDEOGRAPH, kVideoMaxMarkerX, videoMax, PointStyle::SolidCircle, VAL_BLACK);
    if (kVideoMaxMarkerX <= ccdvirtpixel) // named only where the axis shows it
        SetPlotName(pPA, PANEL_VIDEOGRAPH, marker, "video maximum");
    EndVideoGraph();
}

// ---- bar graph and numeric displays ----------------------------------------------------------------

namespace {

constexpr double kCursorY = 0.75;

// Measured position by Eval-Mode: left edge, right edge, or the centre of both (1 when
// either is missing).
int MeasuredPosition()
{
    switch (parameter.evalMode) {
    case 0:
        return Ledge;
    case 1:
        return Redge;
    // An edge value of 0 counts as missing. The centre is cut to a whole pixel: edges 100 and 205
    // give 152.
    default:
        return Ledge == 0 || Redge == 0 ? 1 : (Ledge + Redge) / 2;
    }
}

int AnalogValue()
{
    switch (parameter.analogOutMode) {
    case 1:
        return anaMax;
    case 2:
        return anaMin;
    // Both are converted to int first, so the span comes out negative and does not wrap should
    // anaMin lie above anaMax.
    case 3:
        return static_cast<int>(anaMax) - static_cast<int>(anaMin);
    default:
        return Mvalue;
    }
}

void PlotBar(int left, int right, double y1, double y2, int color)
{
    PlotRectangle(pPA, PANEL_BARGRAPH, left, y1, right, y2, color, color);
}

// A left end below 0 becomes 1, a right end beyond the last pixel the line's end.
void PlotToleranceBar(int left, int right)
{
    if (left < 0)
        left = 1;
    if (right > ccdvirtpixel - 1)
        right = ccdvirtpixel;
    PlotBar(left, right, 0.0, 0.35, VAL_GREEN);
}

void PlotShadowAndTolerance(int p)
{
    // With one edge the shadow runs from it to pixE when mvstart is below mvend, otherwise from 1
    // to the edge. With two or more it spans Ledge to Redge.
    if (edcnt == 1)
        PlotBar(mvstart < mvend ? Ledge : 1, mvstart < mvend ? pixE : Ledge, 0.25, 1.0, VAL_RED);
    else if (edcnt >= 2)
        PlotBar(Ledge, Redge, 0.25, 1.0, VAL_RED);

    const int teach = parameter.teachValue, up = parameter.upperTolerance, lo = parameter.lowerTolerance;
    // Outside mode 2 the range lies round the teach value: teach 1000, lower 20 and upper 30 give
    // 980 to 1030.
    if (parameter.evalMode != 2) {
        PlotToleranceBar(teach - lo, teach + up);
    } else if (edcnt > 0) {
        // Here the teach value is a width centred on p, and each edge gets half of each tolerance:
        // the upper one outward, the lower one inward. With p 1000, teach 400, upper 40 and lower
        // 20 the ranges are 780 to 810 and 1190 to 1220.
        PlotToleranceBar(p - teach / 2 - up / 2, p - teach / 2 + lo / 2);
        PlotBar(p + teach / 2 - lo / 2, p + teach / 2 + up / 2, 0.0, 0.35, VAL_GREEN);
    }
}

} // namespace

void PlotVIDEOBarGraph()
{
    SetCtrlVal(pPA, PANEL_LEDGE, Ledge);
    SetCtrlVal(pPA, PANEL_REDGE, Redge);
    SetCtrlVal(pPA, PANEL_PIXEL, Mvalue);
    SetCtrlVal(pPA, PANEL_ANAMAX, anaMax);
    SetCtrlVal(pPA, PANEL_ANAMIN, anaMin);
    ShowDiagnosticsValues();
    SetCtrlVal(pPA, PANEL_ANAVALUE, AnalogValue());

    int p = MeasuredPosition();
    int upper = parameter.teachValue + parameter.upperTolerance;
    int lower = parameter.teachValue - parameter.lowerTolerance;
    // A double, so the products below keep their fraction: slope 1024 and tolerance 1000 give 1.0.
    const double slope = static_cast<uint32_t>(parameter.umSlope);
    SetCtrlVal(pPA, PANEL_MM, umValue / 1000.0);
    SetCtrlVal(pPA, PANEL_TOLUP_MM, slope * parameter.upperTolerance / 1024000.0);
    SetCtrlVal(pPA, PANEL_TOLLO_MM, slope * parameter.lowerTolerance / 1024000.0);
    upper = std::min(upper, ccdvirtpixel - 1);
    lower = std::max(lower, 1);
    // A value equal to a limit is still shown as inside.
    const int bg = Mvalue > upper || Mvalue < lower ? VAL_RED : VAL_DK_GREEN;
    SetCtrlAttribute(pPA, PANEL_MM, Attr::TextBgColor, DisplayBackground(bg));
    SetCtrlAttribute(pPA, PANEL_PIXEL, Attr::TextBgColor, DisplayBackground(bg));

    SetAxisScalingMode(pPA, PANEL_BARGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdvirtpixel);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 2, parameter.evalBegin, kCursorY);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 3, parameter.evalEnd, kCursorY);
    DeleteGraphPlot(pPA, PANEL_BARGRAPH);
    // pixB and pixE bound the cursor first, then the axis does. The inner max keeps the upper
    // bound at 1 or more, since std::clamp needs its bounds in order even when ccdvirtpixel is 0.
    p = std::max(p, static_cast<int>(pixB));
    p = std::min(p, static_cast<int>(pixE));
    p = std::clamp(p, 1, std::max(1, static_cast<int>(ccdvirtpixel)));
    SetGraphCursor(pPA, PANEL_BARGRAPH, 1, p, kCursorY);
    PlotShadowAndTolerance(p);

    // The value 3 lights both lamps, 1 only this one and 2 only the next.
    SetCtrlVal(pPA, PANEL_INLED, instate == 1 || instate == 3 ? 1 : 0);
    SetCtrlVal(pPA, PANEL_PTRIGLED, instate == 2 || instate == 3 ? 1 : 0);
    ShowDiagnosticsVerdicts();
}
