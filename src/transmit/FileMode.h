// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <string_view>

class ByteView;
class QCheckBox;
class QPushButton;
class SendPath;
class SendTimer;

// File mode: a text file loaded into the send box goes out one byte a tick
// of the send timer, its line breaks left out, and holds the line while it
// does. While a file is loaded, the send button and auto-send are locked;
// any change of the box's text gives the file up. Its place in the file and
// whether it sends are the terminal state's File_Pos and File_Sending.
class FileMode : public QObject {
public:
    FileMode(SendPath &path, ByteView &box, SendTimer &timer, QPushButton &sendFiles, QPushButton &sendButton,
             QCheckBox &autoSend, QObject *parent = nullptr);

    // "打开文件": loads the chosen file into the box, ready to send.
    void Open();
    // "发送文件" starts sending from where it stopped, "终止发送" stops.
    void StartStop();
    // One tick while sending, given the box's whole text.
    void Step(std::string_view text);
    // Gives the loaded file up; nothing when none is loaded.
    void Cancel();

private:
    void Stopped();

    SendPath &path_;
    ByteView &box_;
    SendTimer &timer_;
    QPushButton &sendFiles_, &sendButton_;
    QCheckBox &autoSend_;
};
