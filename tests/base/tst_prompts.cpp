// SPDX-License-Identifier: MIT
#include "PtyLine.h"
#include "TestPrompts.h"
#include "app/Application.h"
#include "base/ErrorReport.h"
#include "base/Prompts.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

// Handlers of the kind the form has, connected through On().
struct Handlers : QObject {
    int calls = 0, after = 0;
    QString kind;  // what the handler throws, or which box it shows
    void Fail() {
        ++calls;
        if (kind == QLatin1String("Failure")) throw Failure(QStringLiteral("无效的串口号: 0"));
        if (kind == QLatin1String("std::exception")) throw std::runtime_error("bad conversion");
        if (kind == QLatin1String("message")) ShowMessage(QStringLiteral("设置不正确!请检查..."), QStringLiteral("系统错误"));
        if (kind == QLatin1String("other")) throw 42;
        ++after;
    }
};

// An object whose own event handling fails, outside any On() connection.
// (Input events to widgets would do as well, but unwinding through Qt's
// input path leaks its temporaries: the net is a last resort only.)
struct Throwing : QObject {
    int ticks = 0;
    void timerEvent(QTimerEvent *) override {
        ++ticks;
        throw Failure(QStringLiteral("tick"));
    }
};

}  // namespace

class PromptsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { IsolatePorts(); }

    void failureInHandlerIsReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("Failure carries its message") << "Failure" << "无效的串口号: 0";
        QTest::newRow("standard exception carries what()") << "std::exception" << "bad conversion";
        QTest::newRow("anything else: empty message") << "other" << QString();
    }

    void failureInHandlerIsReported() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TestPrompts prompts;
        Handlers h;
        h.kind = kind;
        int later = 0;
        QPushButton button;
        On(&button, &QPushButton::clicked, &h, &Handlers::Fail);
        QObject::connect(&button, &QPushButton::clicked, [&] { ++later; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(prompts.Errors(), QStringList{message});
        QCOMPARE(prompts.Messages(), QStringList{});
        // The handler's state before the failure stays; its remaining steps did not run.
        QCOMPARE(h.calls, 1);
        QCOMPARE(h.after, 0);
        // The program goes on: the next handler of the same click ran, and the box can come again.
        QCOMPARE(later, 1);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(prompts.Errors(), (QStringList{message, message}));
        QCOMPARE(OpenBoxCount(), 0);
    }

    void failureEscapingAnEventIsReported() {
        TestPrompts prompts;
        Throwing t;
        const int id = t.startTimer(1);
        QTRY_VERIFY(t.ticks >= 2);
        t.killTimer(id);
        QCOMPARE(prompts.Errors(), QStringList(t.ticks, QStringLiteral("tick")));
    }

    // Timers keep firing under an open box, as under a real modal box; the
    // same box must not pile up on itself. (A timer is not re-entered from
    // its own handler, so two of them take turns opening the box.)
    void sameBoxIsNotOpenedTwice_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("error box") << "Failure";
        QTest::newRow("message box") << "message";
    }

    void sameBoxIsNotOpenedTwice() {
        QFETCH(QString, kind);
        TestPrompts prompts;
        prompts.nestedMs = 30;
        Handlers h;
        h.kind = kind;
        QTimer one, two;
        for (QTimer *t : {&one, &two}) {
            t->setInterval(1);
            On(t, &QTimer::timeout, &h, &Handlers::Fail);
            t->start();
        }
        // Every tick either opened the box or came while it was up and was abandoned.
        QTRY_VERIFY_WITH_TIMEOUT(prompts.boxes.size() >= 2 && h.calls - prompts.boxes.size() >= 20, 10000);
        one.stop();
        two.stop();
        QCOMPARE(prompts.maxDepth, 1);
        // A box that was shown returns to its handler; an abandoned one does not.
        QCOMPARE(h.after, kind == QLatin1String("message") ? int(prompts.boxes.size()) : 0);
        QCOMPARE(OpenBoxCount(), 0);
        // Afterwards the box comes again.
        const qsizetype shown = prompts.boxes.size();
        prompts.nestedMs = 0;
        Guarded([&] { h.Fail(); });
        QCOMPARE(prompts.boxes.size(), shown + 1);
    }

    void differentBoxesDoStack() {
        TestPrompts prompts;
        prompts.nestedMs = 30;
        QTimer::singleShot(5, [] { ShowError(QStringLiteral("second")); });
        ShowMessage(QStringLiteral("first"), QStringLiteral("系统错误"));
        QCOMPARE(prompts.maxDepth, 2);
        QCOMPARE(prompts.Errors(), QStringList{"second"});
    }

    // The real boxes, answered the way a user does: find the modal box, press OK.
    void realBoxes_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("detail");
        QTest::newRow("message box: title, text, no icon")
            << false << "该串口不存在或串口被占用!请检查..." << "系统错误" << int(QMessageBox::NoIcon) << "";
        QTest::newRow("message box with the reason under its text")
            << false << "该串口不存在或串口被占用!请检查..." << "系统错误" << int(QMessageBox::NoIcon)
            << "COM1 (/dev/ttyUSB0): No such file or directory";
        QTest::newRow("error box: program name, message, stop icon")
            << true << "无效的串口号: 0" << "Serovik" << int(QMessageBox::Critical) << "";
    }

    void realBoxes() {
        QFETCH(bool, error);
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(int, icon);
        QFETCH(QString, detail);
        ActivePrompts() = RealPrompts();
        const auto show = [&] {
            if (error) ShowError(text);
            else if (detail.isEmpty()) ShowMessage(text, title);
            else ShowMessage(text, title, detail);
        };

        // The same box asked for again and again while it is up.
        int asked = 0;
        QTimer again;
        again.setInterval(1);
        QObject::connect(&again, &QTimer::timeout, [&] {
            ++asked;
            Guarded(show);
        });

        QList<QMessageBox *> seen;
        QString seenTitle, seenText, seenDetail;
        int seenIcon = -1, buttons = 0;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) return;
            if (!seen.contains(box)) seen << box;
            if (asked < 5) return;  // let the repeating timer try under the box
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenDetail = box->informativeText();
            seenIcon = box->icon();
            buttons = int(box->buttons().size());
            again.stop();
            closer.stop();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        closer.start();
        again.start();
        Guarded(show);
        QVERIFY(!closer.isActive());
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenText, text);
        QCOMPARE(seenDetail, detail);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(buttons, 1);
        QCOMPARE(OpenBoxCount(), 0);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    PromptsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_prompts.moc"
