// SPDX-License-Identifier: MIT
#include "app/ByteView.h"

#include "app/GbkText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <cmath>
#include <list>

namespace {

// The first change after a quiet spell shows within a frame. While changes
// keep coming, frames come further apart; and where each frame brings more new
// rows than fit in sight (a screenful a frame, far too fast to read), further
// still: such a frame costs a screenful whatever it shows, and the rows that
// scroll past between two frames are never drawn.
constexpr int kFrameMs = 16;
constexpr int kBusyFrameMs = 40;
constexpr int kFloodFrameMs = 66;

const Gbk &Codec() { return Gbk::Instance(); }

// A copy carries the bytes themselves beside the text, so pasting it back here
// gives exactly what was copied, lone CRs and stray bytes included.
const QString kBytesFormat = QStringLiteral("application/x-serovik-gbk");

// Line breaks of pasted or typed text become CR LF, as the display keeps them.
QString WithCrLf(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

// While bytes stream in, the bar's range changes every frame, and Qt repaints
// it each time. Its look depends only on the handle's place and a few states,
// and the style draws it with gradients (which Qt fills on its thread pool,
// about half a millisecond a frame), so the last looks are kept as images.
class FrameScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *e) override {
        // Under the mouse, parts of the bar light up or press in: Qt draws those.
        if (underMouse() || QGuiApplication::mouseButtons() != Qt::NoButton) return QScrollBar::paintEvent(e);
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        opt.activeSubControls = QStyle::SC_None;
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
        const qreal dpr = devicePixelRatio();
        const Look look{handle,
                        size(),
                        dpr,
                        int(opt.state),
                        opt.minimum == opt.maximum,
                        opt.sliderValue == opt.minimum,
                        opt.sliderValue == opt.maximum,
                        palette().cacheKey(),
                        style()};
        auto hit = std::find_if(looks_.begin(), looks_.end(), [&](const auto &l) { return l.first == look; });
        if (hit == looks_.end()) {
            QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            QPainter ip(&image);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &ip, this);
            ip.end();
            if (looks_.size() >= kLooks) looks_.pop_back();
            looks_.emplace_front(look, std::move(image));
            hit = looks_.begin();
        } else if (hit != looks_.begin()) {
            looks_.splice(looks_.begin(), looks_, hit);
            hit = looks_.begin();
        }
        QPainter p(this);
        p.drawImage(0, 0, hit->second);
    }

private:
    struct Look {
        QRect handle;
        QSize size;
        qreal dpr;
        int state;
        bool empty, atMin, atMax;
        qint64 palette;
        const QStyle *style;
        bool operator==(const Look &) const = default;
    };
    // Auto-clear cycles the handle through a few dozen lengths.
    static constexpr std::size_t kLooks = 48;
    std::list<std::pair<Look, QImage>> looks_;
};

}  // namespace

