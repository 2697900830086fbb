// SPDX-License-Identifier: MIT
// The receive display's entries for line stamps and frames in its context menu.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "app/Prompts.h"
#include "app/Unit1.h"

#include <QActionGroup>
#include <QMenu>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kFrameGaps[] = {10, 20, 50, 100};

}  // namespace

void TForm1::ConnectDisplayMenu() {
    receive_.SetStamps(Opts().Timestamps());
    receive_.SetFrameGapMs(Opts().FrameGapMs());
    connect(DISPLAY, &ByteView::menuAboutToShow, this, &TForm1::AddDisplayEntries);
}

void TForm1::AddDisplayEntries(QMenu *menu) {
    menu->addSeparator();
    QAction *stamps = menu->addAction(QStringLiteral("时间戳(&S)"));
    stamps->setCheckable(true);
    stamps->setChecked(receive_.Stamps());
    connect(stamps, &QAction::triggered, this, [this](bool on) { Guarded([&] { StampsClick(on); }); });

    QMenu *frames = menu->addMenu(QStringLiteral("分帧(&R)"));
    auto *group = new QActionGroup(frames);
    const int chosen = receive_.FrameGapMs();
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
    On(custom, &QAction::triggered, this, &TForm1::CustomFrameGapClick);
}

void TForm1::StampsClick(bool on) {
    receive_.SetStamps(on);
    Opts().SetTimestamps(on);
}

void TForm1::FrameGapClick(int ms) {
    receive_.SetFrameGapMs(ms);
    Opts().SetFrameGapMs(ms);
}

void TForm1::CustomFrameGapClick() {
    const int chosen = receive_.FrameGapMs();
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
