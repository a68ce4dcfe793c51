/*
 * Shows one record as a form of caption and value rows. Every value is a plain-text, selectable,
 * word-wrapped label, so text read from a volume is never taken as markup. The constructor builds
 * all the rows at once from the record. Each label is named after its caption, which is how Value
 * finds a row again.
 */
#include "entry_details_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "file_list_model.h"
#include "common_funcs.h"
#include "size_text.h"
#include "volume_calls.h"

namespace undelix::app {

EntryDetailsDialog::EntryDetailsDialog(PItemData item, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EntryDetailsDialog"));
    auto* l = new QVBoxLayout(this);
    form_ = new QFormLayout;
    form_->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    l->addLayout(form_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    l->addWidget(buttons);

    QString name = Text(item->strFileName);
    // A named data stream is appended after a colon, e.g. "report.txt:extra", the same way the
    // list and the export name it.
    if (item->strDataStreamName && item->strDataStreamName[0]) name += QLatin1Char(':') + Text(item->strDataStreamName);
    setWindowTitle(tr("Details of %1").arg(name));
    const int64_t size = item->lStreamDataSize;
    AddRow(tr("Name:"), name);
    AddRow(tr("Path:"), Text(item->strFullPath));
    AddRow(tr("Type:"), FileListModel::TypeName(item));
    // The list's size text, and the exact count beside it where the list rounds.
    AddRow(tr("Size:"), size <= 1024 ? FormatSize(size) : tr("%1 (%2)").arg(FormatSize(size), undelix::ByteCountText(size)));
    AddRow(tr("Created:"), FileTimeToText(item->lCreateTime));
    AddRow(tr("Modified:"), FileTimeToText(item->lModifiedTime));
    AddRow(tr("Accessed:"), FileTimeToText(item->lLastReadTime));
    // Uses the file list's translation context, so "Yes" and "No" match its Deleted column.
    AddRow(tr("Deleted:"), QCoreApplication::translate("undelix::app::FileListModel", item->bisDeleted ? "Yes" : "No"));
    AddRow(tr("Attributes:"), AttributeText(item->dwFileFlags, item->bisDirectory != 0));
    AddRow(tr("Entry number:"), QString::number(item->lEntryID));
    // Only a deleted non-folder has a quality; anything else shows "None".
    AddRow(tr("Quality:"), HasQuality(item) ? StatusText(true, item->wQuality) : tr("None"));
    AddRow(tr("Why:"), FileListModel::QualityReason(item));
    setMinimumWidth(460);
}

void EntryDetailsDialog::AddRow(const QString& caption, const QString& value) {
    auto* label = new QLabel(value, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setObjectName(caption);
    form_->addRow(caption, label);
}

// Finds the label whose object name AddRow set to the caption; the first matching row wins.
QString EntryDetailsDialog::Value(const QString& caption) const {
    for (int r = 0; r < form_->rowCount(); ++r) {
        auto* label = qobject_cast<QLabel*>(form_->itemAt(r, QFormLayout::FieldRole)->widget());
        if (label && label->objectName() == caption) return label->text();
    }
    return {};
}

// Names are added in table order, after "Folder" for a directory. For example, bits 0x1 | 0x20
// give "Read-only, Archive", and 0 for a file gives "None". QT_TR_NOOP only marks the names for
// translation, and tr translates them here.
QString EntryDetailsDialog::AttributeText(uint32_t attributes, bool directory) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {{0x1, QT_TR_NOOP("Read-only")}, {0x2, QT_TR_NOOP("Hidden")},     {0x4, QT_TR_NOOP("System")},
                  {0x20, QT_TR_NOOP("Archive")},  {0x200, QT_TR_NOOP("Sparse")},   {0x800, QT_TR_NOOP("Compressed")},
                  {0x4000, QT_TR_NOOP("Encrypted")}};
    QStringList names;
    if (directory) names << tr("Folder");
    for (const auto& n : kNames)
        if (attributes & n.bit) names << tr(n.name);
    return names.isEmpty() ? tr("None") : names.join(QStringLiteral(", "));
}

}  // namespace undelix::app
