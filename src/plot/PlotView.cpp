// SPDX-License-Identifier: MIT
#include "plot/PlotView.h"

#include "base/ErrorReport.h"
#include "log/SaveDisplay.h"
#include "plot/PlotTicks.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double kMaxSpan = 1e12;

// Distinct on white and from each other: strong hues first, then their darker
// and lighter kin, so the first few channels are the easiest to tell apart.
constexpr std::array<QRgb, PlotView::kMaxChannels> kPalette = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
    0xbcbd22, 0x7f7f7f, 0x000000, 0x393b79, 0x637939, 0x8c6d31, 0x843c39, 0x7b4173,
    0x3182bd, 0xe6550d, 0x31a354, 0x756bb1, 0x08519c, 0xa63603, 0x006d2c, 0xa50f15,
    0x54278f, 0xcc4c02, 0x01665e, 0xc51b7d, 0x4d9221, 0xb35806, 0x2166ac, 0x636363,
};

const QColor kGrid(0xe8, 0xe8, 0xe8);
const QColor kFrame(0xa0, 0xa0, 0xa0);
const QColor kText(0x30, 0x30, 0x30);
const QColor kHiddenText(0xb0, 0xb0, 0xb0);

QString ValueText(double v) { return QString::number(v, 'g', 7); }

}  // namespace

PlotView::PlotView(QWidget *parent) : QWidget(parent), m_hidden(kMaxChannels, false) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 160);
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QColor PlotView::ChannelColour(int channel) {
    return QColor(kPalette[size_t(channel) % kPalette.size()]);
}

void PlotView::SetSource(const PlotSource *source) {
    m_source = source;
    m_frozenNewest = NewestX();
    m_frozenOldest = OldestX();
    update();
}

void PlotView::SamplesChanged() {
    if (!m_paused) ScheduleFrame();
}

void PlotView::ScheduleFrame() {
    if (m_frame.isActive()) return;
    // At most one frame per refresh of the screen, and never fewer than 30 a second.
    const qreal rate = screen() ? std::clamp(screen()->refreshRate(), qreal(30), qreal(240)) : 60;
    m_frameMs = int(std::ceil(1000 / rate));
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : m_frameMs;
    m_frame.start(int(std::max<qint64>(0, m_frameMs - since)));
}

int PlotView::ChannelTotal() const {
    return m_source ? std::clamp(m_source->ChannelCount(), 0, int(kMaxChannels)) : 0;
}

void PlotView::SetXAxis(XAxis axis) {
    if (axis == m_axis) return;
    m_axis = axis;
    // The other axis's units mean nothing here: show the newest again.
    FollowNewest();
}

void PlotView::SetWindowWidth(double width) {
    if (!(width > 0)) return;
    m_windowWidth = std::min(width, kMaxSpan);
    FollowNewest();
}

void PlotView::SetAutoScale() {
    m_autoScale = true;
    update();
}

void PlotView::SetYRange(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) return;
    if (lo > hi) std::swap(lo, hi);
    m_autoScale = false;
    m_yLow = lo;
    m_yHigh = hi;
    update();
}

void PlotView::SetPaused(bool paused) {
    if (paused == m_paused) return;
    if (paused) {
        m_frozenNewest = NewestX();
        m_frozenOldest = OldestX();
    }
    m_paused = paused;
    update();
}

void PlotView::FollowNewest() {
    if (m_paused) {
        // Paused: jump to what is held now and hold it there.
        m_paused = false;
        m_frozenNewest = NewestX();
        m_frozenOldest = OldestX();
        m_paused = true;
    }
    m_span = m_windowWidth;
    SetFollowing(true);
    update();
}

void PlotView::SetFollowing(bool following) {
    if (following == m_following) return;
    if (!following) m_start = VisibleStart();
    m_following = following;
    emit FollowingChanged(following);
}

double PlotView::NewestX() const {
    if (m_paused) return m_frozenNewest;
    if (!m_source || m_source->End() <= m_source->First()) return 0;
    return XOf(m_source->End() - 1);
}

