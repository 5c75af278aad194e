// The plot behind a graph or strip chart.
#pragma once

#include <qcustomplot.h>

#include <vector>

class PlotBuffer;

// Once a change of data alone asks for a redraw, the layer holding the plots, rectangles and
// cursors gets a paint buffer of its own. From then on such a change redraws that layer only
// and reuses what the other layers drew (background, grid, axes, tick labels, title, legend):
// no layout pass, no axis drawing. A change of anything else replots the whole.
//
// The screen image is composed once per replot, not once per paint: the data layer's buffer is
// opaque and starts as a copy of everything beneath it (background, grid), cached until one of
// those layers is drawn again; the layers above it (axes, labels, legend) are painted only
// where they hold anything. So a repaint copies one opaque image and blends the thin strips of
// axes and legend, instead of blending every layer over the whole plot. A redraw of the data
// alone is drawn at the repaint, straight over the copy of what lies beneath it: no buffer is
// filled to be copied again.
class GraphPlot final : public QCustomPlot {
public:
    explicit GraphPlot(QWidget* parent);
    // Redraws the data layer and asks for the widget's repaint; false when the whole plot
    // must be replotted instead (the first time, after a resize).
    bool replotData();
    // Replots, whole or of the data layer, since the plot was made.
    int redraws() const { return redraws_; }
    // Off: every plot paints as the plotting library does by itself (tests compare the two).
    static void SetComposedPainting(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class PlotBuffer;
    int BufferIndex(const QCPLayer* layer) const; // of its paint buffer, -1: none of its own
    void UseOwnBuffers();                         // before every whole replot
    // Background and the layers beneath the data: whole, or where the data can draw (`whole`
    // false: the rest still holds them).
    void FillWithBase(QImage& image, bool whole);
    QRect DataArea(const QImage& image) const; // device pixels
    void DrawDataLive(int own);                // from now on at every repaint, until a replot
    bool Composed() const;
    bool drawn_ = false; // every buffer filled since the data layer got its own
    bool live_ = false;  // the data is drawn at the repaint, its buffer is out of date
    int redraws_ = 0;
    QImage base_;
    std::vector<unsigned long> baseFrom_; // generations of the buffers base_ was made of
    QRect dataArea_;                      // where the data buffer was filled last (device pixels)
    QRect liveArea_;                      // where the data drew at the last repaint asked for
};

// A cursor's circle that looks as the plotting library's own. Drawn again where it stood, it is
// laid down from a small picture made for its look and its place within a pixel: the
// anti-aliased stroke costs more than the rest of a cursor at every repaint. Any other style,
// or a painter that is rotated, translucent or exporting, draws as the library does.
QCPItemTracer* NewCursorMarker(QCustomPlot* plot);
