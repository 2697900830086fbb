// SPDX-License-Identifier: MIT
// Qt's own words in Chinese: the standard buttons and a regular expression's
// reason, once the program has loaded Qt's translations.
#include "app/Application.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

class QtChineseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(LoadQtTranslations(), "qtbase_zh_CN.qm (qt6-translations-l10n) not found"); }

    void standardButtons_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << QStringLiteral("确定");
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("取消");
        QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << QStringLiteral("是");
    }
    void standardButtons() {
        QFETCH(int, button);
        QFETCH(QString, text);
        const auto which = QDialogButtonBox::StandardButton(button);
        QDialogButtonBox box{which};
        QVERIFY2(box.button(which)->text().startsWith(text), qPrintable(box.button(which)->text()));
    }

    // The reason the reply rules and the find bar put after their own words.
    void regularExpressionReason() {
        const QRegularExpression broken(QStringLiteral("(ab"));
        QVERIFY(!broken.isValid());
        const QString why = broken.errorString();
        QVERIFY2(std::any_of(why.begin(), why.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; }),
                 qPrintable(why));
    }
};

QTEST_MAIN(QtChineseTest)
#include "tst_qt_chinese.moc"
