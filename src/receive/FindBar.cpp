// SPDX-License-Identifier: MIT
#include "receive/FindBar.h"

#include "view/ByteView.h"
#include "base/ErrorReport.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kRecountMs = 250;
// A recount holds the window no longer than this at a time, well within a frame.
constexpr int kRecountSliceMs = 4;
// A display with more than this left to search is searched only as far as the
// match to show, in steps of kFindStep; the count follows in slices.
constexpr std::size_t kSearchWhole = 8 << 20;
constexpr std::size_t kFindStep = 1 << 20;

QToolButton *ArrowButton(QWidget *parent, Qt::ArrowType arrow) {
    auto *b = new QToolButton(parent);
    b->setArrowType(arrow);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

FindBar::FindBar(ByteView *view, QWidget *window) : QFrame(view), view_(view) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    field_ = new QLineEdit(this);
    // Out of the form's tab order: the display keeps Tab to type a tab.
    field_->setFocusPolicy(Qt::ClickFocus);
    count_ = new QLabel(this);
    count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("0000/0000")));
    QToolButton *previous = ArrowButton(this, Qt::UpArrow);
    QToolButton *next = ArrowButton(this, Qt::DownArrow);
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(3);
    row->addWidget(field_, 1);
    row->addWidget(count_);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(close);
    field_->installEventFilter(this);
    view_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this] { Guarded([&] { Find(0); }); });
    connect(previous, &QToolButton::clicked, this, [this] { Guarded([&] { FindPrevious(); }); });
    connect(next, &QToolButton::clicked, this, [this] { Guarded([&] { FindNext(); }); });
    connect(close, &QToolButton::clicked, this, &FindBar::Close);
    // In the field and in the view alike.
    const auto shortcut = [this](QKeySequence keys, auto action) {
        auto *s = new QShortcut(keys, view_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        s->setEnabled(false);
        connect(s, &QShortcut::activated, this, [this, action] { Guarded([&] { (this->*action)(); }); });
        keys_.append(s);
    };
    shortcut(QKeySequence(Qt::Key_F3), &FindBar::FindNext);
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindBar::FindPrevious);
    shortcut(QKeySequence(Qt::Key_Escape), &FindBar::Close);
    recount_.setInterval(kRecountMs);
    connect(&recount_, &QTimer::timeout, this, [this] { Guarded([&] { Recount(); }); });
    more_.setSingleShot(true);
    more_.setInterval(0);
    connect(&more_, &QTimer::timeout, this, [this] { Guarded([&] { Recount(); }); });
    hide();
    connect(view_, &ByteView::menuAboutToShow, this, &FindBar::AddEntry);
    if (window) On(new QShortcut(QKeySequence::Find, window), &QShortcut::activated, this, &FindBar::FindClick);
}

void FindBar::AddEntry(QMenu *menu) {
    On(menu->addAction(QStringLiteral("查找(&F)...\tCtrl+F")), &QAction::triggered, this, &FindBar::FindClick);
}

void FindBar::Open() {
    if (!isVisible()) {
        view_->HoldScroll(true);
        for (QShortcut *s : keys_) s->setEnabled(true);
        show();
        Place();
        recount_.start();
    }
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    if (!field_->text().isEmpty()) Find(0);
}

void FindBar::Close() {
    if (!isVisible()) return;
    recount_.stop();
    more_.stop();
    for (QShortcut *s : keys_) s->setEnabled(false);
    hide();
    view_->ReserveBottom(0);
    view_->HoldScroll(false);
    view_->setFocus(Qt::OtherFocusReason);
}

QString FindBar::CountText() const { return count_->text(); }

// Bytes appended are searched from where the search stopped; any other
// change, another needle or another encoding searches from the start.
bool FindBar::Search(QDeadlineTimer deadline, std::size_t upTo) {
    const DisplayModel &model = view_->Model();
    if (!search_ || !search_->Reads(view_->Codec(), field_->text()) || searchedGeneration_ != model.Generation()) {
        search_.emplace(view_->Codec(), field_->text());
        searchedGeneration_ = model.Generation();
        searchedRevision_ = ~uint64_t(0);
    }
    const std::string_view bytes(model.Bytes().data(), std::min(upTo, model.Size()));
    if (!search_->Advance(bytes, deadline)) return false;
    const bool through = bytes.size() == model.Size();
    if (through) searchedRevision_ = model.Revision();
    // The current match is the one selected, if the selection is one.
    const std::vector<TextMatch> &matches = search_->Matches();
    const TextMatch selected{std::min(view_->CursorOffset(), view_->AnchorOffset()),
                             std::max(view_->CursorOffset(), view_->AnchorOffset())};
    const auto it = std::lower_bound(matches.begin(), matches.end(), selected,
                                     [](const TextMatch &a, const TextMatch &b) { return a.from < b.from; });
    current_ = it != matches.end() && *it == selected ? int(it - matches.begin()) : -1;
    return through;
}

