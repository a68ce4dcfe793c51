/*
 * Builds the file-type filter dialog from the file-type table, with one bold, uncheckable row per
 * category and one checkable row per type beneath it. Each type row stores a pointer to its
 * FileTypeList, which category_ owns, so the rows rely on the table not being reloaded while the
 * dialog lives. mask() walks the tree in display order and joins the extensions of the ticked
 * types. ShowFileTypeFilter runs the dialog modally and returns that mask, or empty text.
 */
#include "extensions_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace undelix::preview {

namespace {
// The item data role that carries the type pointer in column 0, kept apart from the roles Qt
// displays.
constexpr int TypeRole = Qt::UserRole + 1;

// Quotes an extension that holds a space, semicolon or quote mark and doubles inner quotes,
// matching what SplitExtensions reads. "my file" becomes "\"my file\"" and a"b becomes
// "\"a\"\"b\"".
QString shownExtension(const QString& e) {
    if (e.contains(u' ') || e.contains(u';') || e.contains(u'"'))
        return QStringLiteral("\"") + QString(e).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QStringLiteral("\"");
    return e;
}
}  // namespace

ExtensionsDialog::ExtensionsDialog(const QString& dataDir, const QString& language, QWidget* parent)
    : QDialog(parent), lv_ext(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("extensionsDialog"));
    setWindowTitle(tr("Filter by Filetype"));
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(lv_ext);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    lv_ext->setColumnCount(2);
    lv_ext->setHeaderLabels({tr("Description"), tr("Extension")});
    lv_ext->setRootIsDecorated(false);
    lv_ext->setItemsExpandable(false);
    lv_ext->setUniformRowHeights(true);
    lv_ext->header()->setStretchLastSection(true);

    // A failed load leaves the table empty, so no rows appear and OK gives an empty mask.
    // loadError_ keeps the reason for ShowFileTypeFilter.
    if (!category_.LoadFromFile(QDir(dataDir).filePath(QStringLiteral("fileextensions.xml")), language, &loadError_)) {
        // An empty list: OK then returns an empty mask.
    }
    QFont bold = lv_ext->font();
    bold.setBold(true);
    for (int c = 0; c < category_.ItemCount(); ++c) {
        const FileTypeCategory* cat = category_.Items(c);
        auto* group = new QTreeWidgetItem(lv_ext, {cat->Name});
        group->setFont(0, bold);
        // Group rows are enabled but neither checkable nor selectable; mask() reads only their
        // children.
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
        for (int t = 0; t < cat->ItemCount(); ++t) {
            const FileTypeList* type = cat->Items(t);
            QStringList shown;
            for (const QString& e : type->Extensions) shown << shownExtension(e);
            auto* item = new QTreeWidgetItem(group, {type->Description, shown.join(u';')});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            item->setCheckState(0, Qt::Unchecked);
            // Stored as const void* so QVariant can hold it. mask() casts it back to FileTypeList.
            item->setData(0, TypeRole, QVariant::fromValue(static_cast<const void*>(type)));
        }
        group->setExpanded(true);
    }
    lv_ext->header()->resizeSection(0, 300);
    // The dialog opens with no current row.
    lv_ext->setCurrentItem(nullptr);
    setFixedSize(580, 540);
}

// The extensions come as written in the table, with empty entries skipped and nothing merged. A
// ticked type listing "jpg;jpeg" adds "*.jpg;*.jpeg;", and an extension shared by two ticked types
// appears twice.
QString ExtensionsDialog::mask() const {
    QString result;
    for (int g = 0; g < lv_ext->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = lv_ext->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            const QTreeWidgetItem* item = group->child(i);
            if (item->checkState(0) != Qt::Checked) continue;
            const auto* type = static_cast<const FileTypeList*>(item->data(0, TypeRole).value<const void*>());
            for (const QString& e : type->Extensions)
                if (!e.isEmpty()) result += QStringLiteral("*.") + e + u';';
        }
    }
    return result;
}

QString ShowFileTypeFilter(const QString& dataDir, const QString& language, QWidget* parent) {
    ExtensionsDialog dlg(dataDir, language, parent);
    // The warning comes first, and the dialog still opens afterwards, empty.
    if (!dlg.loadError().isEmpty())
        QMessageBox::warning(parent, ExtensionsDialog::tr("Filter by Filetype"), dlg.loadError());
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.mask();
}

}  // namespace undelix::preview
