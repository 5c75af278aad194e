// The plot behind a graph or strip chart.
#pragma once

#include <qcustomplot.h>

// Once a change of data alone asks for a redraw, the layer holding the plots, rectangles and
// cursors gets a paint buffer of its own. From then on such a change redraws that layer only
// and reuses what the other layers drew (background, grid, axes, tick labels, title, legend):
// no layout pass, no axis drawing. A change of anything else replots the whole.
class GraphPlot final : public QCustomPlot {
public:
    explicit GraphPlot(QWidget* parent);
    // Redraws the data layer and asks for the widget's repaint; false when the whole plot
    // must be replotted instead (the first time, after a resize).
    bool replotData();
    // Replots, whole or of the data layer, since the plot was made.
    int redraws() const { return redraws_; }

private:
    int BufferIndex(const QCPLayer* layer) const; // of its paint buffer, -1: none of its own
    bool drawn_ = false; // every buffer filled since the data layer got its own
    int redraws_ = 0;
};