double PlotView::OldestX() const {
    if (m_paused) return m_frozenOldest;
    if (!m_source || m_source->End() <= m_source->First()) return 0;
    return XOf(m_source->First());
}

double PlotView::VisibleStart() const {
    if (!m_following) return m_start;
    // Until the held samples fill the window they grow from its left edge.
    return std::max(NewestX(), OldestX() + m_span) - m_span;
}

double PlotView::XOf(qint64 index) const {
    return m_axis == XAxis::Samples ? double(index) : m_source->TimeAt(index);
}

qint64 PlotView::IndexAtX(double x) const {
    const qint64 first = m_source->First(), end = m_source->End();
    if (m_axis == XAxis::Seconds) return std::clamp(m_source->IndexAtTime(x), first, end);
    if (!(x > double(first))) return first;
    if (!(x < double(end))) return end;
    return std::clamp(qint64(std::ceil(x)), first, end);
}

void PlotView::SetChannelVisible(int channel, bool visible) {
    if (channel < 0 || channel >= kMaxChannels || m_hidden[channel] == !visible) return;
    m_hidden[channel] = !visible;
    emit ChannelVisibilityChanged(channel, visible);
    update();
}

bool PlotView::ChannelVisible(int channel) const {
    return channel >= 0 && channel < kMaxChannels && !m_hidden[channel];
}

PlotView::Layout PlotView::ComputeLayout() const {
    const QFontMetrics fm(font());
    Layout layout;
    const int rowHeight = fm.height() + 4;
    const int right = width() - 12;
    int x = 8, y = 4;
    for (int ch = 0; ch < ChannelTotal(); ++ch) {
        QString name = m_source->ChannelName(ch);
        if (name.isEmpty()) name = QString::number(ch + 1);
        const int w = 18 + fm.horizontalAdvance(name) + 6;
        if (x + w > right && x > 8) {
            x = 8;
            y += rowHeight;
        }
        layout.legend.append(QRect(x, y, w, rowHeight));
        x += w + 8;
    }
    const int top = (layout.legend.isEmpty() ? y : y + rowHeight) + 6;
    const int left = fm.horizontalAdvance(QStringLiteral("-0.000000e+00")) + 10;
    const int bottom = height() - fm.height() - 10;
    layout.plot = QRect(QPoint(left, top), QPoint(right, bottom - 1));
    return layout;
}

QRect PlotView::PlotRect() const { return ComputeLayout().plot; }

QRect PlotView::LegendEntry(int channel) const {
    const Layout layout = ComputeLayout();
    return channel >= 0 && channel < layout.legend.size() ? layout.legend[channel] : QRect();
}

void PlotView::Gather(int width) {
    const double x0 = VisibleStart();
    m_edges.resize(width + 1);
    for (int c = 0; c <= width; ++c) m_edges[c] = IndexAtX(x0 + m_span * c / width);
    // Fewer samples than columns: each sample is drawn where it is.
    m_byColumn = m_edges[width] - m_edges[0] > width;
    if (!m_byColumn) return;
    m_columns.resize(ChannelTotal());
    for (int ch = 0; ch < ChannelTotal(); ++ch) {
        if (m_hidden[ch]) continue;
        m_columns[ch].resize(width);
        m_source->MinMax(ch, m_edges.constData(), width, m_columns[ch].data());
    }
}

// One paint's plot rectangle and its scales from values to pixels.
struct PlotView::Scene {
    QRect plot;
    int width = 1;
    double x0 = 0, span = 1;
    double yHigh = 1, yScale = 1;
    bool haveSamples = false;
    // Points drawn one by one when zoomed in: one sample beyond each edge so
    // the line runs to the border.
    qint64 from = 0, to = -1;

    int XPixel(double x) const {
        return int(std::lround(std::clamp(plot.left() + (x - x0) / span * width, -1e6, 1e6)));
    }
    int YPixel(double v) const {
        return int(std::lround(std::clamp(plot.top() + (yHigh - v) * yScale, -1e6, 1e6)));
    }
};

