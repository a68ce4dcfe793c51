// "Recovery Settings": whether a folder's files that are not deleted are recovered too.
#pragma once

#include <QDialog>

class QLabel;
class QRadioButton;

namespace undelix::app {

class RecycleOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit RecycleOptionsDialog(QWidget* parent = nullptr);

    void SetPath(const QString& path);
    void SetAllFiles(bool all);
    bool AllFiles() const;

    QRadioButton* rb_all = nullptr;
    QRadioButton* rb_deleted = nullptr;

private:
    QLabel* lb_path = nullptr;
};

// Shows the dialog for `path` with `allFiles` preselected; on OK `allFiles` holds the answer.
int AskRecoveryOptions(QWidget* parent, const QString& path, bool& allFiles);

// The folder dialog of a recovery's destination with its options below the file view:
// "Keep folder structure" and "Restore file times" (in and out).  Empty when cancelled.
QString ChooseRecoveryDestination(QWidget* parent, const QString& title, const QString& start, bool& keepFolders,
                                  bool& restoreTimes);

}  // namespace undelix::app
