/*
 * Ties a line edit to a file list: each text change sets the list model's filter and then emits
 * Filtered. Escape clears a non-empty box, and Down moves focus into the view the list currently
 * shows, report or icons. Texts are set again on every language change.
 */
#include "list_filter_box.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QListView>
#include <QTreeView>

#include "file_list_view.h"

namespace undelix::app {

ListFilterBox::ListFilterBox(FileListView* list, QWidget* parent) : QLineEdit(parent), list_(list) {
    setClearButtonEnabled(true);
    Retranslate();
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        list_->Model()->SetFilter(text);
        emit Filtered();
    });
}

void ListFilterBox::keyPressEvent(QKeyEvent* e) {
    // Escape on an empty box is not taken here. It goes on to QLineEdit's own key handling.
    if (e->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        return;
    }
    if (e->key() == Qt::Key_Down) {  // on into the rows, as in a file manager's filter bar
        // The list's current view style decides which view gets focus.
        QAbstractItemView* view = list_->viewStyle() == ViewStyle::Report ? static_cast<QAbstractItemView*>(list_->Report())
                                                                          : static_cast<QAbstractItemView*>(list_->Icons());
        view->setFocus();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void ListFilterBox::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) Retranslate();
    QLineEdit::changeEvent(e);
}

void ListFilterBox::Retranslate() {
    setPlaceholderText(tr("Filter by name"));
    setToolTip(tr("Shows only the files whose name contains this text. Esc clears it."));
}

}  // namespace undelix::app
