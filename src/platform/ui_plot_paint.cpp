// Composed painting of a graph (see ui_plot.h).
//
// The plot hands its layers paint buffers in layer order: the logical layers up to a buffered
// one share a buffer, a buffered layer has one of its own. Before each whole replot the plot
// is given buffers of our own kind, which know their part: beneath the data layer, the data
// layer itself, or above it. A buffer beneath is drawn as usual but never painted on the
// screen by itself: the data buffer, opaque, starts each redraw as a copy of them. A buffer
// above records where it holds anything, in strips of tiles, and paints only those.
#include "platform/ui_plot.h"

#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
bool composedPainting = true;
constexpr int kTile = 32; // device pixels
} // namespace

class PlotBuffer final : public QCPAbstractPaintBuffer {
public:
    enum class Part { Alone, Beneath, Data, Above };

    PlotBuffer(GraphPlot* plot, const QSize& size, double ratio) : QCPAbstractPaintBuffer(size, ratio), plot_(plot)
    {
        PlotBuffer::reallocateBuffer();
    }

    void SetPart(Part part)
    {
        const bool wasOpaque = part_ == Part::Data;
        part_ = part;
        if (wasOpaque != (part == Part::Data))
            reallocateBuffer();
    }
    Part part() const { return part_; }
    unsigned long generation() const { return generation_; }
    const QImage& image() const { return image_; }

    QCPPainter* startPainting() override
    {
        if (part_ == Part::Data) {
            plot_->FillWithBase(image_, whole_);
            whole_ = false;
        }
        return new QCPPainter(&image_);
    }
    void donePainting() override
    {
        ++generation_;
        if (part_ != Part::Data)
            FindInk();
    }
    void draw(QCPPainter* painter) const override
    {
        if (!painter || !painter->isActive())
            return;
        switch (part_) {
        case Part::Beneath: return; // inside the data buffer
        case Part::Above:
            for (const QRect& r : ink_)
                painter->drawImage(QRectF(r.x() / mDevicePixelRatio, r.y() / mDevicePixelRatio,
                                          r.width() / mDevicePixelRatio, r.height() / mDevicePixelRatio),
                                   image_, QRectF(r));
            return;
        default: painter->drawImage(QPointF(0, 0), image_);
        }
    }
    void clear(const QColor& color) override
    {
        ++generation_;
        ink_.clear();
        if (part_ != Part::Data) // the data buffer is filled from beneath when it is drawn
            image_.fill(color);
    }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        const QSize pixels = (QSizeF(mSize) * mDevicePixelRatio).toSize();
        image_ = QImage(pixels, part_ == Part::Data ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(mDevicePixelRatio);
        image_.fill(Qt::transparent);
        ink_.clear();
        ++generation_;
        whole_ = true;
    }

private:
    // Strips of tiles that hold a pixel that is not transparent, one run of tiles per row.
    void FindInk()
    {
        ink_.clear();
        const int w = image_.width(), h = image_.height();
        for (int ty = 0; ty < h; ty += kTile) {
            const int th = std::min(kTile, h - ty);
            int runStart = -1;
            for (int tx = 0;; tx += kTile) {
                tx = std::min(tx, w); // the last step closes a run that reaches the right edge
                bool inked = false;
                if (tx < w) {
                    const int tw = std::min(kTile, w - tx);
                    for (int y = ty; y < ty + th && !inked; ++y) {
                        const auto* line = reinterpret_cast<const quint32*>(image_.constScanLine(y)) + tx;
                        inked = std::any_of(line, line + tw, [](quint32 p) { return p != 0; });
                    }
                }
                if (inked && runStart < 0)
                    runStart = tx;
                if (!inked && runStart >= 0) {
                    ink_.emplace_back(runStart, ty, tx - runStart, th);
                    runStart = -1;
                }
                if (tx == w)
                    break;
            }
        }
    }

    GraphPlot* plot_;
    Part part_ = Part::Alone;
    QImage image_;
    std::vector<QRect> ink_;
    unsigned long generation_ = 0;
    bool whole_ = true; // the data buffer holds nothing of the background yet
};

namespace {
// The layer's own drawing, which the plot alone is let call.
struct LayerDrawing : QCPLayer {
    static void With(QCPLayer* layer, QCPPainter* painter) { (layer->*&LayerDrawing::draw)(painter); }
};
} // namespace

void GraphPlot::DrawDataLive(int own)
{
    // Where the data draws now and where it drew before: what it left there goes too.
    const QRect area = DataArea(static_cast<const PlotBuffer*>(mPaintBuffers[own].data())->image());
    const QRect repaint = area | (live_ ? liveArea_ : dataArea_);
    live_ = true;
    liveArea_ = area;
    const qreal ratio = bufferDevicePixelRatio();
    update(QRectF(repaint.x() / ratio, repaint.y() / ratio, repaint.width() / ratio, repaint.height() / ratio).toAlignedRect());
}

