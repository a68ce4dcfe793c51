// The filter-as-you-type box over a file list: the list shows the rows whose name holds the
// text, in any case; Escape clears it.
#pragma once

#include <QLineEdit>

namespace undelix::app {

class FileListView;

class ListFilterBox : public QLineEdit {
    Q_OBJECT
public:
    ListFilterBox(FileListView* list, QWidget* parent = nullptr);

signals:
    // After the list was narrowed or widened again.
    void Filtered();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void Retranslate();

    FileListView* list_;
};

}  // namespace undelix::app
