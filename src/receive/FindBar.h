// SPDX-License-Identifier: MIT
#pragma once

#include "receive/TextSearch.h"

#include <QFrame>
#include <QTimer>

#include <cstdint>
#include <optional>

class ByteView;
class QLabel;
class QLineEdit;
class QMenu;
class QShortcut;

// A find bar over the bottom edge of a view: the match is selected and kept
// in sight, "3/17" beside the field. While it is open, new bytes do not
// scroll the view away from the match. 查找 in the view's context menu and
// Ctrl+F anywhere in window open it.
class FindBar : public QFrame {
    Q_OBJECT
public:
    explicit FindBar(ByteView *view, QWidget *window = nullptr);

    void AddEntry(QMenu *menu);
    void FindClick() { Open(); }

    void Open();
    void Close();
    void FindNext() { Find(+1); }
    void FindPrevious() { Find(-1); }

    QLineEdit *Field() const { return field_; }
    QString CountText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // +1: the match after the selection; -1: the one before it; 0: the
    // selection's own or the next (as the needle is typed). Wraps round.
    void Find(int direction);
    // Brings the search up to the display as it is (its first upTo bytes),
    // until the deadline; whether it got to the display's end.
    bool Search(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever), std::size_t upTo = ~std::size_t(0));
    // Searches only as far as the match Find(direction) shows from `from`
    // on a long display; whether it got to the end.
    bool SearchFor(int direction, std::size_t from);
    void Recount();
    void ShowCount(bool counted = true);
    void Place();

    ByteView *view_;
    QLineEdit *field_;
    QLabel *count_;
    std::optional<TextSearch> search_;
    uint64_t searchedGeneration_ = 0;  // of the display search_ reads
    int current_ = -1;
    uint64_t searchedRevision_ = ~uint64_t(0);
    QTimer recount_;  // new bytes change the count while the bar is open
    QTimer more_;     // the rest of a recount, after the events that wait
    QList<QShortcut *> keys_;  // F3, Shift+F3, Escape: only while open
};