void PlotView::paintEvent(QPaintEvent *) {
    m_sincePaint.start();
    const Layout layout = ComputeLayout();
    Scene scene;
    scene.plot = layout.plot;
    scene.width = std::max(1, scene.plot.width());
    scene.x0 = VisibleStart();
    scene.span = m_span;
    scene.haveSamples = m_source && m_source->End() > m_source->First();
    if (scene.haveSamples) {
        Gather(scene.width);
        if (!m_byColumn) {
            scene.from = std::max(m_source->First(), m_edges[0] - 1);
            scene.to = std::min(m_source->End() - 1, m_edges[scene.width]);
        }
    }
    if (m_autoScale) ScaleToSamples(scene);
    scene.yHigh = m_yHigh;
    scene.yScale = (scene.plot.height() - 1) / (m_yHigh - m_yLow);

    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(kText);
    PaintGrid(p, scene);
    PaintLines(p, scene);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(scene.plot.adjusted(0, 0, -1, -1));
    PaintLegend(p, layout);
    PaintCrosshair(p, scene.plot);
}

// An infinity is drawn off the edge; scaling to it would flatten the rest.
void PlotView::ScaleToSamples(const Scene &scene) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int ch = 0; scene.haveSamples && ch < ChannelTotal(); ++ch) {
        if (m_hidden[ch]) continue;
        if (m_byColumn) {
            for (const PlotColumn &c : m_columns[ch])
                for (double v : {c.min, c.max})
                    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        } else {
            for (qint64 i = scene.from; i <= scene.to; ++i) {
                const double v = m_source->ValueAt(ch, i);
                if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
            }
        }
    }
    if (lo > hi) {
        lo = 0;
        hi = 1;
    } else if (lo == hi) {
        const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    } else {
        const double pad = (hi - lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    m_yLow = lo;
    m_yHigh = hi;
}

// Grid and tick labels.
void PlotView::PaintGrid(QPainter &p, const Scene &scene) const {
    const QRect plot = scene.plot;
    const QFontMetrics fm(font());
    const PlotTicks yTicks = NiceTicks(m_yLow, m_yHigh, std::max(2, plot.height() / 40));
    for (double v : yTicks.values) {
        const int y = scene.YPixel(v);
        p.setPen(kGrid);
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(kText);
        p.drawText(QRect(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, yTicks));
    }
    int xWanted = std::max(2, scene.width / 100);
    if (m_axis == XAxis::Samples) xWanted = std::clamp(int(m_span), 1, xWanted);
    const PlotTicks xTicks = NiceTicks(scene.x0, scene.x0 + m_span, xWanted);
    for (double v : xTicks.values) {
        const int x = scene.XPixel(v);
        p.setPen(kGrid);
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(kText);
        // Centred under its tick, but kept whole at the widget's edges.
        const QString label = TickLabel(v, xTicks);
        const int w = fm.horizontalAdvance(label);
        const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w - 1));
        p.drawText(QRect(left, plot.bottom() + 4, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, label);
    }
}

// The lines: crisp one-pixel pens, so a colour on screen is the channel's.
void PlotView::PaintLines(QPainter &p, const Scene &scene) const {
    const QRect plot = scene.plot;
    p.save();
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, false);
    QVector<QPoint> line;
    for (int ch = 0; scene.haveSamples && ch < ChannelTotal(); ++ch) {
        if (m_hidden[ch]) continue;
        line.clear();
        if (m_byColumn) {
            // Each column's extremes, entered from the end nearer the last
            // point so the joins stay short.
            int last = 0;
            const PlotColumn *column = m_columns[ch].constData();
            for (int c = 0; c < scene.width; ++c) {
                if (column[c].min != column[c].min) continue;
                const int x = plot.left() + c, top = scene.YPixel(column[c].max), bottom = scene.YPixel(column[c].min);
                if (line.isEmpty() || std::abs(last - top) <= std::abs(last - bottom)) {
                    line.append(QPoint(x, top));
                    line.append(QPoint(x, bottom));
                    last = bottom;
                } else {
                    line.append(QPoint(x, bottom));
                    line.append(QPoint(x, top));
                    last = top;
                }
            }
        } else {
            for (qint64 i = scene.from; i <= scene.to; ++i) {
                const double v = m_source->ValueAt(ch, i);
                if (!std::isnan(v)) line.append(QPoint(scene.XPixel(XOf(i)), scene.YPixel(v)));
            }
        }
        p.setPen(QPen(ChannelColour(ch), 0));
        if (line.size() == 1) p.drawPoint(line[0]);
        else p.drawPolyline(line.constData(), int(line.size()));
    }
    p.restore();
}

