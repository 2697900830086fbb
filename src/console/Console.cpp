// SPDX-License-Identifier: MIT
#include "console/Console.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/TerminalState.h"
#include "receive/ReceivePath.h"
#include "terminal/CellColumns.h"
#include "view/ByteView.h"

#include <QActionGroup>
#include <QFont>
#include <QMenu>

#include <algorithm>

namespace {

QFont ConsoleFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Consolas"),
                   QStringLiteral("Courier New")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(12);
    return f;
}

TextColour Colour(const TermColor &c) { return TextColour::Rgb(c.rgb); }

// The terminal resolves inverse video by swapping; where that put a default
// colour on the other side, the display's own inverse says it.
TextStyle StyleOf(const TermStyle &t) {
    TextStyle s;
    const bool swapped = t.foreground.kind == TermColor::DefaultBackground ||
                         t.background.kind == TermColor::DefaultForeground;
    if (swapped) {
        s.attributes |= TextStyle::Inverse;
        if (!t.background.IsDefault()) s.foreground = Colour(t.background);
        if (!t.foreground.IsDefault()) s.background = Colour(t.foreground);
    } else {
        if (!t.foreground.IsDefault()) s.foreground = Colour(t.foreground);
        if (!t.background.IsDefault()) s.background = Colour(t.background);
    }
    if (t.Has(TermStyle::Bold)) s.attributes |= TextStyle::Bold;
    if (t.Has(TermStyle::Faint)) s.attributes |= TextStyle::Faint;
    if (t.Has(TermStyle::Italic)) s.attributes |= TextStyle::Italic;
    if (t.Has(TermStyle::Underline)) s.attributes |= TextStyle::Underline;
    if (t.Has(TermStyle::Strike)) s.attributes |= TextStyle::Strike;
    return s;
}

const QString kSentMark = QStringLiteral("→ ");

}  // namespace

bool Console::Styled::Mark(const TextStyle &style) {
    const TextStyle before = runs.empty() ? TextStyle{} : runs.back().style;
    if (style == before) return false;
    runs.push_back({bytes.size(), style});
    return true;
}

void Console::Styled::Add(std::string_view text, const TextStyle &style) {
    if (text.empty()) return;
    Mark(style);
    bytes.append(text);
}

template <class Fn>
void Console::Segments(const Styled &s, std::size_t from, Fn fn) {
    std::size_t run = 0;
    while (run < s.runs.size() && s.runs[run].begin <= from) ++run;
    // run: the first run after from; the one before it (if any) is in force at from.
    TextStyle style = run > 0 ? s.runs[run - 1].style : TextStyle{};
    std::size_t at = from;
    while (at < s.bytes.size()) {
        const std::size_t end = run < s.runs.size() ? s.runs[run].begin : s.bytes.size();
        if (end > at) fn(at, end, style);
        at = end;
        if (run < s.runs.size()) style = s.runs[run++].style;
    }
}

// The first offset below upTo where a and b differ in style.
std::size_t Console::StyleDifference(const Styled &a, const Styled &b, std::size_t upTo) {
    std::size_t ia = 0, ib = 0, at = 0;
    TextStyle sa, sb;
    for (;;) {
        while (ia < a.runs.size() && a.runs[ia].begin <= at) sa = a.runs[ia++].style;
        while (ib < b.runs.size() && b.runs[ib].begin <= at) sb = b.runs[ib++].style;
        if (!(sa == sb)) return at;
        std::size_t next = upTo;
        if (ia < a.runs.size()) next = std::min(next, a.runs[ia].begin);
        if (ib < b.runs.size()) next = std::min(next, b.runs[ib].begin);
        if (next >= upTo) return upTo;
        at = next;
    }
}

