// SPDX-License-Identifier: MIT
#pragma once

#include "receive/LineStamps.h"
#include "terminal/TermScreen.h"
#include "transmit/SendPath.h"
#include "view/DisplayModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ByteView;
class Options;
class QMenu;
class ReceivePath;

// "终端模式": while on and the display shows text, what arrives is read by a
// terminal (libvterm) whose screen is the bottom of the display, its lines
// scrolling off into the display above it as ordinary text; keys typed into
// the display go to the port, and the terminal answers the far end's
// queries. HEX and DEC show the raw bytes as ever.
//
// The screen is put into the display once a frame, just before the display
// draws: only what changed since, and where the display ends as it did, as
// appended bytes, so streaming through the screen costs about what plain
// text does.
class Console : public QObject {
    Q_OBJECT
public:
    Console(ByteView &display, ReceivePath &receive, SendPath &send, Options &options, QObject *parent = nullptr);
    ~Console() override;

    // The mode as chosen, whatever the display shows.
    bool On() const { return on_; }
    void SetOn(bool on);
    // On, and the display shows text: the terminal has the display.
    bool Active() const;
    void SetBackspaceSendsBs(bool bs);
    void AddEntries(QMenu *menu);
    // The display's format may have changed.
    void Refresh();
    // "重置终端": the far end's modes, screens and character sets as at power-on.
    void ResetClick();
    // 清空接收区 emptied the display: the screen goes too, the far end is not told.
    void DisplayCleared();
    // A button of the window took the focus: the keys go to the terminal again.
    void TakeFocusBack();

    const TermScreen &Screen() const { return *screen_; }

private:
    // Bytes with the runs of style over them, offsets from the bytes' start.
    struct Styled {
        std::string bytes;
        std::vector<DisplayModel::StyleRun> runs;
        void Add(std::string_view text, const TextStyle &style);
        // What follows has style: a run begins unless the last one has it. True if one began.
        bool Mark(const TextStyle &style);
        void Clear() {
            bytes.clear();
            runs.clear();
        }
    };

    // fn(begin, end, style) for each stretch of one style from offset from on.
    template <class Fn>
    static void Segments(const Styled &s, std::size_t from, Fn fn);
    static std::size_t StyleDifference(const Styled &a, const Styled &b, std::size_t upTo);
    void Apply();
    void FollowCodec();
    void Take(const QByteArray &bytes, TakenAt at);
    void Echo(QByteArrayView sent, TakenAt at, const TextStyle &style);
    void ScrolledOff(const TermLine &line);
    void FlushScrolledOff();
    void ClearScrolledOff();
    void Resync();
    int RowLimit() const;
    void LayOutHeld();
    void AddLine(const TermLine &line, Styled &out, int padTo = 0, std::size_t *cursorAt = nullptr);
    void BeginScrollbackLine(qint64 wallMs);
    void Render();
    void KeepWithinLimits();
    void Typed(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void Pasted(const QString &text);
    void Resized(int rows, int columns);
    void Send(const QByteArray &bytes, SendSource source);
    void AddEncoded(Styled &out, const char32_t *text, std::size_t n, const TextStyle &style);

    ByteView &display_;
    ReceivePath &receive_;
    SendPath &send_;
    Options &options_;
    QPointer<ByteView> displayAlive_;
    QPointer<ReceivePath> receiveAlive_;
    std::unique_ptr<TermScreen> screen_;
    bool on_ = false;
    bool applied_ = false;  // the display is set up for the terminal
    bool dirty_ = false;    // the screen or the lines waiting changed since the last render

    Styled waiting_;  // lines scrolled off (and sends shown) not yet in the display
    // Lines scrolled off since, not laid out yet: they follow waiting_.
    struct HeldLine {
        TermLine line;
        qint64 wallMs = 0;
    };
    std::vector<HeldLine> heldLines_;
    std::size_t held_ = 0;
    int waitingLines_ = 0;
    // Lines scrolled off in a flood go into the display this many at a
    // time, so the limits cut them where the display cuts its own lines.
    static constexpr std::size_t kFlushLines = 1024;
    // The screen as it stands in the display: from screenStart_ to the end.
    Styled shown_;
    std::size_t screenStart_ = 0;
    uint64_t revision_ = 0;  // the display's, after the last render
    TakenAt lastTaken_;
    LineStamper stamper_;
    TermLine row_;  // reused for each row read
    // A key sent: the first bytes to come within kEchoWaitMs are drawn at once.
    static constexpr int kEchoWaitMs = 250;
    bool keyAwaitsEcho_ = false;
    QElapsedTimer typedAt_;
    std::u16string utf16_;  // reused for each stretch encoded
};
