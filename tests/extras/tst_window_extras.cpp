// SPDX-License-Identifier: MIT
// Stay-on-top, the about box, the upgrade link and the exit button, driven
// with the mouse on a main window whose COM1 is a pseudo-terminal.
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "app/Application.h"
#include "base/Controls.h"
#include "extras/Contacts.h"
#include "extras/Unit2.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

bool OnTop(const QWidget *w) { return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

// Where QDesktopServices sends the links of a scheme while it lives.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    explicit LinkCatcher(const QString &scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~LinkCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }
public slots:
    void Open(const QUrl &url) { opened.append(url); }

private:
    QString scheme_;
};

struct ExtrasRig : ReceiveRig {
    std::unique_ptr<TForm2> about = std::make_unique<TForm2>();
    ExtrasRig() { form->Form2 = about.get(); }
};

}  // namespace

class WindowExtrasTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    void stayOnTop_data() {
        QTest::addColumn<QString>("about");  // the about box's state when TOP is clicked
        QTest::newRow("about box never shown") << "never";
        QTest::newRow("about box shown") << "shown";
        QTest::newRow("about box shown, then hidden") << "hidden";
    }
    void stayOnTop() {
        QFETCH(QString, about);
        ExtrasRig rig;
        TForm1 &form = *rig.form;
        if (about != "never") {
            QTest::mouseClick(form.Label12, Qt::LeftButton);
            QVERIFY(QTest::qWaitForWindowExposed(rig.about.get()));
        }
        if (about == "hidden") QTest::mouseClick(rig.about->Button1, Qt::LeftButton);
        const bool aboutShown = about == "shown";
        const QRect mainAt = form.geometry(), aboutAt = rig.about->geometry();

        QCOMPARE(form.FrontShow->Caption(), QStringLiteral("TOP"));
        QTest::mouseClick(form.FrontShow, Qt::LeftButton);
        QVERIFY(Terminal.Top_Most);
        QCOMPARE(form.FrontShow->Caption(), QStringLiteral("OFF"));
        QVERIFY(OnTop(&form) && OnTop(rig.about.get()));
        QVERIFY(form.isVisible());
        QCOMPARE(rig.about->isVisible(), aboutShown);
        QCOMPARE(form.geometry(), mainAt);
        if (about != "never") QCOMPARE(rig.about->geometry(), aboutAt);

        // The about box has the state when it shows up later.
        QTest::mouseClick(form.Label12, Qt::LeftButton);
        QVERIFY(rig.about->isVisible() && OnTop(rig.about.get()));

        QTest::mouseClick(form.FrontShow, Qt::LeftButton);
        QVERIFY(!Terminal.Top_Most);
        QCOMPARE(form.FrontShow->Caption(), QStringLiteral("TOP"));
        QVERIFY(!OnTop(&form) && !OnTop(rig.about.get()));
        QVERIFY(form.isVisible() && rig.about->isVisible());
        QCOMPARE(form.geometry(), mainAt);
        QCOMPARE(rig.prompts.boxes.size(), 0);
    }

    void aboutBoxLooksAsDesigned() {
        TForm2 about;
        QCOMPARE(about.size(), QSize(241, 114));
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QCOMPARE(about.windowTitle(), QStringLiteral("Serovik"));
        const Qt::WindowFlags f = about.windowFlags();
        QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint) && !f.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(about.autoFillBackground());
        QCOMPARE(about.palette().color(QPalette::Window), QColor(166, 202, 240));
        QCOMPARE(about.Label1->geometry(), QRect(48, 8, 161, 20));
        QCOMPARE(about.Label2->geometry(), QRect(76, 32, 84, 13));
        QCOMPARE(about.Label3->geometry(), QRect(80, 48, 73, 13));
        QCOMPARE(about.Label4->geometry(), QRect(48, 64, 134, 13));
        QCOMPARE(about.Button1->geometry(), QRect(96, 88, 49, 21));
        QCOMPARE(about.Label1->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(about.Label1->font().pixelSize(), 16);
        QCOMPARE(about.Label2->text(), QStringLiteral("Velmarin制作    "));
        QCOMPARE(about.Label3->text(), QStringLiteral("QQ:") + QString::fromUtf8(kContactQq));
        QCOMPARE(about.Label4->text(), QStringLiteral("E-mail:") + QString::fromUtf8(kContactMail));
        QCOMPARE(about.Button1->text(), QStringLiteral("确定"));
    }

    // In the form's fonts every caption, the one the box shows later
    // included, is whole in its label.
    void aboutBoxCaptionsFit() {
        SubstituteFormFonts();
        TForm2 about;
        about.Label1->setText(QStringLiteral("Velmarin制作V1.4        "));
        for (QLabel *label : {about.Label1, about.Label2, about.Label3, about.Label4}) {
            const int needed = label->fontMetrics().horizontalAdvance(label->text().trimmed());
            QVERIFY2(needed <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("%1 needs %2 px of %3").arg(label->text()).arg(needed).arg(label->width())));
        }
    }

    // Shown without being modal, with Label10's caption; "确定" hides it; it
    // comes back where the user left it, and to the front if already shown.
    void aboutBoxShowsAndHides() {
        ExtrasRig rig;
        TForm1 &form = *rig.form;
        TForm2 &about = *rig.about;
        QVERIFY(!about.isVisible());
        QTest::mouseClick(form.Label12, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(!about.isModal() && !QApplication::activeModalWidget());
        QCOMPARE(about.Label1->text(), form.Label10->text());
        QCOMPARE(about.Label1->text(), QStringLiteral("Velmarin制作V1.4        "));
        const QPoint screenCentre = about.screen()->availableGeometry().center();
        // Placed before the frame is known: off by at most the frame's width.
        const QPoint off = about.frameGeometry().center() - screenCentre;
        QVERIFY2(std::abs(off.x()) <= 4 && std::abs(off.y()) <= 4,
                 qPrintable(QStringLiteral("box at %1,%2").arg(about.x()).arg(about.y())));

        QTest::mouseClick(about.Button1, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QVERIFY(form.isVisible());

        about.move(about.pos() + QPoint(37, 21));  // the user drags it, then it is closed by its close box
        const QPoint left = about.pos();
        about.close();
        QTest::mouseClick(form.Label12, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.pos(), left);

        form.activateWindow();
        QTest::mouseClick(form.Label12, Qt::LeftButton);  // already shown: to the front
        QTRY_COMPARE(QApplication::activeWindow(), &about);
        QCOMPARE(about.pos(), left);
        QCOMPARE(rig.prompts.boxes.size(), 0);
    }

    void upgradeLinkOpensTheBrowser() {
        QVERIFY(QUrl(QString::fromUtf8(kUpgradeUrl)).isValid());
        QCOMPARE(QUrl(QString::fromUtf8(kUpgradeUrl)).scheme(), QStringLiteral("https"));
        ExtrasRig rig;
        LinkCatcher catcher(QStringLiteral("https"));
        QTest::mouseClick(rig.form->Label11, Qt::LeftButton);
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(kUpgradeUrl))});
        QTest::mouseClick(rig.form->Label11, Qt::LeftButton, {}, QPoint(-3, 4));  // beside it: nothing
        QCOMPARE(catcher.opened.size(), 1);
    }

    void closeButtonEndsTheProgram_data() {
        QTest::addColumn<bool>("aboutShown");
        QTest::newRow("about box hidden") << false;
        QTest::newRow("about box shown") << true;
    }
    void closeButtonEndsTheProgram() {
        QFETCH(bool, aboutShown);
        ExtrasRig rig;
        if (aboutShown) QTest::mouseClick(rig.form->Label12, Qt::LeftButton);
        QTimer::singleShot(0, rig.form.get(), [&] { QTest::mouseClick(rig.form->Close_Uart, Qt::LeftButton); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });  // the loop never ended
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!rig.form->isVisible());
    }
};

QTEST_MAIN(WindowExtrasTest)
#include "tst_window_extras.moc"
