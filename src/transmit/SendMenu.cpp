// SPDX-License-Identifier: MIT
#include "transmit/SendMenu.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "transmit/CornerNote.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendBoxHistory.h"
#include "transmit/SendKeys.h"
#include "transmit/SendPath.h"
#include "view/ByteView.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

namespace {

template <class Value>
void AddChoices(QMenu *menu, std::initializer_list<std::pair<const char *, Value>> choices, Value current,
                std::function<void(Value)> choose) {
    auto *group = new QActionGroup(menu);
    for (const auto &[caption, value] : choices) {
        QAction *a = menu->addAction(QString::fromUtf8(caption));
        a->setCheckable(true);
        a->setChecked(value == current);
        group->addAction(a);
        QObject::connect(a, &QAction::triggered, menu, [choose, value = value] { Guarded([&] { choose(value); }); });
    }
}

}  // namespace

SendBoxMenu::SendBoxMenu(ByteView *box, QPushButton *sendButton, QCheckBox *decimal, Options &options, SendPath *path,
                         SendBoxHistory *history, QWidget *window)
    : QObject(window),
      box_(box),
      sendButton_(sendButton),
      decimal_(decimal),
      options_(options),
      path_(path),
      history_(history),
      note_(new CornerNote(box)),
      rawSend_(new RawFileSend(path, window)) {
    path_->SetSettings(SendSettings{options_.HexSend(), options_.SendLineEnding(), options_.SendChecksum()});

    connect(box_, &ByteView::menuAboutToShow, this, &SendBoxMenu::AddEntries);
    // "DEC" overrides the options: the note and the tooltip follow it.
    connect(decimal_, &QCheckBox::toggled, this, [this] { ShowSendSettings(); });

    auto *keys = new SendKeys(box_);
    keys->enterSends = [this] { return options_.EnterSends(); };
    // As a press of "发送" would: nothing while the button is locked (file mode).
    keys->send = [this] {
        if (sendButton_->isEnabled() && send) Guarded([this] { send(); });
    };
    keys->stepHistory = [this](int direction) { Guarded([&] { history_->Step(direction); }); };
    box_->installEventFilter(keys);

    connect(path_, &SendPath::holderChanged, this, [this] {
        if (!path_->Holder()) SayRefused(QString());
    });
    connect(rawSend_, &RawFileSend::failed, this,
            [](qint64, const QString &message) { Guarded([&] { ShowError(message); }); });
    ShowSendSettings();
}

void SendBoxMenu::AddEntries(QMenu *menu) {
    const SendSettings &now = path_->Settings();
    menu->addSeparator();
    QAction *hex = menu->addAction(QStringLiteral("HEX发送(&H)"));
    hex->setCheckable(true);
    hex->setChecked(now.hex);
    connect(hex, &QAction::triggered, menu, [this](bool on) {
        Guarded([&] {
            SendSettings s = path_->Settings();
            s.hex = on;
            SetSendSettings(s);
        });
    });

    using Ending = Options::LineEnding;
    AddChoices<Ending>(menu->addMenu(QStringLiteral("行尾(&L)")),
                       {{"无(&N)", Ending::None}, {"CR(&C)", Ending::Cr}, {"LF(&F)", Ending::Lf},
                        {"CR+LF(&B)", Ending::CrLf}},
                       now.ending, [this](Ending e) {
                           SendSettings s = path_->Settings();
                           s.ending = e;
                           SetSendSettings(s);
                       });
    using Sum = Options::Checksum;
    AddChoices<Sum>(menu->addMenu(QStringLiteral("校验(&S)")),
                    {{"无(&N)", Sum::None}, {"累加和 SUM8(&A)", Sum::Sum8}, {"异或 XOR8(&X)", Sum::Xor8},
                     {"CRC-16/MODBUS(&M)", Sum::Crc16Modbus}},
                    now.checksum, [this](Sum c) {
                        SendSettings s = path_->Settings();
                        s.checksum = c;
                        SetSendSettings(s);
                    });

    QAction *enter = menu->addAction(QStringLiteral("回车发送(&E)"));
    enter->setCheckable(true);
    enter->setChecked(options_.EnterSends());
    connect(enter, &QAction::triggered, menu, [this](bool on) { Guarded([&] { EnterSendsClick(on); }); });
    QAction *clear = menu->addAction(QStringLiteral("发送后清空(&K)"));
    clear->setCheckable(true);
    clear->setChecked(options_.ClearAfterSend());
    connect(clear, &QAction::triggered, menu, [this](bool on) { Guarded([&] { options_.SetClearAfterSend(on); }); });

    QMenu *history = menu->addMenu(QStringLiteral("历史(&Y)"));
    history->setEnabled(!history_->Entries().isEmpty());
    for (const QByteArray &text : history_->Entries())
        connect(history->addAction(HistoryLabel(text, box_->Codec())), &QAction::triggered, menu,
                [this, text] { Guarded([&] { history_->Choose(text); }); });

    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("原样发送文件(&R)...")), &QAction::triggered, menu,
            [this] { Guarded([this] { RawFileSendClick(); }); });
}

void SendBoxMenu::SetSendSettings(const SendSettings &settings) {
    path_->SetSettings(settings);
    options_.SetHexSend(settings.hex);
    options_.SetSendLineEnding(settings.ending);
    options_.SetSendChecksum(settings.checksum);
    ShowSendSettings();
}

void SendBoxMenu::SayRefused(const QString &why) {
    refused_ = why;
    ShowSendSettings();
}

void SendBoxMenu::ShowSendSettings() {
    if (!refused_.isEmpty()) note_->SetNote(refused_, true);
    else note_->SetNote(SendNote(path_->Settings()), !decimal_->isChecked());
    sendButton_->setToolTip(SendButtonTip(path_->Settings(), decimal_->isChecked()));
}

void SendBoxMenu::EnterSendsClick(bool on) { options_.SetEnterSends(on); }

void SendBoxMenu::RawFileSendClick() {
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (!path) return;
    rawSend_->Start(*path);
}