ByteView::ByteView(QWidget *parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBar(new FrameScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    frame_.setSingleShot(true);
    connect(&frame_, &QTimer::timeout, this, &ByteView::Frame);
    ApplyFont();
}

QString ByteView::Text() const { return Codec().Decode(QByteArrayView(model_.Bytes().data(), model_.Size())); }

void ByteView::SetText(const QString &text) {
    const QByteArray bytes = Codec().Encode(WithCrLf(text));
    model_.Assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    caret_ = anchor_ = 0;
    ContentChanged();
}

void ByteView::SetBytes(std::string_view bytes) {
    model_.Assign(bytes);
    caret_ = anchor_ = 0;
    ContentChanged();
}

void ByteView::Clear() {
    model_.Clear();
    ContentChanged();
}

void ByteView::ContentChanged() {
    KeepCaretInContent();
    if (frame_.isActive()) return;
    const bool busy = lastFrame_.isValid() && lastFrame_.elapsed() < 2 * kFrameMs;
    const int gap = flood_ ? kFloodFrameMs : kBusyFrameMs;
    frame_.start(busy ? std::max(1, gap - int(lastFrame_.elapsed())) : kFrameMs);
}

// The program changes the content between frames (a clear may take all of it);
// the caret and the selection must stay inside it before a key acts on them.
void ByteView::KeepCaretInContent() {
    if (caretRevision_ == model_.Revision()) return;
    caretRevision_ = model_.Revision();
    caret_ = SnapToBoundary(std::min(caret_, model_.Size()));
    anchor_ = SnapToBoundary(std::min(anchor_, model_.Size()));
}

void ByteView::SyncNow() {
    frame_.stop();
    Frame();
}

void ByteView::Frame() {
    if (model_.Revision() == shownRevision_) return;
    shownRevision_ = model_.Revision();
    const bool streaming = lastFrame_.isValid() && lastFrame_.elapsed() < kFloodFrameMs + kFrameMs;
    lastFrame_.start();
    KeepCaretInContent();
    if (model_.Generation() != drawnGeneration_) {
        drawnGeneration_ = model_.Generation();
        // Cleared (auto-clear) while streaming: the rows cleared away were new too.
        flood_ = model_.RowCount() >= VisibleRows() || streaming;
        drawnRows_ = model_.RowCount();
        SyncScrollBar();
        viewport()->update();
        return;
    }
    // Only appended to: the rows drawn stay drawn (scrolled along with the
    // bar), bar the last few, which an append may have rewrapped.
    const int changed = std::max(0, drawnRows_ - 3);
    flood_ = model_.RowCount() - drawnRows_ >= VisibleRows();
    drawnRows_ = model_.RowCount();
    SyncScrollBar();
    const int top = (changed - TopRow()) * lineHeight_;
    if (top < viewport()->height())
        viewport()->update(QRect(0, std::max(0, top), viewport()->width(), viewport()->height()));
}

void ByteView::ApplyFont() {
    QFont f = font();
    // Draw each character at its own advance, so rows come out as measured.
    f.setKerning(false);
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setHintingPreference(QFont::PreferNoHinting);
    viewport()->setFont(f);
    const QFontMetricsF fm(f);
    lineHeight_ = std::max(1, int(std::ceil(fm.lineSpacing())));
    ascent_ = int(std::ceil(fm.ascent()));
    // Ideographs the font's own face lacks come from one fallback, as a rule;
    // a face holding only some of them would mix two fonts' advances.
    face_ = QRawFont::fromFont(f);
    faces_ = {face_};
    glyphs_.assign(65536, Glyph{kUnknown, 0});
    const bool faceHasIdeographs = face_.supportsCharacter(QChar(GlyphWidths::kIdeographFirst));
    widths_.Reset([fm](char16_t u) { return fm.horizontalAdvance(QChar(u)); }, 8 * fm.averageCharWidth(),
                  [face = face_, faceHasIdeographs](char16_t u) {
                      return face.supportsCharacter(QChar(u)) == faceHasIdeographs;
                  });
    FindIdeographFace(f);
    model_.SetWidths(&widths_);
    model_.SetWrapWidth(std::max(1, viewport()->width() - 2 * kMargin));
    shownRevision_ = ~uint64_t(0);
    ContentChanged();
}

int ByteView::VisibleRows() const { return std::max(1, viewport()->height() / lineHeight_); }

int ByteView::TopRow() const { return verticalScrollBar()->value(); }

void ByteView::SyncScrollBar() {
    syncing_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int max = std::max(0, model_.RowCount() - VisibleRows());
    bar->setRange(0, max);
    bar->setPageStep(VisibleRows());
    bar->setSingleStep(1);
    if (follow_) bar->setValue(max);
    syncing_ = false;
}

void ByteView::scrollContentsBy(int, int dy) {
    if (!syncing_) {
        const QScrollBar *bar = verticalScrollBar();
        follow_ = bar->value() == bar->maximum();
    }
    // Move what is drawn; Qt repaints only the strip uncovered. Rows that
    // changed since are repainted by the frame that follows every change.
    if (std::abs(dy) < VisibleRows()) viewport()->scroll(0, dy * lineHeight_);
    else viewport()->update();
}

void ByteView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    model_.SetWrapWidth(std::max(1, viewport()->width() - 2 * kMargin));
    shownRevision_ = ~uint64_t(0);
    Frame();
}

