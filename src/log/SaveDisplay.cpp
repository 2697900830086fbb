// SPDX-License-Identifier: MIT
#include "log/SaveDisplay.h"

#include "app/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"

#include <QDir>
#include <QPushButton>
#include <QSaveFile>

namespace {

QString SaveFailure(const QString &path, const QString &reason) {
    return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(path), reason);
}

}  // namespace

void WriteWholeFile(const QString &path, std::string_view bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw Failure(SaveFailure(path, file.errorString()));
    // A disk that fills up takes part of a write without an error; the next
    // write tells why. After a failed write commit() must not replace the old file.
    for (qint64 done = 0, size = qint64(bytes.size()); done < size;) {
        const qint64 n = file.write(bytes.data() + done, size - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw Failure(SaveFailure(path, reason));
        }
        done += n;
    }
    if (!file.commit()) throw Failure(SaveFailure(path, file.errorString()));
}

void TForm1::ConnectSave() {
    On(T_Save, &QPushButton::clicked, this, &TForm1::T_SaveClick);
    On(T_SaveAs, &QPushButton::clicked, this, &TForm1::T_SaveAsClick);
}

// The dialog starts from the last name confirmed in it, for the whole run.
bool TForm1::AskSaveName() {
    const FileRequest request{QStringLiteral("Text File(*.txt)|*.txt"),
                              saveName_.isEmpty() ? QStringLiteral("RXData") : saveName_, QStringLiteral("txt")};
    const std::optional<QString> chosen = ActivePrompts().saveFile(request);
    if (!chosen) return false;
    saveName_ = *chosen;
    Terminal.Save_Named = true;
    return true;
}

void TForm1::T_SaveClick() {
    if (!Terminal.Save_Named && !AskSaveName()) return;
    WriteWholeFile(saveName_, DISPLAY->Model().Bytes());
}

void TForm1::T_SaveAsClick() {
    if (!AskSaveName()) return;
    WriteWholeFile(saveName_, DISPLAY->Model().Bytes());
}
