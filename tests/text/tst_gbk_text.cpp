// SPDX-License-Identifier: MIT
#include "text/GbkText.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

// Each lead byte's row of characters (trail 0x40 … 0xFE) as ICU's windows-936
// converter gives them: SHA-1 of the row as big-endian UTF-16, 0 where a pair
// is no character. The system's code page 936 must give the same rows.
struct Row {
    int lead;
    // First 12 hex digits, six bytes, of the SHA-1. RowDigest cuts its own result to the same
    // length, so the two must change together.
    const char *digest;
};
// One entry for each lead byte from 0x81 to 0xFE, 126 in all. A lead left out would go unchecked
// without a failure, because the test takes its rows from this table.
constexpr Row kRows[] = {
    {0x81, "fcd0d36593f4"}, {0x82, "8af6613921c3"}, {0x83, "92d7c04436e2"},
    {0x84, "62be2cfb5f04"}, {0x85, "66c96f880be1"}, {0x86, "7eb3df0cd054"},
    {0x87, "3c2a03479587"}, {0x88, "a114df60a2d0"}, {0x89, "abf1ca27e439"},
    {0x8A, "17ad0d98a083"}, {0x8B, "8005744bc97d"}, {0x8C, "eeb4a2c75ec7"},
    {0x8D, "45d0886e757e"}, {0x8E, "4f4d181635d5"}, {0x8F, "5cead02c2c22"},
    {0x90, "7c5d011f7d1a"}, {0x91, "e617cd3d6f14"}, {0x92, "474d1df45cd4"},
    {0x93, "f9645b5c55d2"}, {0x94, "84da1b5e7090"}, {0x95, "11ad98ea9929"},
    {0x96, "96875690c3ea"}, {0x97, "cab3240f8438"}, {0x98, "691ce7c17938"},
    {0x99, "a6a407dfd907"}, {0x9A, "6ffd9c1a243b"}, {0x9B, "3d6f85b94715"},
    {0x9C, "812ff684ab2b"}, {0x9D, "edf5305891a6"}, {0x9E, "69db8e70be9a"},
    {0x9F, "c0acd2f7fcc2"}, {0xA0, "54c0adf5e301"}, {0xA1, "96c5dfd5d350"},
    {0xA2, "516ce4e48d07"}, {0xA3, "5151ab22fc0e"}, {0xA4, "fc35d5f35556"},
    {0xA5, "6cba0d8d6ab9"}, {0xA6, "8dbc5316e441"}, {0xA7, "bbdfbbfd5c4b"},
    {0xA8, "12043294b6a1"}, {0xA9, "0c83a8d7030b"}, {0xAA, "77c7a6746f64"},
    {0xAB, "84891d71581c"}, {0xAC, "6fbde571c8ea"}, {0xAD, "f8153af04639"},
    {0xAE, "495965732640"}, {0xAF, "5ce9e39a3f89"}, {0xB0, "4921aef002be"},
    {0xB1, "8e4e73c46188"}, {0xB2, "e7f3c0ca128d"}, {0xB3, "2d9768ef700f"},
    {0xB4, "a811bc7df880"}, {0xB5, "7feb2b2b71c7"}, {0xB6, "4498ec682870"},
    {0xB7, "be451887dd65"}, {0xB8, "c9051e7a7441"}, {0xB9, "80d7c4de03b5"},
    {0xBA, "f89bad5fff2f"}, {0xBB, "1cee5a03b34b"}, {0xBC, "7f2d42c34405"},
    {0xBD, "8159cbe93305"}, {0xBE, "933ac39cb698"}, {0xBF, "2e85719fc5c9"},
    {0xC0, "c65d10d0e434"}, {0xC1, "258849f8c370"}, {0xC2, "06d9dd48a085"},
    {0xC3, "6114d09eafe9"}, {0xC4, "6bb383fa5309"}, {0xC5, "dc870ff8b3fc"},
    {0xC6, "013433706610"}, {0xC7, "c2cff097b287"}, {0xC8, "25b4c81222d6"},
    {0xC9, "3b4c4aec65f1"}, {0xCA, "eb2cac9239c5"}, {0xCB, "c63c607ac0d8"},
    {0xCC, "a9254a7ce06d"}, {0xCD, "97f61503324f"}, {0xCE, "322e5bae1303"},
    {0xCF, "c2776ff37b0e"}, {0xD0, "7145237e2b24"}, {0xD1, "ddf7988a70c4"},
    {0xD2, "47b3731cbac8"}, {0xD3, "919e32943116"}, {0xD4, "5f42f5d92181"},
    {0xD5, "6e492e4db11e"}, {0xD6, "b58154e0e6de"}, {0xD7, "de114d311ee4"},
    {0xD8, "f7c050aead7b"}, {0xD9, "0764e25e9d9e"}, {0xDA, "2c9c3b8482c0"},
    {0xDB, "423d3ed8e53f"}, {0xDC, "6add1b4fc37b"}, {0xDD, "240d865831bd"},
    {0xDE, "238d7fda5554"}, {0xDF, "f670d98fc7ca"}, {0xE0, "ca0b80c41b23"},
    {0xE1, "4d355a3ce855"}, {0xE2, "5a40dbc6b9ec"}, {0xE3, "c234a7e279e0"},
    {0xE4, "1edb36fda2de"}, {0xE5, "c20b9d1884fb"}, {0xE6, "6bd1a8e6d94e"},
    {0xE7, "f18a6049bcd5"}, {0xE8, "5caa539a9694"}, {0xE9, "712e68faf342"},
    {0xEA, "1b308c76af52"}, {0xEB, "54ff90e42e7c"}, {0xEC, "79f9a5c8a30e"},
    {0xED, "74f2f9ec1c2a"}, {0xEE, "e19024749e14"}, {0xEF, "2aa78f593d87"},
    {0xF0, "641601034e7c"}, {0xF1, "c619eace352d"}, {0xF2, "02c6faa79e6a"},
    {0xF3, "235a5a83c933"}, {0xF4, "6b1b0a97f330"}, {0xF5, "3b2f48cf4bc7"},
    {0xF6, "d28d8db91b06"}, {0xF7, "19ff78c31726"}, {0xF8, "f4dd13a91dbe"},
    {0xF9, "c1798828d6f6"}, {0xFA, "e04a7eef4a83"}, {0xFB, "99c722b1117b"},
    {0xFC, "4c4eab8b8510"}, {0xFD, "3d4f73ae4f93"}, {0xFE, "25ebda82bc54"},

};