Console::Console(ByteView &display, ReceivePath &receive, SendPath &send, Options &options, QObject *parent)
    : QObject(parent), display_(display), receive_(receive), send_(send), options_(options), displayAlive_(&display),
      receiveAlive_(&receive),
      screen_(std::make_unique<TermScreen>(24, 80, display.Codec())) {
    screen_->onScrolledOff = [this](const TermLine &line) { ScrolledOff(line); };
    screen_->onDamage = [this](const TermDamage &) { dirty_ = true; };
    screen_->onReply = [this](QByteArrayView reply) { Send(reply.toByteArray(), SendSource::Reply); };
    screen_->onClearScrolledOff = [this] { ClearScrolledOff(); };
    const QPalette &palette = display_.palette();
    screen_->SetDefaultColours(palette.color(QPalette::Text).rgb(), palette.color(QPalette::Base).rgb());
    screen_->SetBackspaceSendsBs(options_.BackspaceSendsBs());
    receive_.SetTextSink({[this] { return on_; }, [this](const QByteArray &bytes, TakenAt at) { Take(bytes, at); },
                          [this](QByteArrayView sent, TakenAt at, const TextStyle &style) { Echo(sent, at, style); }});
    display_.SetBeforeFrame([this] { Render(); });
    connect(&display_, &ByteView::keyTyped, this,
            [this](int key, Qt::KeyboardModifiers modifiers, const QString &text) {
                Guarded([&] { Typed(key, modifiers, text); });
            });
    connect(&display_, &ByteView::pasteRequested, this,
            [this](const QString &text) { Guarded([&] { Pasted(text); }); });
    connect(&display_, &ByteView::gridResized, this, [this](int rows, int columns) { Resized(rows, columns); });
    connect(&display_, &ByteView::menuAboutToShow, this, &Console::AddEntries);
    on_ = options_.TerminalMode();
    Apply();
}

// The window may have taken the display and the receive path down first.
Console::~Console() {
    if (displayAlive_) display_.SetBeforeFrame({});
    if (receiveAlive_) receive_.SetTextSink({});
}

bool Console::Active() const { return on_ && Terminal.Show_Type == SHOW_RAW; }

void Console::SetOn(bool on) {
    on_ = on;
    options_.SetTerminalMode(on);
    Apply();
}

void Console::SetBackspaceSendsBs(bool bs) {
    screen_->SetBackspaceSendsBs(bs);
    options_.SetBackspaceSendsBs(bs);
}

void Console::Refresh() { Apply(); }

void Console::AddEntries(QMenu *menu) {
    Apply();
    menu->addSeparator();
    QAction *mode = menu->addAction(QStringLiteral("终端模式(&M)"));
    mode->setCheckable(true);
    mode->setChecked(on_);
    connect(mode, &QAction::triggered, this, [this](bool on) { Guarded([&] { SetOn(on); }); });
    QMenu *backspace = menu->addMenu(QStringLiteral("退格键(&B)"));
    auto *group = new QActionGroup(backspace);
    const auto add = [&](const QString &caption, bool bs) {
        QAction *a = backspace->addAction(caption);
        a->setCheckable(true);
        a->setChecked(screen_->BackspaceSendsBs() == bs);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, bs] { Guarded([&] { SetBackspaceSendsBs(bs); }); });
    };
    add(QStringLiteral("DEL (0x7F)(&D)"), false);
    add(QStringLiteral("BS (0x08)(&H)"), true);
    if (Active())
        connect(menu->addAction(QStringLiteral("重置终端(&T)")), &QAction::triggered, this,
                [this] { Guarded([&] { ResetClick(); }); });
}

// What a reset leaves the far end's program is what its screen shows; the
// lines above stay.
void Console::ResetClick() {
    if (!Active()) return;
    screen_->Reset();
    dirty_ = true;
    display_.ContentChanged();
}

void Console::DisplayCleared() {
    if (!Active()) return;
    screen_->ClearScreen();
    waiting_.Clear();
    held_ = 0;
    waitingLines_ = 0;
    dirty_ = true;
    display_.ContentChanged();
    TakeFocusBack();
}

void Console::TakeFocusBack() {
    if (Active()) display_.setFocus(Qt::OtherFocusReason);
}