void ByteView::changeEvent(QEvent *e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) ApplyFont();
}

bool ByteView::event(QEvent *e) {
    // Tab and Shift+Tab type a tab here instead of moving the focus.
    if (e->type() == QEvent::KeyPress && tabsTyped_) {
        auto *k = static_cast<QKeyEvent *>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !(k->modifiers() & Qt::ControlModifier)) {
            InsertText(QStringLiteral("\t"));
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::Paste) || k->matches(QKeySequence::Cut) ||
            k->matches(QKeySequence::SelectAll) || (!k->text().isEmpty() && k->text()[0].isPrint())) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

// Character boundaries. CR LF is one unit; rows start on boundaries.

std::size_t ByteView::NextBoundary(std::size_t offset) const {
    const std::string &b = model_.Bytes();
    if (offset >= b.size()) return b.size();
    if (b[offset] == '\r' && offset + 1 < b.size() && b[offset + 1] == '\n') return offset + 2;
    return offset + std::size_t(model_.CharAt(offset).length);
}

std::size_t ByteView::PrevBoundary(std::size_t offset) const {
    offset = std::min(offset, model_.Size());
    if (offset == 0) return 0;
    std::size_t at = model_.RowBegin(model_.RowOf(offset - 1));
    for (std::size_t next = NextBoundary(at); next < offset; next = NextBoundary(at)) at = next;
    return at;
}

std::size_t ByteView::SnapToBoundary(std::size_t offset) const {
    if (offset >= model_.Size()) return model_.Size();
    std::size_t at = model_.RowBegin(model_.RowOf(offset));
    while (at < offset) {
        const std::size_t next = NextBoundary(at);
        if (next > offset) break;
        at = next;
    }
    return at;
}

std::size_t ByteView::ContentEnd(int row) const {
    const std::string &b = model_.Bytes();
    std::size_t end = model_.RowEnd(row);
    const std::size_t begin = model_.RowBegin(row);
    if (end > begin && b[end - 1] == '\n') {
        --end;
        if (end > begin && b[end - 1] == '\r') --end;
    }
    return end;
}

// The pen after the character at `at`, which starts at x.
double ByteView::Advance(std::size_t at, double x) const {
    const DisplayModel::Char c = model_.CharAt(at);
    if (c.kind == DisplayModel::Char::Tab) return (std::floor(x / widths_.TabStop()) + 1) * widths_.TabStop();
    if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) return x + widths_.Of(c.code);
    return x;
}

double ByteView::XOf(int row, std::size_t offset) const {
    double x = 0;
    for (std::size_t at = model_.RowBegin(row); at < offset && at < model_.Size(); at += std::size_t(model_.CharAt(at).length))
        x = Advance(at, x);
    return x;
}

std::size_t ByteView::OffsetAtX(int row, double x) const {
    const std::size_t end = ContentEnd(row);
    std::size_t at = model_.RowBegin(row);
    double pen = 0;
    while (at < end) {
        const std::size_t next = NextBoundary(at);
        double after = pen;
        for (std::size_t i = at; i < next; i += std::size_t(model_.CharAt(i).length)) after = Advance(i, after);
        if (x < (pen + after) / 2) return at;
        pen = after;
        at = next;
    }
    return std::min(at, end);
}

std::size_t ByteView::OffsetAt(QPoint point) const {
    const int row = std::clamp(TopRow() + point.y() / lineHeight_, 0, model_.RowCount() - 1);
    return OffsetAtX(row, point.x() - kMargin);
}

// At a wrap the caret belongs to the start of the next row, which RowOf gives.
int ByteView::RowOfCaret() const { return model_.RowOf(caret_); }

