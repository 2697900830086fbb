// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class FileTransfer;
class Options;
class QMenu;
class ReceivePath;
class SendPath;

// A far end's ZMODEM start among received bytes: sz's ZRQINIT or rz's ZRINIT
// as a hex header ("**", ZDLE, "B00" or "B01").
struct ZmodemSeen {
    qsizetype shown = 0;  // the bytes before it, which show as usual ("rz\r" of sz's is its own)
    qsizetype at = -1;    // where the header begins; -1: none
    qsizetype end = 0;    // after the header and its line end
    bool receiver = false;  // rz waits for files
    qsizetype held = 0;   // none found: a start may begin in this many last bytes
};
ZmodemSeen FindZmodemStart(QByteArrayView bytes);

// ZMODEM's entries in "文件传输", and the start a far end makes: taken from
// the display in every format and offered, sz's into the folder last chosen
// (asked the first time), rz's with files asked for. Declined, the far end
// is told to stop at once.
class ZmodemStart : public QObject {
    Q_OBJECT
public:
    ZmodemStart(FileTransfer &transfer, ReceivePath &receive, SendPath &send, Options &options, QObject *parent = nullptr);
    ~ZmodemStart() override;

    void AddEntries(QMenu *sub);
    void SendClick();
    void ReceiveClick();

private:
    QByteArray Claim(const QByteArray &bytes);
    void Offer();
    void Decline();

    FileTransfer &transfer_;
    QPointer<ReceivePath> receive_;
    SendPath &send_;
    Options &options_;
    bool automatic_;  // "自动ZMODEM", read once per take
    QByteArray held_;     // the start of a header, perhaps, until more comes
    QByteArray waiting_;  // the start and what came after it, while the user is asked
    bool offering_ = false;
    bool receiver_ = false;
    qsizetype headerEnd_ = 0;
    // A declined far end may repeat its start before it hears the abort.
    QElapsedTimer declined_;
    QElapsedTimer stopped_;  // since a transfer ended other than done
};