// The display follows the mode and the format: the terminal's grid, font and
// keys while it has the display, the display's own otherwise. Its screen
// begins on a line of its own below what the display holds.
void Console::Apply() {
    const bool active = Active();
    if (active == applied_) return;
    applied_ = active;
    if (!active) {
        display_.SetTerminalCursor(std::nullopt);
        display_.SetKeysToOwner(false);
        display_.ClearCellGrid();
        return;
    }
    receive_.FlushLead();
    display_.SetCellGrid(ConsoleFont(), CellColumns);
    display_.SetKeysToOwner(true);
    DisplayModel &model = display_.Model();
    if (!model.Empty() && model.Bytes().back() != '\n') model.Append("\r\n", 2);
    screenStart_ = model.Size();
    shown_.Clear();
    revision_ = model.Revision();
    const QSize grid = display_.GridSize();
    if (grid.width() > 0 && grid.height() > 0) screen_->Resize(grid.height(), grid.width());
    dirty_ = true;
    display_.ContentChanged();
}

// The terminal reads and types in the display's encoding, whichever it is now.
void Console::FollowCodec() {
    if (&screen_->Codec() != &display_.Codec()) screen_->Reread(display_.Codec());
}

void Console::Take(const QByteArray &bytes, TakenAt at) {
    Apply();
    FollowCodec();
    lastTaken_ = at;
    screen_->Feed(bytes);
    // Output brings the view back to the screen, as xterm's scroll-on-output does.
    if (!display_.Selecting()) display_.ScrollToEnd();
    // What comes soon after a key is most likely its echo, which the user
    // waits on: drawn at once rather than at the pace of a stream.
    if (keyAwaitsEcho_ && typedAt_.elapsed() < kEchoWaitMs) display_.ContentChangedNow();
    keyAwaitsEcho_ = false;
}

void Console::BeginScrollbackLine(qint64 wallMs) {
    if (!receive_.Formatter().Stamps()) return;
    char stamp[LineStamper::kSize];
    stamper_.Format(wallMs, stamp);
    waiting_.Add(std::string_view(stamp, sizeof stamp), {});
}

void Console::ScrolledOff(const TermLine &line) {
    dirty_ = true;
    // Kept as they are until the frame, reusing the storage of lines before.
    if (held_ == heldLines_.size()) heldLines_.emplace_back();
    heldLines_[held_].line = line;
    heldLines_[held_].wallMs = lastTaken_.wallMs;
    ++held_;
    ++waitingLines_;
    if (held_ >= kFlushLines) FlushScrolledOff();
}

// The lines waiting go into the display above the screen, which the next
// render puts in again; the limits apply to them at once.
void Console::FlushScrolledOff() {
    Resync();
    LayOutHeld();
    DisplayModel &model = display_.Model();
    model.Replace(screenStart_, model.Size(), {});
    Segments(waiting_, 0, [&](std::size_t begin, std::size_t end, const TextStyle &style) {
        if (style.Plain()) model.Append(waiting_.bytes.data() + begin, end - begin);
        else model.Append(waiting_.bytes.data() + begin, end - begin, style);
    });
    waiting_.Clear();
    waitingLines_ = 0;
    screenStart_ = model.Size();
    shown_.Clear();
    KeepWithinLimits();
    revision_ = model.Revision();
}

// ESC [ 3 J: the lines above the screen go, those waiting too.
void Console::ClearScrolledOff() {
    Resync();
    waiting_.Clear();
    held_ = 0;
    waitingLines_ = 0;
    DisplayModel &model = display_.Model();
    model.Replace(0, screenStart_, {});
    screenStart_ = 0;
    revision_ = model.Revision();
    dirty_ = true;
}

void Console::LayOutHeld() {
    for (std::size_t i = 0; i < held_; ++i) {
        BeginScrollbackLine(heldLines_[i].wallMs);
        AddLine(heldLines_[i].line, waiting_);
        waiting_.Add("\r\n", {});
    }
    held_ = 0;
    // After a flood, the storage of a screenful or two is enough.
    if (heldLines_.size() > 256) heldLines_.resize(256);
}

