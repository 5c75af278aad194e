// What a graph's axes show as drawn: each title whole, within the widget and no longer than its
// axis, the margin beside the axis room enough for ticks, tick labels and title; the tick labels
// apart from their neighbours and inside the widget.
#pragma once

#include <QFontMetrics>
#include <qcustomplot.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

inline void ExpectAxesFit(QCustomPlot* plot, const std::string& what)
{
    SCOPED_TRACE(what);
    plot->replot();
    for (QCPAxis* a : plot->axisRect()->axes()) {
        if (!a->visible())
            continue;
        SCOPED_TRACE(a->label().toStdString());
        const QCPAxisRect* rect = a->axisRect();
        const bool horizontal = a->orientation() == Qt::Horizontal;
        const int length = horizontal ? rect->width() : rect->height();
        const QFontMetrics tfm(a->labelFont()), lfm(a->tickLabelFont());

        // Along the axis: the tick labels apart and inside the widget.
        std::vector<std::pair<double, double>> spans;
        int across = 0; // the widest (or highest) tick label, across the axis
        const QVector<double> ticks = a->tickVector();
        const QVector<QString> labels = a->tickVectorLabels();
        if (a->tickLabels())
            for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
                const QRect r = lfm.boundingRect(QRect(), Qt::AlignCenter, labels[i]);
                const double at = a->coordToPixel(ticks[i]), size = horizontal ? r.width() : r.height();
                spans.emplace_back(at - size / 2.0, at + size / 2.0);
                across = std::max(across, horizontal ? r.height() : r.width());
            }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_GE(spans[i].first, 0.0) << "tick label " << i;
            EXPECT_LE(spans[i].second, horizontal ? plot->width() : plot->height()) << "tick label " << i;
            if (i > 0)
                EXPECT_LT(spans[i - 1].second, spans[i].first) << "tick labels " << i - 1 << " and " << i << " overlap";
        }

        // The title no longer than the axis; beside the axis room for ticks, labels and title.
        int title = 0;
        if (!a->label().isEmpty()) {
            const QRect r = tfm.boundingRect(QRect(), Qt::AlignCenter, a->label());
            EXPECT_LE(r.width(), length) << "title longer than its axis";
            title = a->labelPadding() + r.height();
        }
        const int needs = a->offset() + (a->ticks() ? a->tickLengthOut() : 0) +
                          (across > 0 ? a->tickLabelPadding() + across : 0) + title;
        int room = 0;
        switch (a->axisType()) {
        case QCPAxis::atLeft: room = rect->left(); break;
        case QCPAxis::atRight: room = plot->width() - 1 - rect->right(); break;
        case QCPAxis::atTop: room = rect->top(); break;
        case QCPAxis::atBottom: room = plot->height() - 1 - rect->bottom(); break;
        }
        EXPECT_GE(room, needs) << "margin beside the axis";
    }
}