// Matches are found in order: once a match after `from` is settled, every
// match before it is known, so is the one to show, and its number.
bool FindBar::SearchFor(int direction, std::size_t from) {
    const DisplayModel &model = view_->Model();
    for (;;) {
        const std::size_t searched = search_ && searchedGeneration_ == model.Generation() &&
                                             search_->Reads(view_->Codec(), field_->text())
                                         ? search_->Searched()
                                         : 0;
        if (model.Size() - std::min(searched, model.Size()) <= kSearchWhole) return Search();
        if (Search(QDeadlineTimer(QDeadlineTimer::Forever), searched + kFindStep)) return true;
        const std::vector<TextMatch> &matches = search_->Matches();
        const auto settled = matches.begin() + qsizetype(search_->Settled());
        const auto next = std::find_if(matches.begin(), settled, [&](const TextMatch &m) {
            return direction > 0 ? m.from > from : m.from >= from;
        });
        // Backward, a match before `from` must be among them too, or the search goes round from the end.
        if (next != settled && (direction >= 0 || next != matches.begin())) return false;
    }
}

void FindBar::Find(int direction) {
    more_.stop();
    const std::size_t from = std::min(view_->CursorOffset(), view_->AnchorOffset());
    const bool through = SearchFor(direction, from);
    const std::vector<TextMatch> &matches = search_->Matches();
    if (!matches.empty()) {
        const int n = int(matches.size());
        int at;
        if (direction > 0) {
            at = int(std::upper_bound(matches.begin(), matches.end(), from,
                                      [](std::size_t f, const TextMatch &m) { return f < m.from; }) -
                     matches.begin());
            if (current_ < 0 && at > 0 && matches[at - 1].from == from) --at;  // the caret before a match
        } else if (direction < 0) {
            at = int(std::lower_bound(matches.begin(), matches.end(), from,
                                      [](const TextMatch &m, std::size_t f) { return m.from < f; }) -
                     matches.begin()) - 1;
        } else {
            at = int(std::lower_bound(matches.begin(), matches.end(), from,
                                      [](const TextMatch &m, std::size_t f) { return m.from < f; }) -
                     matches.begin());
        }
        current_ = (at % n + n) % n;
        const TextMatch &m = matches[std::size_t(current_)];
        view_->SetCursor(m.from);
        view_->SetCursor(m.to, true);
    } else {
        current_ = -1;
    }
    ShowCount(through);
    if (!through) more_.start();
}

// In slices, so a long display or a long needle never holds the window
// longer than a frame; the count stays as it was until the search is through.
void FindBar::Recount() {
    if (view_->Model().Revision() == searchedRevision_) return;
    if (!Search(QDeadlineTimer(kRecountSliceMs))) return more_.start();
    ShowCount();
}

// Until the search is through, how many there are in all is still to come.
void FindBar::ShowCount(bool counted) {
    if (field_->text().isEmpty()) count_->clear();
    else if (!counted) count_->setText(QStringLiteral("%1/…").arg(current_ + 1));
    else count_->setText(QStringLiteral("%1/%2").arg(current_ + 1).arg(search_ ? search_->Matches().size() : 0));
}

// Under the view's rows, beside its scroll bar; the rows make room for it.
void FindBar::Place() {
    const int h = sizeHint().height();
    view_->ReserveBottom(h);
    const QRect rows = view_->viewport()->geometry();
    setGeometry(rows.left(), rows.bottom() + 1, rows.width(), h);
}

bool FindBar::eventFilter(QObject *watched, QEvent *e) {
    if (watched == view_ && e->type() == QEvent::Resize && isVisible()) Place();
    if (watched == field_ && e->type() == QEvent::KeyPress) {
        const auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            Guarded([&] { Find(k->modifiers() & Qt::ShiftModifier ? -1 : +1); });
            return true;
        }
    }
    return QFrame::eventFilter(watched, e);
}
