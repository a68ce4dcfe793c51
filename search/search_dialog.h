// "New Search": the options of a search, filled from and written back to a SearchOptions.
#pragma once

#include "search_options.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace undelix::search {

// What "Browse..." returns: the folder's path and identity; recycled is the Recycle Bin
// folder the search then starts at (the app's own pointer, or null).
struct ChosenFolder {
    QString path;
    int64_t id = -2;
    int64_t idEx = -2;
    void* recycled = nullptr;
};

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    // The app shows its folder chooser (see FolderPickerDialog) and fills the folder; false on Cancel.
    using BrowseFunction = std::function<bool(ChosenFolder*)>;

    SearchDialog(SearchOptions* options, void* binEntry, QWidget* parent = nullptr);

    void setBrowse(BrowseFunction f) { browse_ = std::move(f); }
    // Folder of fileextensions.xml and the language code for "Add Filetypes...".
    void setFileTypeTable(const QString& dataDir, const QString& language);
    void* binEntry() const { return binEntry_; }

    // Controls, for the program's tests and screenshots.
    QLineEdit* ed_searchfolder;
    QPushButton* btn_browse;
    QCheckBox* cb_recursefolders;
    QLineEdit* ed_wildmask;
    QPushButton* btn_AddMask;
    QCheckBox* cb_checkdate;
    QComboBox* cb_searchdatetype;
    QDateEdit* datefrom;
    QDateEdit* dateto;
    QCheckBox* cb_checksize;
    QComboBox* cb_searchsizetype;
    QSpinBox* ed_sizefrom;
    QSpinBox* ed_sizeto;
    QCheckBox* cb_flagarchiv;
    QCheckBox* cb_flaghidden;
    QCheckBox* cb_flagdir;
    QCheckBox* cb_flagreadonly;
    QCheckBox* cb_flagencrypted;
    QCheckBox* cb_flagsparse;
    QCheckBox* cb_flagcompressed;
    QCheckBox* cb_flagsystem;
    QComboBox* cb_filter;
    QSlider* sl_quality;
    QLabel* lb_minquality;
    QPushButton* btn_ok;
    QPushButton* btn_cancel;

public slots:
    // OK: checks the mask ("This mask is invalid." keeps the dialog open with the input as
    // it was), writes the options back and closes.
    void ApplyAndClose();
    void BrowseFolder();
    void AddMask();

signals:
    // A message the dialog shows the user (also emitted for tests).
    void messageShown(const QString& text);

private:
    void fill();
    void store();
    void updateEnabled();
    QList<QPair<QCheckBox*, TfileFlags>> flagBoxes() const;

    SearchOptions* currentEnumOptions_;
    void* binEntry_;
    BrowseFunction browse_;
    QString dataDir_, language_;
};

// ShowSearchDialog: shows the dialog modally; on OK the options and binEntry are updated.
int ShowSearchDialog(SearchOptions* options, void** binEntry, SearchDialog::BrowseFunction browse,
                     const QString& dataDir, const QString& language, QWidget* parent = nullptr);

}  // namespace undelix::search
