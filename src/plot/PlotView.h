// SPDX-License-Identifier: MIT
// The plot: a line per channel of a PlotSource, each pixel column drawn from
// the minimum and maximum of its samples, so a frame costs the same whatever
// is held. The wheel zooms X (with Ctrl, Y), a drag pans, a double-click
// follows the newest samples again; a legend click shows or hides a channel;
// a crosshair under the mouse reads every channel's value there.
#pragma once

#include "plot/PlotSource.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QPainter;

class PlotView : public QWidget {
    Q_OBJECT
public:
    enum class XAxis { Samples, Seconds };

    explicit PlotView(QWidget *parent = nullptr);

    // Not owned; it must outlive the view or be replaced first.
    void SetSource(const PlotSource *source);
    // Call when samples arrive or go; frames are coalesced to the screen's rate.
    void SamplesChanged();

    void SetXAxis(XAxis axis);
    XAxis xAxis() const { return m_axis; }
    // The span shown while following, in samples or seconds per the axis;
    // setting it also follows the newest again.
    void SetWindowWidth(double width);
    double WindowWidth() const { return m_windowWidth; }

    void SetAutoScale();
    void SetYRange(double lo, double hi);
    bool AutoScale() const { return m_autoScale; }
    // The Y range of the last frame (the autoscaled one when scaling).
    double YLow() const { return m_yLow; }
    double YHigh() const { return m_yHigh; }

    // Holds the view while the source keeps growing.
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // Back to the window's width, the newest sample at the right edge (while
    // paused, the newest held now).
    void FollowNewest();
    bool Following() const { return m_following; }

    // The X range in view, in the axis's units.
    double VisibleStart() const;
    double VisibleSpan() const { return m_span; }

    void SetChannelVisible(int channel, bool visible);
    bool ChannelVisible(int channel) const;

    // Where things are, in widget pixels, as of the current size and names.
    QRect PlotRect() const;
    QRect LegendEntry(int channel) const;
    // The crosshair box's lines; empty when the mouse is not over the plot.
    QStringList CrosshairText() const;

    QImage Image();
    QByteArray Png();
    // Written as the display is saved: whole or not at all; false with the reason in *error.
    bool SavePng(const QString &path, QString *error = nullptr);

    static QColor ChannelColour(int channel);
    static constexpr int kMaxChannels = 32;

signals:
    void ChannelVisibilityChanged(int channel, bool visible);
    void FollowingChanged(bool following);
    // The range Ctrl+wheel or a vertical drag left the Y axis at.
    void YRangeChanged(double lo, double hi);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        QRect plot;
        QVector<QRect> legend;
    };
    Layout ComputeLayout() const;
    bool ToggleLegendAt(const Layout &layout, QPoint at);
    void ScheduleFrame();
    // The newest and oldest X held, or as they were when the pause began.
    double NewestX() const;
    double OldestX() const;
    double XOf(qint64 index) const;
    qint64 IndexAtX(double x) const;
    void SetStart(double start);
    void SetFollowing(bool following);
    void ZoomY(double factor, double anchorValue);
    int ChannelTotal() const;
    // Fills m_edges and the per-channel columns or points for the plot's width.
    void Gather(int width);
    // The parts of a frame, in the order they are painted.
    struct Scene;
    void ScaleToSamples(const Scene &scene);
    void PaintGrid(QPainter &p, const Scene &scene) const;
    void PaintLines(QPainter &p, const Scene &scene) const;
    void PaintLegend(QPainter &p, const Layout &layout) const;
    void PaintCrosshair(QPainter &p, const QRect &plot) const;

    const PlotSource *m_source = nullptr;
    XAxis m_axis = XAxis::Samples;
    double m_windowWidth = 1000;
    double m_span = 1000;
    double m_start = 0;  // used when not following
    bool m_following = true;
    bool m_paused = false;
    double m_frozenNewest = 0, m_frozenOldest = 0;
    bool m_autoScale = true;
    double m_yLow = 0, m_yHigh = 1;
    QVector<bool> m_hidden;

    bool m_dragging = false;
    QPointF m_dragFrom;
    double m_dragStart = 0, m_dragYLow = 0, m_dragYHigh = 0;
    bool m_hover = false;
    QPointF m_mouse;

    QTimer m_frame;
    QElapsedTimer m_sincePaint;
    int m_frameMs = 16;

    // One frame's gathered data, kept to reuse the memory.
    QVector<qint64> m_edges;
    bool m_byColumn = false;
    QVector<QVector<PlotColumn>> m_columns;
    QVector<QPointF> m_line;
};
