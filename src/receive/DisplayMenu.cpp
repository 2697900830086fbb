// SPDX-License-Identifier: MIT
#include "receive/DisplayMenu.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "receive/DisplayFormat.h"
#include "view/ByteView.h"

#include <QActionGroup>
#include <QMenu>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kFrameGaps[] = {10, 20, 50, 100};

// The rows the display may hold with 自动清空 off, and their entries.
struct RowsChoice {
    int rows;
    const char *caption;
};
constexpr RowsChoice kDisplayRows[] = {
    {4096, "4096(&4)"}, {10000, "10000(&T)"}, {100000, "100000(&H)"}, {1000000, "1000000(&M)"}};

}  // namespace

DisplayMenu::DisplayMenu(ByteView &display, ReceiveFormatter &formatter, Options &options, QObject *parent)
    : QObject(parent), formatter_(formatter), options_(options) {
    formatter_.SetStamps(options_.Timestamps());
    formatter_.SetFrameGapMs(options_.FrameGapMs());
    formatter_.SetNoticeRows(options_.DisplayRows());
    connect(&display, &ByteView::menuAboutToShow, this, &DisplayMenu::AddEntries);
}

void DisplayMenu::AddEntries(QMenu *menu) {
    menu->addSeparator();
    QAction *stamps = menu->addAction(QStringLiteral("时间戳(&S)"));
    stamps->setCheckable(true);
    stamps->setChecked(formatter_.Stamps());
    connect(stamps, &QAction::triggered, this, [this](bool on) { Guarded([&] { StampsClick(on); }); });

    QMenu *frames = menu->addMenu(QStringLiteral("分帧(&R)"));
    auto *group = new QActionGroup(frames);
    const int chosen = formatter_.FrameGapMs();
    const bool listed =
        chosen == 0 || std::find(std::begin(kFrameGaps), std::end(kFrameGaps), chosen) != std::end(kFrameGaps);
    const auto add = [&](const QString &caption, int ms) {
        QAction *a = frames->addAction(caption);
        a->setCheckable(true);
        a->setChecked(ms == chosen);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ms] { Guarded([&] { FrameGapClick(ms); }); });
    };
    add(QStringLiteral("关(&O)"), 0);
    for (int ms : kFrameGaps) add(QStringLiteral("%1 ms").arg(ms), ms);
    QAction *custom = frames->addAction(QStringLiteral("自定义(&U)..."));
    custom->setCheckable(true);
    custom->setChecked(!listed);
    if (!listed) custom->setToolTip(QStringLiteral("%1 ms").arg(chosen));
    group->addAction(custom);
    On(custom, &QAction::triggered, this, &DisplayMenu::CustomFrameGapClick);

    QMenu *rows = menu->addMenu(QStringLiteral("显示行数(&L)"));
    auto *rowsGroup = new QActionGroup(rows);
    for (const RowsChoice &choice : kDisplayRows) {
        QAction *a = rows->addAction(QString::fromUtf8(choice.caption));
        a->setCheckable(true);
        a->setChecked(choice.rows == formatter_.NoticeRows());
        rowsGroup->addAction(a);
        const int n = choice.rows;
        connect(a, &QAction::triggered, this, [this, n] { Guarded([&] { DisplayRowsClick(n); }); });
    }
}

void DisplayMenu::StampsClick(bool on) {
    formatter_.SetStamps(on);
    options_.SetTimestamps(on);
}

void DisplayMenu::FrameGapClick(int ms) {
    formatter_.SetFrameGapMs(ms);
    options_.SetFrameGapMs(ms);
}

// Applies from the next bytes on, as 自动清空 does; a display already
// longer than a lower limit is cleared with the notice then.
void DisplayMenu::DisplayRowsClick(int rows) {
    formatter_.SetNoticeRows(rows);
    options_.SetDisplayRows(rows);
}

void DisplayMenu::CustomFrameGapClick() {
    const int chosen = formatter_.FrameGapMs();
    const std::optional<QString> text = ActivePrompts().input(
        {QStringLiteral("分帧"), QStringLiteral("无数据间隔达到多少毫秒时分帧 (1-%1):").arg(kMaxFrameGapMs),
         QString::number(chosen > 0 ? chosen : kStampedFrameGapMs)});
    if (!text) return;
    bool ok = false;
    const int ms = text->trimmed().toInt(&ok);
    if (!ok || ms < 1 || ms > kMaxFrameGapMs) {
        ShowMessage(QStringLiteral("分帧间隔必须是 1 到 %1 之间的整数毫秒数!").arg(kMaxFrameGapMs),
                    QStringLiteral("输入错误"));
        return;
    }
    FrameGapClick(ms);
}
