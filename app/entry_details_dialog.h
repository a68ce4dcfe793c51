// The details of one listed entry: names, size, times, deleted or not, attributes, and the
// chance of intact recovery with what it means.  Every value is plain text: a name read from
// a volume never becomes markup.
#pragma once

#include <QDialog>

#include "undelfs_records.h"

class QFormLayout;
class QLabel;

namespace undelix::app {

class EntryDetailsDialog : public QDialog {
    Q_OBJECT
public:
    EntryDetailsDialog(PItemData item, QWidget* parent = nullptr);

    // The value shown beside a caption (tests); empty when there is no such row.
    QString Value(const QString& caption) const;

    // The attribute names of a record's attribute bits, comma-separated; "None" without any.
    static QString AttributeText(uint32_t attributes, bool directory);

private:
    void AddRow(const QString& caption, const QString& value);

    QFormLayout* form_;
};

}  // namespace undelix::app