// Rebuilds one row through Pair, in rising order of trail byte, and digests it the way kRows was
// made. The order and the two bytes per character are part of the digest: any change here
// invalidates the whole table.
QByteArray RowDigest(const Gbk &gbk, int lead) {
    QByteArray row;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
        // A value that is no trail byte, such as 0x7F, adds nothing to the row. A valid trail
        // whose pair has no character still adds two zero bytes, so it keeps its place.
        if (!Gbk::IsTrail(uint8_t(trail))) continue;
        const char16_t u = gbk.Pair(uint8_t(lead), uint8_t(trail));
        // High byte first whatever the machine's byte order: U+4E2D goes in as 4E 2D.
        row.append(char(u >> 8)).append(char(u & 0xFF));
    }
    return QCryptographicHash::hash(row, QCryptographicHash::Sha1).toHex().left(12);
}

}  // namespace

// Checks the decoder one table row at a time, then on hand-picked edge cases, then for loss over
// every byte pair.
class GbkTextTest : public QObject {
    Q_OBJECT

private slots:
    // Each lead byte becomes a data row of its own, so a failure names the lead that differs.
    // toUpper works on the whole name, giving "LEAD 81".
    void pairsAsIcuHasThem_data() {
        QTest::addColumn<int>("lead");
        QTest::addColumn<QByteArray>("digest");
        for (const Row &r : kRows)
            QTest::newRow(qPrintable(QStringLiteral("lead %1").arg(r.lead, 2, 16).toUpper())) << r.lead
                                                                                              << QByteArray(r.digest);
    }
    void pairsAsIcuHasThem() {
        QFETCH(int, lead);
        QFETCH(QByteArray, digest);
        QCOMPARE(RowDigest(Gbk::Instance(), lead), digest);
    }

    void decodes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("pairs") << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
        QTest::newRow("ideographic space") << QByteArray("\xA1\xA1") << QStringLiteral("\u3000");
        // 0x80 stands for a character by itself; the lead bytes start at 0x81.
        QTest::newRow("0x80 is the euro sign") << QByteArray("\x80") << QStringLiteral("€");
        // A byte that cannot be decoded is kept as the private-use character U+F700 plus its
        // value, here 0xF700 + 0x81 = U+F781. That is what lets Encode give the byte back.
        QTest::newRow("lone lead byte at the end") << QByteArray("a\x81") << QStringLiteral("a\uF781");
        // 0x7F is no trail byte, so 0x81 is kept alone and 0x7F is then read as a character of its
        // own, not swallowed with it.
        QTest::newRow("lead byte before a non-trail") << QByteArray("\x81\x7F") << QStringLiteral("\uF781\x7F");
    }
    void decodes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Gbk::Instance().Decode(bytes), text);
        // Each row is checked in both directions, so a row may hold only bytes that Encode
        // reproduces exactly.
        QCOMPARE(Gbk::Instance().Encode(text), bytes);
    }

    // Every byte and every byte pair comes back from the text exactly.
    void everySequenceRoundTrips() {
        const Gbk &gbk = Gbk::Instance();
        QByteArray all;
        // The input holds 256 * (1 + 256 * 3) = 196864 bytes. The space, 0x20, is below the trail
        // range, so a lead byte in second place cannot join the first byte of the next pair.
        for (int a = 0; a < 256; ++a) {
            all.append(char(a));
            for (int b = 0; b < 256; ++b) all.append(char(a)).append(char(b)).append(' ');
        }
        const QByteArray back = gbk.Encode(gbk.Decode(all));
        // The sizes come first because a failed QCOMPARE leaves the function: the loop below
        // indexes back by the length of all and would run past the end of a shorter result.
        QCOMPARE(back.size(), all.size());
        // Compared byte by byte so that a failure gives the offset and the bytes around it. For i
        // below 2 the start passed to mid is negative, and mid then returns correspondingly fewer
        // bytes.
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (back[i] != all[i])
                QFAIL(qPrintable(QStringLiteral("byte %1 differs, near %2").arg(i).arg(all.mid(i - 2, 6).toHex(' '))));
        }
    }
};

// Q_OBJECT in a .cpp file needs the moc output included after the class, hence the include that
// follows.
QTEST_MAIN(GbkTextTest)
#include "tst_gbk_text.moc"