// A send shown among what arrives: lines of its own, each marked, above the screen.
void Console::Echo(QByteArrayView sent, TakenAt at, const TextStyle &style) {
    const TextCodec &codec = display_.Codec();
    const std::string mark = codec.FromText(kSentMark).toStdString();
    const QList<QByteArray> lines = sent.toByteArray().split('\n');
    LayOutHeld();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayView line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (i + 1 == lines.size() && line.isEmpty() && i > 0) break;  // the send ended its last line
        BeginScrollbackLine(at.wallMs);
        waiting_.Add(mark, style);
        waiting_.Add(std::string_view(line.data(), std::size_t(line.size())), style);
        waiting_.Add("\r\n", {});
        ++waitingLines_;
    }
    dirty_ = true;
    display_.ContentChanged();
}

// Characters go through the codec a stretch at a time: one at a time, each
// Chinese character of a line cost allocations of its own.
void Console::AddEncoded(Styled &out, const char32_t *text, std::size_t n, const TextStyle &style) {
    if (n == 0) return;
    const bool newRun = out.Mark(style);
    const std::size_t size = out.bytes.size();
    const TextCodec &codec = display_.Codec();
    const bool gbk = &codec == &GbkCodec();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && text[i] < 0x80) out.bytes.push_back(char(text[i++]));
        if (i == n) break;
        utf16_.clear();
        for (; i < n && !(gbk && text[i] == 0xFFFD); ++i) {
            if (text[i] < 0x10000) {
                utf16_.push_back(char16_t(text[i]));
            } else {
                utf16_.push_back(QChar::highSurrogate(text[i]));
                utf16_.push_back(QChar::lowSurrogate(text[i]));
            }
        }
        if (!utf16_.empty()) {
            const QByteArray bytes = codec.FromText(QStringView(utf16_));
            out.bytes.append(bytes.constData(), std::size_t(bytes.size()));
        }
        if (i < n) {
            out.bytes.push_back(char(0xFF));  // no character: shown as the display shows a stray byte
            ++i;
        }
    }
    if (newRun && out.bytes.size() == size) out.runs.pop_back();
}

// padTo: blanks up to that column (where the cursor stands); cursorAt: the
// offset in out of the cell at that column.
void Console::AddLine(const TermLine &line, Styled &out, int padTo, std::size_t *cursorAt) {
    int column = 0;
    for (const TermLine::Run &run : line.runs) {
        const TextStyle style = StyleOf(run.style);
        if (cursorAt && padTo >= run.column && padTo < run.column + run.columns) {
            // The cursor is inside this run: find its character.
            int c = run.column;
            int i = run.begin;
            while (i < run.end && c + line.widths[std::size_t(i)] <= padTo) c += line.widths[std::size_t(i++)];
            AddEncoded(out, line.text.data() + run.begin, std::size_t(i - run.begin), style);
            *cursorAt = out.bytes.size();
            AddEncoded(out, line.text.data() + i, std::size_t(run.end - i), style);
        } else {
            AddEncoded(out, line.text.data() + run.begin, std::size_t(run.end - run.begin), style);
        }
        column = run.column + run.columns;
    }
    if (cursorAt && padTo >= column) {
        if (padTo > column) out.Add(std::string(std::size_t(padTo - column), ' '), {});
        *cursorAt = out.bytes.size();
    }
}

// Another hand changed the display (cleared it, read it in another
// encoding): the screen is put in again whole, where it stood if it can
// still be told, else at the end.
void Console::Resync() {
    DisplayModel &model = display_.Model();
    if (model.Revision() == revision_) return;
    if (model.Size() != screenStart_ + shown_.bytes.size()) {
        if (!model.Empty() && model.Bytes().back() != '\n') model.Append("\r\n", 2);
        screenStart_ = model.Size();
    }
    shown_.Clear();
    model.Replace(screenStart_, model.Size(), {});
    revision_ = model.Revision();
    dirty_ = true;
}

