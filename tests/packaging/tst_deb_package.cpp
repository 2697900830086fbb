// SPDX-License-Identifier: MIT
// The Debian package, built by CPack and unpacked into a throw-away root:
// every library the program and its platform plugin link, and a CJK font,
// come from a package its Depends brings in (as this machine's packages say).
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

struct Run {
    int code = -1;
    QByteArray out, err;
};

Run Execute(const QString &program, const QStringList &arguments) {
    QProcess p;
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(120000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The package names of a Depends-style field: "a (>= 1), b | c:any" gives
// {{a}, {b, c}}, one list per group of alternatives.
QList<QStringList> Relations(const QString &field) {
    QList<QStringList> groups;
    for (const QString &group : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringList names;
        for (QString name : group.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            name = name.section(QLatin1Char('('), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
            if (!name.isEmpty()) names.append(name);
        }
        if (!names.isEmpty()) groups.append(names);
    }
    return groups;
}

// The installed packages that a field's relations bring in, and what they
// bring in in turn; a virtual name stands for every installed package providing it.
QSet<QString> Closure(const QString &depends) {
    const Run q = Execute(QStringLiteral("dpkg-query"),
                          {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Status}\t${Package}\t${Provides}\t"
                                                                "${Depends}\t${Pre-Depends}\n")});
    QHash<QString, QStringList> needs;     // installed package -> the fields it depends by
    QHash<QString, QStringList> providers;  // name -> the installed packages that are or provide it
    for (const QByteArray &line : q.out.split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f.size() < 5 || f[0] != QLatin1String("installed")) continue;
        needs[f[1]] << f[3] << f[4];
        providers[f[1]].append(f[1]);
        for (const QStringList &p : Relations(f[2])) providers[p.front()].append(f[1]);
    }
    QSet<QString> in;
    QStringList fields{depends};
    while (!fields.isEmpty()) {
        for (const QStringList &group : Relations(fields.takeLast()))
            for (const QString &name : group)
                for (const QString &package : providers.value(name))
                    if (!in.contains(package)) {
                        in.insert(package);
                        fields << needs.value(package);
                    }
    }
    return in;
}

// The libraries a binary links, as the dynamic linker finds them on this machine.
QStringList Linked(const QString &binary, QStringList *missing) {
    const Run r = Execute(QStringLiteral("ldd"), {binary});
    QStringList libs;
    for (const QByteArray &raw : r.out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.contains(QLatin1String("not found"))) missing->append(line);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("=> (/\\S+)")).match(line);
        if (m.hasMatch()) libs.append(m.captured(1));
    }
    return libs;
}

// The same file's other name on a merged /usr: /lib and /usr/lib are one
// folder, while dpkg knows each file under one of the two.
QString Twin(const QString &path) {
    return path.startsWith(QLatin1String("/usr/")) ? path.mid(4) : QStringLiteral("/usr") + path;
}

// The packages that hold each file.
QHash<QString, QStringList> Owners(const QStringList &files) {
    QStringList asked;
    for (const QString &f : files) asked << f << Twin(f);
    const Run r = Execute(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + asked);
    QHash<QString, QStringList> byPath;
    for (const QByteArray &raw : r.out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype colon = line.lastIndexOf(QLatin1String(": "));
        if (colon < 0 || line.startsWith(QLatin1String("diversion"))) continue;
        for (const QString &p : line.left(colon).split(QLatin1String(", ")))
            byPath[line.mid(colon + 2)].append(p.section(QLatin1Char(':'), 0, 0));
    }
    QHash<QString, QStringList> out;
    for (const QString &f : files) out[f] = byPath.value(f) + byPath.value(Twin(f));
    return out;
}

}  // namespace

class DebPackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStringList absent;
        for (const char *tool : {"dpkg", "dpkg-deb", "dpkg-query", "dpkg-shlibdeps", "ldd", "fc-list"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) absent << QString::fromLatin1(tool);
        if (!absent.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Debian package tools here (%1 missing; scripts/setup.sh installs "
                                            "dpkg-dev on Debian)")
                                 .arg(absent.join(QStringLiteral(", ")))));
        QVERIFY(dir_.isValid());
        const Run made = Execute(QStringLiteral(SEROVIK_CPACK),
                                 {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                  QStringLiteral(SEROVIK_CPACK_CONFIG), QStringLiteral("-B"), dir_.path()});
        QVERIFY2(made.code == 0, made.out + made.err);
        const QStringList debs = QDir(dir_.path()).entryList({QStringLiteral("serovik_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        deb_ = dir_.filePath(debs.front());
        root_ = dir_.filePath(QStringLiteral("root"));
        const Run unpacked = Execute(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb_, root_});
        QVERIFY2(unpacked.code == 0, unpacked.err);
    }

    void controlNamesNoExampleAddress() {
        const Run control = Execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_});
        QCOMPARE(control.code, 0);
        const QRegularExpression example(QStringLiteral("example\\.(com|org|net)|\\.example\\b"));
        QVERIFY2(!QString::fromUtf8(control.out).contains(example), control.out);
    }

    // No Homepage: there is none that exists.
    void controlNamesNoHomepage() {
        const Run control = Execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_});
        QCOMPARE(control.code, 0);
        QVERIFY2(!control.out.contains("\nHomepage:") && !control.out.startsWith("Homepage:"), control.out);
    }

    // The changelog and the manual page, compressed as Debian keeps them.
    void changelogAndManualPage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("begins");
        QTest::newRow("changelog") << "/usr/share/doc/serovik/changelog.Debian.gz"
                                   << QByteArray("serovik (" SEROVIK_VERSION ") ");
        QTest::newRow("manual page") << "/usr/share/man/man1/serovik.1.gz" << QByteArray(".\\\" SPDX");
    }
    void changelogAndManualPage() {
        QFETCH(QString, file);
        QFETCH(QByteArray, begins);
        const Run text = Execute(QStringLiteral("gzip"), {QStringLiteral("-dc"), root_ + file});
        QVERIFY2(text.code == 0, qPrintable(file + QStringLiteral(": ") + QString::fromUtf8(text.err)));
        QVERIFY2(text.out.startsWith(begins), text.out.left(80));
        if (file.contains(QLatin1String("/man1/"))) QVERIFY(text.out.contains("\n.TH SEROVIK 1 "));
    }

    void copyrightIsMachineReadable() {
        QFile f(root_ + QStringLiteral("/usr/share/doc/serovik/copyright"));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        QVERIFY(text.contains("\nFiles: *\n"));
        QVERIFY(text.contains("\nLicense: MIT\n Permission is hereby granted"));
    }

    // What apt --no-install-recommends installs must be enough to start: the
    // program's libraries, the X11 platform plugin and its libraries, a font
    // with the Chinese captions' glyphs, Qt's Chinese translations.
    void dependsBringWhatTheProgramLoads() {
        const Run depends = Execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Depends")});
        QCOMPARE(depends.code, 0);
        const QSet<QString> brought = Closure(QString::fromUtf8(depends.out));
        QVERIFY(!brought.isEmpty());

        QStringList missing;
        const QString program = root_ + QStringLiteral("/usr/bin/serovik");
        QVERIFY(QFile::exists(program));
        QStringList files = Linked(program, &missing);
        QVERIFY(files.size() > 5);
        // The plugin of the Qt this test runs on, which is the program's.
        const QString xcb = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqxcb.so");
        QVERIFY2(QFile::exists(xcb), qPrintable(xcb));
        files << xcb << Linked(xcb, &missing);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
        // Qt's own words in Chinese, loaded at start.
        const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
        QVERIFY2(QFile::exists(qm), qPrintable(qm));
        files << qm;

        const Run fonts = Execute(QStringLiteral("fc-list"), {QStringLiteral(":lang=zh"), QStringLiteral("file")});
        QStringList cjk;
        for (const QByteArray &line : fonts.out.split('\n'))
            if (!line.isEmpty()) cjk << QString::fromUtf8(line).section(QLatin1Char(':'), 0, 0);
        QVERIFY2(!cjk.isEmpty(), "this machine has no CJK font to check the package's against");

        const QHash<QString, QStringList> owners = Owners(files + cjk);
        const auto brings = [&](const QString &file) {
            const QStringList by = owners.value(file);
            return std::any_of(by.begin(), by.end(), [&](const QString &p) { return brought.contains(p); });
        };
        QStringList unprovided;
        for (const QString &file : std::as_const(files))
            if (!brings(file)) {
                const QStringList by = owners.value(file);
                unprovided << QStringLiteral("%1 (%2)").arg(file, by.isEmpty() ? QStringLiteral("no package")
                                                                               : by.join(QStringLiteral(", ")));
            }
        QVERIFY2(unprovided.isEmpty(),
                 qPrintable(QStringLiteral("not brought in by Depends: ") + unprovided.join(QStringLiteral("; "))));
        QVERIFY2(std::any_of(cjk.begin(), cjk.end(), brings), "no CJK font brought in by Depends");
    }

private:
    QTemporaryDir dir_;
    QString deb_, root_;
};

QTEST_GUILESS_MAIN(DebPackageTest)
#include "tst_deb_package.moc"