// Legend: a hidden channel's entry keeps its place, hollow and greyed.
void PlotView::PaintLegend(QPainter &p, const Layout &layout) const {
    for (int ch = 0; ch < layout.legend.size(); ++ch) {
        const QRect entry = layout.legend[ch];
        const QRect swatch(entry.left() + 2, entry.center().y() - 5, 12, 10);
        QString name = m_source->ChannelName(ch);
        if (name.isEmpty()) name = QString::number(ch + 1);
        if (m_hidden[ch]) {
            p.setPen(ChannelColour(ch));
            p.setBrush(Qt::NoBrush);
            p.drawRect(swatch.adjusted(0, 0, -1, -1));
            p.setPen(kHiddenText);
        } else {
            p.fillRect(swatch, ChannelColour(ch));
            p.setPen(kText);
        }
        p.drawText(entry.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
}

// Crosshair and its box, kept inside the plot.
void PlotView::PaintCrosshair(QPainter &p, const QRect &plot) const {
    const QStringList text = CrosshairText();
    if (text.isEmpty()) return;
    const QFontMetrics fm(font());
    const QPoint at = m_mouse.toPoint();
    p.setPen(QPen(kFrame, 0, Qt::DashLine));
    p.drawLine(plot.left(), at.y(), plot.right(), at.y());
    p.drawLine(at.x(), plot.top(), at.x(), plot.bottom());
    int boxWidth = 0;
    for (const QString &s : text) boxWidth = std::max(boxWidth, fm.horizontalAdvance(s));
    QRect box(0, 0, boxWidth + 12, int(text.size()) * fm.height() + 8);
    box.moveTopLeft(at + QPoint(12, 12));
    if (box.right() > plot.right()) box.moveRight(at.x() - 12);
    if (box.bottom() > plot.bottom()) box.moveBottom(at.y() - 12);
    p.setPen(kFrame);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    // After the sample's number and time, a line per shown channel in its colour.
    QVector<int> shown;
    for (int ch = 0; ch < ChannelTotal(); ++ch)
        if (!m_hidden[ch]) shown.append(ch);
    int y = box.top() + 4;
    for (int i = 0; i < text.size(); ++i, y += fm.height()) {
        p.setPen(i >= 2 && i - 2 < shown.size() ? ChannelColour(shown[i - 2]) : kText);
        p.drawText(QRect(box.left() + 6, y, boxWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text[i]);
    }
}

QStringList PlotView::CrosshairText() const {
    const QRect plot = PlotRect();
    if (!m_hover || m_dragging || !plot.contains(m_mouse.toPoint()) || !m_source ||
        m_source->End() <= m_source->First())
        return {};
    const double x = VisibleStart() + (m_mouse.x() - plot.left()) / std::max(1, plot.width()) * m_span;
    const qint64 first = m_source->First(), last = m_source->End() - 1;
    qint64 index;
    if (m_axis == XAxis::Samples) {
        index = std::clamp(qint64(std::llround(std::clamp(x, double(first), double(last)))), first, last);
    } else {
        index = std::clamp(m_source->IndexAtTime(x), first, last);
        if (index > first && x - m_source->TimeAt(index - 1) < m_source->TimeAt(index) - x) --index;
    }
    QStringList lines;
    lines << QStringLiteral("n = %1").arg(index)
          << QStringLiteral("t = %1 s").arg(m_source->TimeAt(index), 0, 'f', 3);
    for (int ch = 0; ch < ChannelTotal(); ++ch) {
        if (m_hidden[ch]) continue;
        QString name = m_source->ChannelName(ch);
        if (name.isEmpty()) name = QString::number(ch + 1);
        lines << QStringLiteral("%1 = %2").arg(name, ValueText(m_source->ValueAt(ch, index)));
    }
    return lines;
}

void PlotView::ZoomY(double factor, double anchor) {
    const double lo = anchor - (anchor - m_yLow) * factor, hi = anchor + (m_yHigh - anchor) * factor;
    if (!(hi - lo > 1e-300) || !std::isfinite(lo) || !std::isfinite(hi)) return;
    SetYRange(lo, hi);
    emit YRangeChanged(m_yLow, m_yHigh);
}

void PlotView::wheelEvent(QWheelEvent *event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    // A notch away from the user halves the span, towards doubles it.
    const double factor = std::pow(0.5, notches);
    const QRect plot = PlotRect();
    const QPointF at = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        const double fraction = std::clamp((at.y() - plot.top()) / std::max(1, plot.height() - 1), 0.0, 1.0);
        ZoomY(factor, m_yHigh - fraction * (m_yHigh - m_yLow));
        return;
    }
    const double minSpan = m_axis == XAxis::Samples ? 2 : 1e-3;
    const double span = std::clamp(m_span * factor, minSpan, kMaxSpan);
    if (m_following) {
        // Still following: the newest stays at the right edge.
        m_span = span;
    } else {
        // The X under the mouse stays under it.
        const double fraction = std::clamp((at.x() - plot.left()) / std::max(1, plot.width()), 0.0, 1.0);
        const double anchor = m_start + fraction * m_span;
        m_span = span;
        m_start = anchor - fraction * m_span;
    }
    event->accept();
    update();
}

// A click on a legend entry shows or hides its channel.
bool PlotView::ToggleLegendAt(const Layout &layout, QPoint at) {
    for (int ch = 0; ch < layout.legend.size(); ++ch) {
        if (layout.legend[ch].contains(at)) {
            SetChannelVisible(ch, m_hidden[ch]);
            return true;
        }
    }
    return false;
}

void PlotView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const Layout layout = ComputeLayout();
    if (ToggleLegendAt(layout, event->position().toPoint())) return;
    if (!layout.plot.contains(event->position().toPoint())) return;
    m_dragging = true;
    m_dragFrom = event->position();
    m_dragStart = VisibleStart();
    m_dragYLow = m_yLow;
    m_dragYHigh = m_yHigh;
}

void PlotView::mouseMoveEvent(QMouseEvent *event) {
    m_mouse = event->position();
    m_hover = true;
    if (m_dragging) {
        const QRect plot = PlotRect();
        const QPointF moved = event->position() - m_dragFrom;
        if (moved.x() != 0) {
            SetFollowing(false);
            m_start = m_dragStart - moved.x() / std::max(1, plot.width()) * m_span;
        }
        // A fixed range pans up and down too; an autoscaled one rescales anyway.
        if (!m_autoScale && moved.y() != 0) {
            const double shift = moved.y() / std::max(1, plot.height() - 1) * (m_dragYHigh - m_dragYLow);
            m_yLow = m_dragYLow + shift;
            m_yHigh = m_dragYHigh + shift;
            emit YRangeChanged(m_yLow, m_yHigh);
        }
        update();
        return;
    }
    ScheduleFrame();
}

void PlotView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        update();
    }
}

void PlotView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const Layout layout = ComputeLayout();
    // The second click of a quick pair on the legend is a click too.
    if (ToggleLegendAt(layout, event->position().toPoint())) return;
    if (layout.plot.contains(event->position().toPoint())) FollowNewest();
}

void PlotView::leaveEvent(QEvent *) {
    m_hover = false;
    update();
}

void PlotView::resizeEvent(QResizeEvent *) { update(); }

QImage PlotView::Image() {
    // At the screen's pixel density, so a picture of a high-density screen is as sharp.
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    render(&image);
    return image;
}

QByteArray PlotView::Png() {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Image().save(&buffer, "PNG");
    return png;
}

bool PlotView::SavePng(const QString &path, QString *error) {
    try {
        const QByteArray png = Png();
        WriteWholeFile(path, std::string_view(png.constData(), std::size_t(png.size())));
        return true;
    } catch (const Failure &f) {
        if (error) *error = f.Message();
        return false;
    }
}