void Console::Render() {
    if (!applied_) return;
    DisplayModel &model = display_.Model();
    // Another encoding: the screen is read again in it, as the lines above are.
    FollowCodec();
    Resync();
    if (!dirty_) return;
    dirty_ = false;

    // What goes in now: the lines scrolled off since, then the screen's
    // rows, all of them, so the screen fills the display's bottom as the far
    // end laid it out.
    LayOutHeld();
    Styled next = std::move(waiting_);
    waiting_.Clear();
    const std::size_t scrolled = next.bytes.size();
    const int rows = screen_->Rows();
    const int cursorRow = std::clamp(screen_->CursorRow(), 0, rows - 1);
    const int last = rows - 1;
    std::size_t cursorAt = 0;
    for (int r = 0; r <= last; ++r) {
        screen_->ReadRow(r, row_);
        if (r == cursorRow) AddLine(row_, next, screen_->CursorColumn(), &cursorAt);
        else AddLine(row_, next);
        if (r < last) next.Add("\r\n", {});
    }

    // The display keeps what it shows alike: where the new bytes begin as
    // the shown ones do, in bytes and styles, only the rest goes in; where
    // all of them do, as an append.
    std::size_t same = 0;
    const std::size_t most = std::min(shown_.bytes.size(), next.bytes.size());
    while (same < most && shown_.bytes[same] == next.bytes[same]) ++same;
    same = StyleDifference(shown_, next, same);
    if (same < shown_.bytes.size()) model.Replace(screenStart_ + same, model.Size(), {});
    Segments(next, same, [&](std::size_t begin, std::size_t end, const TextStyle &style) {
        if (style.Plain()) model.Append(next.bytes.data() + begin, end - begin);
        else model.Append(next.bytes.data() + begin, end - begin, style);
    });

    // The lines scrolled off are the display's now; the screen is what follows them.
    screenStart_ += scrolled;
    shown_.Clear();
    Segments(next, scrolled, [&](std::size_t begin, std::size_t end, const TextStyle &style) {
        shown_.Add(std::string_view(next.bytes).substr(begin, end - begin), style);
    });
    waitingLines_ = 0;
    KeepWithinLimits();
    revision_ = model.Revision();
    display_.SetTerminalCursor(screen_->CursorVisible()
                                   ? std::optional<std::size_t>(screenStart_ + cursorAt - scrolled)
                                   : std::nullopt);
}

// The row limit ("显示行数", whatever 自动清空 says: a terminal's lines
// above its screen are its scrollback) counts the lines above the screen and
// the screen's rows. Crossing it cuts the rows before the one that crossed,
// as the display cuts its own, but never into the screen.
int Console::RowLimit() const { return receive_.Formatter().NoticeRows(); }

void Console::KeepWithinLimits() {
    DisplayModel &model = display_.Model();
    const int limit = RowLimit();
    while (model.LineCount() > limit) {
        const std::size_t cut = std::min(model.RowBegin(limit), screenStart_);
        const std::string &notice = receive_.Formatter().Notice(model.Codec());
        // Nothing but the notice above the screen: the screen stays whole.
        if (cut == 0 || (cut == notice.size() && model.Bytes().compare(0, cut, notice) == 0)) return;
        model.Replace(0, cut, notice);
        screenStart_ = screenStart_ - cut + notice.size();
    }
}

void Console::Typed(int key, Qt::KeyboardModifiers modifiers, const QString &text) {
    if (!Active()) return;
    FollowCodec();
    // A key brings the view back to the screen, as xterm's scroll-on-key does.
    if (!display_.Selecting()) display_.ScrollToEnd();
    Send(screen_->KeyBytes(key, modifiers, text), SendSource::Keys);
}

void Console::Pasted(const QString &text) {
    if (!Active() || text.isEmpty()) return;
    FollowCodec();
    Send(screen_->PasteBytes(text), SendSource::Keys);
}

void Console::Resized(int rows, int columns) {
    if (!applied_ || rows < 1 || columns < 1) return;
    screen_->Resize(rows, columns);
    dirty_ = true;
    display_.ContentChanged();
}

// Keys and answers while the port is closed, or another holds the line, go
// nowhere, without a box each.
void Console::Send(const QByteArray &bytes, SendSource source) {
    if (bytes.isEmpty() || !send_.CanSend(source)) return;
    send_.Send(bytes, source);
    if (source == SendSource::Keys) {
        keyAwaitsEcho_ = true;
        typedAt_.start();
    }
}