QString ByteView::RowText(int row) const {
    QString out;
    if (row < 0 || row >= model_.RowCount()) return out;
    const std::size_t end = ContentEnd(row);
    for (std::size_t at = model_.RowBegin(row); at < end;) {
        const DisplayModel::Char c = model_.CharAt(at);
        if (c.kind == DisplayModel::Char::Tab) out += QLatin1Char('\t');
        else if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank)
            out += QChar(GlyphWidths::DisplayGlyph(c.code));
        at += std::size_t(c.length);
    }
    return out;
}

double ByteView::RowWidth(int row) const { return XOf(row, ContentEnd(row)); }

void ByteView::paintEvent(QPaintEvent *e) {
    QPainter p(viewport());
    const QPalette &pal = palette();
    p.setPen(pal.color(QPalette::Text));
    const std::size_t selFrom = std::min(caret_, anchor_), selTo = std::max(caret_, anchor_);
    const int first = TopRow();
    const int last = std::min(model_.RowCount() - 1, first + VisibleRows());
    // Only the rows the update asks for, and their neighbours, whose ink may
    // reach into them (the painter clips it to the update), even from outside
    // the view: scrolled pixels keep such ink. The background is filled already.
    const QRect area = e->rect();
    const int from = std::max(0, first + area.top() / lineHeight_ - 1);
    const int to = std::min(model_.RowCount() - 1, first + area.bottom() / lineHeight_ + 1);
    for (int row = from; row <= to; ++row) {
        const int top = (row - first) * lineHeight_;
        const std::size_t begin = model_.RowBegin(row), end = ContentEnd(row);
        if (selTo > selFrom && selFrom <= end && selTo >= begin) {
            const double x0 = XOf(row, std::max(selFrom, begin));
            double x1 = XOf(row, std::min(selTo, end));
            if (selTo > end && row + 1 < model_.RowCount()) x1 += 4;  // the line break is selected too
            p.fillRect(QRectF(kMargin + x0, top, x1 - x0, lineHeight_), pal.color(QPalette::Highlight));
        }
        // Runs between tabs are drawn at the positions the layout gave them.
        QString run;
        double runX = 0, x = 0;
        // Runs of one kind: glyphs of one face (the font's own, or the fallback
        // Qt picks for them), or ideographs of their fallback face, all drawn
        // at the layout's places without laying them out again; or other
        // text, which Qt lays out.
        constexpr int kIdeographs = -3;
        int kind = kLaidOut;
        QList<quint32> glyphs;
        QList<QPointF> places;
        auto flush = [&] {
            const QPointF baseline(kMargin + runX, top + ascent_);
            if (kind == kLaidOut && !run.isEmpty()) DrawRun(p, baseline, run);
            if (kind != kLaidOut && !glyphs.isEmpty())
                DrawGlyphs(p, baseline, kind == kIdeographs ? ideographFace_ : faces_[kind], glyphs, places, kind != 0);
            run.clear();
            glyphs.clear();
            places.clear();
        };
        for (std::size_t at = begin; at < end;) {
            const DisplayModel::Char c = model_.CharAt(at);
            if (c.kind == DisplayModel::Char::Tab) {
                flush();
                runX = Advance(at, x);
            } else if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) {
                const char16_t u = GlyphWidths::DisplayGlyph(c.code);
                Glyph g{kLaidOut, 0};
                if (!ideographGlyphs_.isEmpty() && GlyphWidths::IsIdeograph(u))
                    g = {kIdeographs, ideographGlyphs_[u - GlyphWidths::kIdeographFirst]};
                else
                    g = GlyphOf(u);
                const int k = g.face;
                const quint32 glyph = g.index;
                if (k != kind) flush();
                if (run.isEmpty() && glyphs.isEmpty()) {
                    runX = x;
                    kind = k;
                }
                if (k == kLaidOut) {
                    run += QChar(u);
                } else {
                    glyphs.push_back(glyph);
                    places.push_back(QPointF(x - runX, 0));
                }
            }
            x = Advance(at, x);
            at += std::size_t(c.length);
        }
        flush();
    }
    if (hasFocus() && caretOn_) {
        const int row = RowOfCaret();
        if (row >= first && row <= last) {
            const double x = std::min<double>(kMargin + XOf(row, caret_), viewport()->width() - 1);
            const int top = (row - first) * lineHeight_;
            p.fillRect(QRectF(x, top, 1, lineHeight_), pal.color(QPalette::Text));
        }
    }
}

