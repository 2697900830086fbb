// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include "base/ErrorReport.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include <csignal>

void SubstituteFormFonts() {
    const QString family = QStringLiteral("MS Sans Serif");
    if (!QFont::substitutes(family).isEmpty()) return;
    // Microsoft Sans Serif is the old bitmap font redrawn as outlines (Windows
    // only); Liberation Sans has Arial's widths, the nearest elsewhere; DejaVu
    // Sans is on nearly every system. Glyphs none of them has (the Chinese
    // captions) come from a CJK family.
    QFont::insertSubstitutions(family, {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                        QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"),
                                        QStringLiteral("Noto Sans CJK SC")});
}

bool LoadQtTranslations() {
    auto *translator = new QTranslator(QCoreApplication::instance());
    for (const QString &folder : {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) return QCoreApplication::installTranslator(translator);
    delete translator;
    return false;
}

void IgnoreBrokenPipes() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Serovik"));
    SubstituteFormFonts();
    LoadQtTranslations();
}

// An event whose failure was reported is done with: reporting true keeps Qt
// from passing it on as if nobody had seen it.
bool TApplication::notify(QObject *receiver, QEvent *event) {
    bool handled = true;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