void GraphPlot::SetComposedPainting(bool on) { composedPainting = on; }

bool GraphPlot::Composed() const
{
    return std::any_of(mPaintBuffers.begin(), mPaintBuffers.end(), [](const auto& b) {
        const auto* own = dynamic_cast<const PlotBuffer*>(b.data());
        return own && own->part() == PlotBuffer::Part::Data;
    });
}

void GraphPlot::UseOwnBuffers()
{
    // As many buffers as the plot is about to hand out, each told its part.
    int count = 1;
    for (int i = 0; i < layerCount(); ++i)
        if (layer(i)->mode() == QCPLayer::lmBuffered)
            count += (i + 1 < layerCount() && layer(i + 1)->mode() == QCPLayer::lmLogical) ? 2 : 1;
    const QCPLayer* data = layer(QStringLiteral("main"));
    const int dataIndex = composedPainting && data && data->mode() == QCPLayer::lmBuffered ? BufferIndex(data) : -1;
    while (mPaintBuffers.size() > count)
        mPaintBuffers.removeLast();
    for (int i = 0; i < count; ++i) {
        if (i >= mPaintBuffers.size() || !dynamic_cast<PlotBuffer*>(mPaintBuffers[i].data())) {
            auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(
                new PlotBuffer(this, viewport().size(), bufferDevicePixelRatio()));
            if (i < mPaintBuffers.size())
                mPaintBuffers[i] = buffer;
            else
                mPaintBuffers.append(buffer);
        }
        using Part = PlotBuffer::Part;
        static_cast<PlotBuffer*>(mPaintBuffers[i].data())
            ->SetPart(dataIndex < 0 ? Part::Alone : i < dataIndex ? Part::Beneath : i == dataIndex ? Part::Data : Part::Above);
    }
}

QRect GraphPlot::DataArea(const QImage& image) const
{
    // Where the data layer's objects can draw: each is clipped to its axis rect (moved up a
    // pixel as the layer clips it), or may draw anywhere.
    const QRect whole = image.rect();
    const QCPLayer* data = layer(QStringLiteral("main"));
    if (!data)
        return whole;
    QRect area;
    for (QCPLayerable* child : data->children()) {
        // The plot's layouts sit on this layer and draw nothing themselves (a legend, a
        // layout too, is another type).
        if (child->metaObject() == &QCPLayoutGrid::staticMetaObject || child->metaObject() == &QCPLayoutInset::staticMetaObject)
            continue;
        QRect r;
        if (const auto* p = qobject_cast<const QCPAbstractPlottable*>(child)) {
            if (!p->keyAxis() || !p->valueAxis())
                continue; // drawn nowhere
            r = p->keyAxis()->axisRect()->rect() & p->valueAxis()->axisRect()->rect();
        } else if (const auto* i = qobject_cast<const QCPAbstractItem*>(child); i && i->clipToAxisRect() && i->clipAxisRect()) {
            r = i->clipAxisRect()->rect();
        } else if (const auto* e = qobject_cast<const QCPTextElement*>(child)) {
            r = e->outerRect(); // a title: its text inside its box
        } else {
            return whole;
        }
        area |= r.adjusted(-1, -2, 1, 1);
    }
    const qreal ratio = image.devicePixelRatio();
    return QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio).toAlignedRect().adjusted(-1, -1, 1, 1) & whole;
}

void GraphPlot::FillWithBase(QImage& image, bool whole)
{
    std::vector<unsigned long> from;
    for (const auto& b : mPaintBuffers)
        if (const auto* own = static_cast<const PlotBuffer*>(b.data()); own->part() == PlotBuffer::Part::Beneath)
            from.push_back(own->generation());
    if (base_.size() != image.size() || base_.devicePixelRatio() != image.devicePixelRatio() || from != baseFrom_) {
        base_ = QImage(image.size(), QImage::Format_RGB32);
        base_.setDevicePixelRatio(image.devicePixelRatio());
        base_.fill(Qt::white);
        QCPPainter painter(&base_);
        if (mBackgroundBrush.style() != Qt::NoBrush)
            painter.fillRect(mViewport, mBackgroundBrush);
        drawBackground(&painter);
        for (const auto& b : mPaintBuffers)
            if (const auto* own = static_cast<const PlotBuffer*>(b.data()); own->part() == PlotBuffer::Part::Beneath)
                painter.drawImage(QPointF(0, 0), own->image());
        baseFrom_ = std::move(from);
        whole = true;
    }
    // Copied into the buffer's own pixels: the image keeps its paint engine from one redraw to
    // the next (a new image would need a new one each time). Outside the area the data can
    // draw in, the buffer still holds the background from the last whole copy.
    const QRect area = DataArea(image);
    if (area != dataArea_)
        whole = true;
    dataArea_ = area;
    if (image.size() != base_.size() || image.format() != base_.format() || !image.isDetached()) {
        image = base_.copy();
    } else if (whole) {
        std::memcpy(image.bits(), base_.constBits(), size_t(base_.sizeInBytes()));
    } else if (!area.isEmpty()) {
        const qsizetype line = image.bytesPerLine(), from = qsizetype(area.x()) * 4, bytes = qsizetype(area.width()) * 4;
        uchar* to = image.bits();
        const uchar* at = base_.constBits();
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memcpy(to + y * line + from, at + y * line + from, size_t(bytes));
    }
}

