// "Filter by Filetype": the file-type table as a grouped, checkable list; the ticked types
// become a file-name mask such as "*.jpg;*.jpeg;*.png;".
#pragma once

#include "file_type_classifier.h"

#include <QDialog>

class QTreeWidget;

namespace undelix::preview {

class ExtensionsDialog : public QDialog {
    Q_OBJECT
public:
    // Loads dataDir + "fileextensions.xml" in the given language ("EN", "DE").  A table that
    // cannot be loaded leaves the list empty; loadError() then says why.
    ExtensionsDialog(const QString& dataDir, const QString& language, QWidget* parent = nullptr);

    QString loadError() const { return loadError_; }
    // The mask of the ticked types in display order, each "*.ext;"; empty when none.
    QString mask() const;
    QTreeWidget* list() const { return lv_ext; }

private:
    FileTypeCategories category_;
    QTreeWidget* lv_ext;
    QString loadError_;
};

// Shows the dialog modally; the mask on OK, else empty.  A load error is shown to the user.
QString ShowFileTypeFilter(const QString& dataDir, const QString& language, QWidget* parent = nullptr);

}  // namespace undelix::preview