// As drawText would draw it, except that glyphs from fallback fonts (the CJK
// ones) sit on whole pixels, each glyph keeping its place within half a pixel.
// Drawn at a fraction of a pixel, a glyph is rasterised once for each of four
// fractions; random bytes shown as text bring all 21,000 ideographs, and about
// 0.7 CPU-s of rasterising each time.
void ByteView::DrawRun(QPainter &p, QPointF baseline, const QString &text) const {
    QTextLayout layout(text, viewport()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (QGlyphRun &glyphs : layout.glyphRuns()) {
        QList<QPointF> at = glyphs.positions();
        const bool snap = glyphs.rawFont() != face_;
        for (QPointF &pt : at) {
            pt.setY(0);
            if (snap) pt.setX(std::round(baseline.x() + pt.x()) - baseline.x());
        }
        glyphs.setPositions(at);
        p.drawGlyphRun(baseline, glyphs);
    }
}

// Glyphs at the places the layout gave them, as DrawRun draws them but
// without laying them out again: laying out asks the font for each glyph's
// advance, and a CJK face answers each time by loading the glyph (about a
// fifth of the cost of random bytes shown as text); shaping plain text is
// most of the rest of a frame.
void ByteView::DrawGlyphs(QPainter &p, QPointF baseline, const QRawFont &face, const QList<quint32> &glyphs,
                          QList<QPointF> places, bool wholePixels) const {
    if (wholePixels)
        for (QPointF &pt : places) pt.setX(std::round(baseline.x() + pt.x()) - baseline.x());
    QGlyphRun run;
    run.setRawFont(face);
    run.setGlyphIndexes(glyphs);
    run.setPositions(places);
    const QFont &f = viewport()->font();
    run.setUnderline(f.underline());
    run.setOverline(f.overline());
    run.setStrikeOut(f.strikeOut());
    p.drawGlyphRun(baseline, run);
}

// The face and glyph Qt draws a character with: the font's own face, else the
// fallback it picks for the character alone, as the layout measured it.
ByteView::Glyph ByteView::GlyphOf(char16_t u) const {
    Glyph &g = glyphs_[u];
    if (g.face != kUnknown) return g;
    g = {kLaidOut, 0};
    const QString text(QChar{u});
    const QList<quint32> own = face_.glyphIndexesForString(text);
    if (own.size() == 1 && own[0] != 0) return g = {0, own[0]};
    QTextLayout layout(text, viewport()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 || runs[0].glyphIndexes()[0] == 0) return g;
    const QRawFont face = runs[0].rawFont();
    for (int i = 0; i < faces_.size(); ++i) {
        const QRawFont &f = faces_[i];
        if (f.familyName() == face.familyName() && f.styleName() == face.styleName() &&
            f.pixelSize() == face.pixelSize())
            return g = {i, runs[0].glyphIndexes()[0]};
    }
    faces_.append(face);
    return g = {int(faces_.size() - 1), runs[0].glyphIndexes()[0]};
}

// Where one fallback face draws every ideograph at one advance, its glyphs are
// looked up once for all of them; otherwise ideographs are laid out as any text.
void ByteView::FindIdeographFace(const QFont &f) {
    ideographGlyphs_.clear();
    ideographFace_ = QRawFont();
    if (widths_.IdeographAdvance() < 0 || face_.supportsCharacter(QChar(GlyphWidths::kIdeographFirst))) return;
    QString block;
    for (char32_t u = GlyphWidths::kIdeographFirst; u <= GlyphWidths::kIdeographLast; ++u) block += QChar(char16_t(u));
    // The face Qt falls back to, for samples from across the block.
    QString samples;
    for (qsizetype i = 0; i < block.size(); i += 331) samples += block[i];
    QTextLayout layout(samples, f);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != samples.size()) return;
    const QRawFont face = runs[0].rawFont();
    const QList<quint32> glyphs = face.glyphIndexesForString(block);
    if (glyphs.size() != block.size() || glyphs.contains(0u)) return;
    for (qsizetype i = 0; i < samples.size(); ++i)
        if (glyphs[i * 331] != runs[0].glyphIndexes()[i]) return;
    ideographFace_ = face;
    ideographGlyphs_ = glyphs;
}

