// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The about box: created hidden at start, lives until exit. Closing it only
// hides it.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4;
    QPushButton *Button1;

    void Button1Click();

    // Shows the box without making it modal, in front and active: centred on
    // the screen the first time, afterwards where the user left it.
    void Present();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool placed_ = false;
};