void GraphPlot::paintEvent(QPaintEvent* event)
{
    if (!Composed()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    for (const auto& b : mPaintBuffers) {
        if (!live_ || static_cast<const PlotBuffer*>(b.data())->part() != PlotBuffer::Part::Data) {
            b->draw(&painter);
            continue;
        }
        // Background and grid as they are cached, the data over them as the layer draws it
        // into its buffer.
        painter.drawImage(QPointF(0, 0), base_);
        if (QCPLayer* data = layer(QStringLiteral("main"))) {
            painter.save();
            LayerDrawing::With(data, &painter);
            painter.restore();
        }
    }
}

namespace {
class CursorMarker final : public QCPItemTracer {
public:
    using QCPItemTracer::QCPItemTracer;

protected:
    void draw(QCPPainter* painter) override
    {
        const QTransform device = painter->deviceTransform();
        QPen pen = mainPen();
        if (painter->modes().testFlag(QCPPainter::pmNonCosmetic))
            pen.setCosmetic(false); // as the painter takes it
        const QBrush brush = mainBrush();
        const qreal scale = device.m11();
        if (style() != tsCircle || painter->modes().testFlag(QCPPainter::pmVectorized) ||
            painter->modes().testFlag(QCPPainter::pmNoCaching) || device.type() > QTransform::TxScale ||
            device.m22() != scale || !(scale > 0) || painter->opacity() != 1.0 ||
            painter->compositionMode() != QPainter::CompositionMode_SourceOver || pen.style() != Qt::SolidLine ||
            (brush.style() != Qt::NoBrush && brush.style() != Qt::SolidPattern)) {
            QCPItemTracer::draw(painter);
            return;
        }
        updatePosition();
        const QPointF center = position->pixelPosition();
        const double w = size() / 2.0;
        if (!clipRect().intersects(QRectF(center - QPointF(w, w), center + QPointF(w, w)).toRect()))
            return;
        // Where the centre falls on the device: a whole pixel, and how far into it.
        const QPointF at = device.map(center);
        const int x = int(std::floor(at.x())), y = int(std::floor(at.y()));
        const qreal fx = at.x() - x, fy = at.y() - y;
        const bool smooth = painter->testRenderHint(QPainter::Antialiasing);
        const Look look{pen, brush, w, scale, smooth, fx, fy};
        // A cursor that follows a value seldom stands where it stood: a place is drawn as the
        // library draws it until the cursor is drawn there again.
        if (!(look == look_)) {
            look_ = look;
            picture_ = Picture();
            QCPItemTracer::draw(painter);
            return;
        }
        if (picture_.image.isNull())
            picture_ = Picture(look);
        const Picture& picture = picture_;
        painter->save();
        // Device pixels from here: the picture is laid down where the circle would be drawn.
        painter->setWorldTransform(device.inverted() * painter->worldTransform());
        painter->drawImage(QPoint(x - picture.margin, y - picture.margin), picture.image);
        painter->restore();
    }

private:
    struct Look {
        QPen pen;
        QBrush brush;
        double radius = 0;
        qreal scale = 0;
        bool smooth = false;
        qreal fx = -1, fy = -1; // none yet
        bool operator==(const Look&) const = default;
    };
    struct Picture {
        Picture() = default; // none made
        explicit Picture(const Look& look)
        {
            // The circle as the library draws it, with the same painter settings, around a
            // centre as far into its pixel as on the device.
            const qreal halfPen = look.pen.isCosmetic() ? 1.0 : std::max<qreal>(look.pen.widthF(), 1.0) * look.scale / 2;
            const qreal reach = look.radius * look.scale + halfPen;
            margin = int(std::ceil(reach)) + 2;
            image = QImage(2 * margin + 2, 2 * margin + 2, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, look.smooth);
            p.scale(look.scale, look.scale);
            p.setPen(look.pen);
            p.setBrush(look.brush);
            const QPointF centre((margin + look.fx) / look.scale, (margin + look.fy) / look.scale);
            p.drawEllipse(centre, look.radius, look.radius);
        }
        QImage image;
        int margin = 0; // device pixels from the picture's corner to the pixel the centre is in
    };
    Look look_;       // as the circle was drawn last
    Picture picture_; // of it, once it is drawn so again
};
} // namespace

QCPItemTracer* NewCursorMarker(QCustomPlot* plot) { return new CursorMarker(plot); }