void ByteView::SetCursor(std::size_t offset, bool keepAnchor) {
    KeepCaretInContent();
    caret_ = SnapToBoundary(std::min(offset, model_.Size()));
    if (!keepAnchor) anchor_ = caret_;
    ScrollToCaret();
    RestartBlink();
    viewport()->update();
}

QByteArray ByteView::SelectedBytes() const {
    const std::size_t size = model_.Size();
    const std::size_t from = std::min({caret_, anchor_, size}), to = std::min(std::max(caret_, anchor_), size);
    return QByteArray(model_.Bytes().data() + from, qsizetype(to - from));
}

QString ByteView::SelectedText() const { return Codec().Decode(SelectedBytes()); }

void ByteView::ScrollToCaret() {
    const int row = RowOfCaret();
    QScrollBar *bar = verticalScrollBar();
    SyncScrollBar();
    if (row < bar->value()) bar->setValue(row);
    else if (row >= bar->value() + VisibleRows()) bar->setValue(row - VisibleRows() + 1);
}

void ByteView::Insert(const QByteArray &bytes) {
    KeepCaretInContent();
    const std::size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
    model_.Replace(from, to, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    shownRevision_ = caretRevision_ = model_.Revision();
    caret_ = anchor_ = SnapToBoundary(from + std::size_t(bytes.size()));
    goalX_ = -1;
    ScrollToCaret();
    RestartBlink();
    viewport()->update();
    emit edited();
}

void ByteView::InsertText(const QString &text) { Insert(Codec().Encode(WithCrLf(text))); }

void ByteView::DeleteSelection() {
    if (HasSelection()) Insert(QByteArray());
}

void ByteView::Copy() const {
    const QByteArray bytes = SelectedBytes();
    if (bytes.isEmpty()) return;
    QString text = Codec().Decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(kBytesFormat, bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
}

void ByteView::Paste() {
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) return;
    if (mime->hasFormat(kBytesFormat)) {
        const QByteArray bytes = mime->data(kBytesFormat);
        if (!bytes.isEmpty()) Insert(bytes);
        return;
    }
    const QString text = mime->text();
    if (!text.isEmpty()) InsertText(text);
}

void ByteView::SelectAll() {
    anchor_ = 0;
    caret_ = model_.Size();
    viewport()->update();
}

void ByteView::keyPressEvent(QKeyEvent *e) {
    KeepCaretInContent();
    if (e->matches(QKeySequence::Copy)) return Copy();
    if (e->matches(QKeySequence::Cut)) {
        Copy();
        return DeleteSelection();
    }
    if (e->matches(QKeySequence::Paste)) return Paste();
    if (e->matches(QKeySequence::SelectAll)) return SelectAll();

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const int row = RowOfCaret();
    auto move = [&](std::size_t to) {
        goalX_ = -1;
        SetCursor(to, shift);
    };
    auto moveRows = [&](int rows) {
        if (goalX_ < 0) goalX_ = XOf(row, caret_);
        const double goal = goalX_;
        const int target = std::clamp(row + rows, 0, model_.RowCount() - 1);
        SetCursor(OffsetAtX(target, goal), shift);
        goalX_ = goal;
    };
    switch (e->key()) {
    case Qt::Key_Left: return move(HasSelection() && !shift ? std::min(caret_, anchor_) : PrevBoundary(caret_));
    case Qt::Key_Right: return move(HasSelection() && !shift ? std::max(caret_, anchor_) : NextBoundary(caret_));
    case Qt::Key_Up: return moveRows(-1);
    case Qt::Key_Down: return moveRows(1);
    case Qt::Key_PageUp: return moveRows(-VisibleRows());
    case Qt::Key_PageDown: return moveRows(VisibleRows());
    case Qt::Key_Home: return move(ctrl ? 0 : model_.RowBegin(row));
    case Qt::Key_End: return move(ctrl ? model_.Size() : ContentEnd(row));
    case Qt::Key_Backspace:
        if (!HasSelection()) anchor_ = PrevBoundary(caret_);
        return DeleteSelection();
    case Qt::Key_Delete:
        if (!HasSelection()) anchor_ = NextBoundary(caret_);
        return DeleteSelection();
    case Qt::Key_Return:
    case Qt::Key_Enter: return InsertText(QStringLiteral("\n"));
    default: break;
    }
    const QString text = e->text();
    if (!text.isEmpty() && !ctrl && text[0].isPrint()) return InsertText(text);
    QAbstractScrollArea::keyPressEvent(e);
}

void ByteView::inputMethodEvent(QInputMethodEvent *e) {
    if (!e->commitString().isEmpty()) InsertText(e->commitString());
    e->accept();
}

QVariant ByteView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
        const int row = RowOfCaret();
        return QRect(kMargin + int(XOf(row, caret_)), (row - TopRow()) * lineHeight_, 1, lineHeight_);
    }
    case Qt::ImFont: return viewport()->font();
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void ByteView::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    goalX_ = -1;
    SetCursor(OffsetAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void ByteView::mouseMoveEvent(QMouseEvent *e) {
    if (!(e->buttons() & Qt::LeftButton)) return;
    SetCursor(OffsetAt(e->position().toPoint()), true);
}

void ByteView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    // A word: the run of characters around the click up to blanks and line ends.
    const std::size_t at = OffsetAt(e->position().toPoint());
    const int row = model_.RowOf(at);
    const std::string &b = model_.Bytes();
    auto blank = [&](std::size_t i) { return b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n'; };
    std::size_t from = at, to = at;
    const std::size_t begin = model_.RowBegin(row), end = ContentEnd(row);
    while (from > begin && !blank(from - 1)) from = PrevBoundary(from);
    while (to < end && !blank(to)) to = NextBoundary(to);
    anchor_ = from;
    caret_ = to;
    viewport()->update();
}

void ByteView::contextMenuEvent(QContextMenuEvent *e) {
    KeepCaretInContent();
    QMenu menu(this);
    menu.addAction(QStringLiteral("剪切(&T)"), this, [this] {
            Copy();
            DeleteSelection();
        })->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("复制(&C)"), this, [this] { Copy(); })->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("粘贴(&P)"), this, [this] { Paste(); })
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(QStringLiteral("删除(&D)"), this, [this] { DeleteSelection(); })->setEnabled(HasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选(&A)"), this, [this] { SelectAll(); })->setEnabled(!model_.Empty());
    emit menuAboutToShow(&menu);
    menu.exec(e->globalPos());
}

void ByteView::RestartBlink() {
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) blink_.start(flash / 2, this);
    else blink_.stop();
}

void ByteView::focusInEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusInEvent(e);
    RestartBlink();
    viewport()->update();
}

void ByteView::focusOutEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusOutEvent(e);
    blink_.stop();
    viewport()->update();
}

void ByteView::timerEvent(QTimerEvent *e) {
    if (e->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(e);
    caretOn_ = !caretOn_;
    viewport()->update();
}
