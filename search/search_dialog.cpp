/*
 * Builds the "New Search" form and moves values between it and a SearchOptions. fill runs once at
 * construction to load the controls from the options' record; ApplyAndClose checks the mask and
 * then calls store, which writes every control back before accepting. BrowseFolder goes through
 * the caller's browse function and writes the folder identity into the record at once, while the
 * Recycle Bin pointer travels back only through ShowSearchDialog on OK. The eight attribute boxes
 * are walked in the one order flagBoxes gives, shared by layout, fill and store.
 */
#include "search_dialog.h"

#include "extensions_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace undelix::search {

namespace {
// Returns 1024 raised to the size unit index: 0 gives 1 (bytes), 2 gives 1048576 (MB), 4 gives
// 1024^4 (TB), which still fits in int64_t.
int64_t unitFactor(int sizeType) {
    int64_t f = 1;
    for (int i = 0; i < sizeType; ++i) f *= 1024;
    return f;
}
}  // namespace

SearchDialog::SearchDialog(SearchOptions* options, void* binEntry, QWidget* parent)
    : QDialog(parent), currentEnumOptions_(options), binEntry_(binEntry) {
    setWindowTitle(tr("New Search"));
    setFixedSize(549, 545);
    // F1 opens the search help (the program's help key reads both).
    setObjectName(QStringLiteral("searchDialog"));
    setProperty("helpContext", 100);
    auto* main = new QVBoxLayout(this);

    auto* where = new QGroupBox(tr("Search"));
    auto* grid = new QGridLayout(where);
    ed_searchfolder = new QLineEdit;
    ed_searchfolder->setReadOnly(true);
    btn_browse = new QPushButton(tr("Browse..."));
    cb_recursefolders = new QCheckBox(tr("Search in subfolders"));
    ed_wildmask = new QLineEdit;
    btn_AddMask = new QPushButton(tr("Add Filetypes..."));
    grid->addWidget(new QLabel(tr("Search in Folder:")), 0, 0);
    grid->addWidget(ed_searchfolder, 0, 1);
    grid->addWidget(btn_browse, 0, 2);
    grid->addWidget(cb_recursefolders, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Mask:")), 2, 0);
    grid->addWidget(ed_wildmask, 2, 1);
    grid->addWidget(btn_AddMask, 2, 2);
    main->addWidget(where);

    auto* range = new QGroupBox(tr("Date and Size"));
    auto* rg = new QGridLayout(range);
    cb_checkdate = new QCheckBox;
    cb_searchdatetype = new QComboBox;
    cb_searchdatetype->addItems({tr("Creation Date"), tr("Modified Date"), tr("Last Access Date")});
    datefrom = new QDateEdit(QDate::currentDate());
    dateto = new QDateEdit(QDate::currentDate());
    for (QDateEdit* d : {datefrom, dateto}) {
        d->setCalendarPopup(true);
        // The locale's short date, always with a four-digit year.
        QString format = QLocale().dateFormat(QLocale::ShortFormat);
        // Example: a short format "dd.MM.yy" becomes "dd.MM.yyyy"; a format already holding "yyyy"
        // is left as it is.
        if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
        d->setDisplayFormat(format);
    }
    cb_checksize = new QCheckBox;
    cb_searchsizetype = new QComboBox;
    cb_searchsizetype->addItems({tr("Size (bytes)"), tr("Size (KB)"), tr("Size (MB)"), tr("Size (GB)"), tr("Size (TB)")});
    ed_sizefrom = new QSpinBox;
    ed_sizeto = new QSpinBox;
    for (QSpinBox* s : {ed_sizefrom, ed_sizeto}) s->setRange(0, 10000);
    rg->addWidget(cb_checkdate, 0, 0);
    rg->addWidget(cb_searchdatetype, 0, 1);
    rg->addWidget(new QLabel(tr("from")), 0, 2);
    rg->addWidget(datefrom, 0, 3);
    rg->addWidget(new QLabel(tr("to")), 0, 4);
    rg->addWidget(dateto, 0, 5);
    rg->addWidget(cb_checksize, 1, 0);
    rg->addWidget(cb_searchsizetype, 1, 1);
    rg->addWidget(new QLabel(tr("from")), 1, 2);
    rg->addWidget(ed_sizefrom, 1, 3);
    rg->addWidget(new QLabel(tr("to")), 1, 4);
    rg->addWidget(ed_sizeto, 1, 5);
    rg->setColumnStretch(3, 1);
    rg->setColumnStretch(5, 1);
    main->addWidget(range);

    auto* attrs = new QGroupBox(tr("Attributes"));
    auto* ag = new QGridLayout(attrs);
    cb_flagarchiv = new QCheckBox(tr("Archive"));
    cb_flaghidden = new QCheckBox(tr("Hidden"));
    cb_flagdir = new QCheckBox(tr("Directory"));
    cb_flagreadonly = new QCheckBox(tr("Read-only"));
    cb_flagencrypted = new QCheckBox(tr("Encrypted"));
    cb_flagsparse = new QCheckBox(tr("Sparse"));
    cb_flagcompressed = new QCheckBox(tr("Compressed"));
    cb_flagsystem = new QCheckBox(tr("System"));
    int n = 0;
    // The boxes fill two rows of four in flagBoxes order: box n goes to row n / 4, column n % 4,
    // leaving row 2 for the hint.
    for (const auto& [box, flag] : flagBoxes()) {
        box->setTristate(true);
        ag->addWidget(box, n / 4, n % 4);
        ++n;
    }
    auto* hint = new QLabel(tr("Ticked: the file must have the attribute. Empty: it must not. Filled: not tested."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #555;"));
    ag->addWidget(hint, 2, 0, 1, 4);
    main->addWidget(attrs);

    auto* quality = new QGroupBox(tr("Deleted Files / Quality"));
    auto* qg = new QGridLayout(quality);
    cb_filter = new QComboBox;
    cb_filter->addItems({tr("Search all Files"), tr("Search deleted Files only"), tr("Search not deleted Files only")});
    sl_quality = new QSlider(Qt::Horizontal);
    sl_quality->setRange(0, 100);
    sl_quality->setTickPosition(QSlider::TicksBelow);
    sl_quality->setTickInterval(10);
    lb_minquality = new QLabel;
    // Wide enough for the longest text, "100 %", so the slider does not shift as the label
    // changes.
    lb_minquality->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 6);
    qg->addWidget(cb_filter, 0, 0, 1, 3);
    qg->addWidget(new QLabel(tr("Min. Quality:")), 1, 0);
    qg->addWidget(sl_quality, 1, 1);
    qg->addWidget(lb_minquality, 1, 2);
    main->addWidget(quality);
    main->addStretch(1);

    auto* buttons = new QDialogButtonBox;
    btn_ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    btn_cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    btn_ok->setDefault(true);
    // Enter in any field searches: no other button may take the default on focus.
    for (QPushButton* b : {btn_browse, btn_AddMask, btn_cancel}) b->setAutoDefault(false);
    main->addWidget(buttons);

    connect(btn_ok, &QPushButton::clicked, this, &SearchDialog::ApplyAndClose);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_browse, &QPushButton::clicked, this, &SearchDialog::BrowseFolder);
    connect(btn_AddMask, &QPushButton::clicked, this, &SearchDialog::AddMask);
    connect(cb_checkdate, &QCheckBox::toggled, this, &SearchDialog::updateEnabled);
    connect(cb_checksize, &QCheckBox::toggled, this, &SearchDialog::updateEnabled);
    connect(sl_quality, &QSlider::valueChanged, this, [this](int v) { lb_minquality->setText(tr("%1 %").arg(v)); });
    // fill runs after the connections; it still calls updateEnabled itself, since
    // setChecked(false) on an already unchecked box emits no toggled signal.
    fill();
}

QList<QPair<QCheckBox*, TfileFlags>> SearchDialog::flagBoxes() const {
    // The order here decides each box's grid position in the constructor; fill and store only need
    // each box paired with its flag bit.
    return {{cb_flagarchiv, ff_archiv},       {cb_flaghidden, ff_hidden},   {cb_flagdir, ff_directory},
            {cb_flagreadonly, ff_readonly},   {cb_flagencrypted, ff_encrypted}, {cb_flagsparse, ff_sparse},
            {cb_flagcompressed, ff_compressed}, {cb_flagsystem, ff_system}};
}

void SearchDialog::setFileTypeTable(const QString& dataDir, const QString& language) {
    dataDir_ = dataDir;
    language_ = language;
}

void SearchDialog::updateEnabled() {
    const bool date = cb_checkdate->isChecked(), size = cb_checksize->isChecked();
    cb_searchdatetype->setEnabled(date);
    datefrom->setEnabled(date);
    dateto->setEnabled(date);
    cb_searchsizetype->setEnabled(size);
    ed_sizefrom->setEnabled(size);
    ed_sizeto->setEnabled(size);
}

// A date range counts as set only when lDateFrom is positive, a size range only when lSizeFrom is
// positive, so the -1 the record holds for "off" leaves the boxes unticked. Combo indexes are
// clamped so an out-of-range enum still selects a valid entry.
void SearchDialog::fill() {
    const _EnumOptions& o = currentEnumOptions_->record;
    ed_searchfolder->setText(currentEnumOptions_->parentFolderPath);
    cb_recursefolders->setChecked(o.bRecurseFolders != 0);
    ed_wildmask->setText(currentEnumOptions_->wildMask);
    if (o.lDateFrom > 0) {
        cb_checkdate->setChecked(true);
        cb_searchdatetype->setCurrentIndex(std::clamp<int>(o.eDateType, 0, 2));
        // The stored times are read back with FileTimeToWallClock, the inverse of the conversion
        // store uses, so a saved day shows as the same day.
        datefrom->setDate(FileTimeToWallClock(o.lDateFrom).date());
        dateto->setDate(FileTimeToWallClock(o.lDateTo).date());
    } else {
        cb_checkdate->setChecked(false);
    }
    if (o.lSizeFrom > 0) {
        cb_checksize->setChecked(true);
        const int unit = std::clamp<int>(o.eSizeType, 0, 4);
        cb_searchsizetype->setCurrentIndex(unit);
        // Byte counts are shown in the stored unit, truncated and capped at the spin maximum: 1536
        // bytes with unit KB shows 1, and a negative lSizeTo shows 0.
        ed_sizefrom->setValue(int(std::min<int64_t>(o.lSizeFrom / unitFactor(unit), 10000)));
        ed_sizeto->setValue(int(std::min<int64_t>(std::max(int64_t(o.lSizeTo), int64_t(0)) / unitFactor(unit), 10000)));
    } else {
        ed_sizefrom->setValue(0);
        ed_sizeto->setValue(0);
        cb_checksize->setChecked(false);
    }
    sl_quality->setValue(std::clamp(int(o.wMinQuality), 0, 100));  // a copy: the field is packed
    lb_minquality->setText(tr("%1 %").arg(sl_quality->value()));
    for (const auto& [box, flag] : flagBoxes()) {
        // A flag absent from eCheckFlags is not tested and shows as partially checked; otherwise
        // eFileFlags decides between ticked (must have) and empty (must not).
        if (o.eCheckFlags & flag) box->setCheckState((o.eFileFlags & flag) ? Qt::Checked : Qt::Unchecked);
        else box->setCheckState(Qt::PartiallyChecked);
    }
    updateEnabled();
}

void SearchDialog::store() {
    _EnumOptions& o = currentEnumOptions_->record;
    // Filter combo index to enum bits: 0 allows deleted and non-deleted files, 1 deleted only, 2
    // non-deleted only; the clamp turns a current index of -1 into entry 0.
    // et_musthavevalidfilename is added for every choice.
    static constexpr TEnumTypes kFilter[] = {et_deleted | et_nondeleted, et_deleted, et_nondeleted};
    o.eEnumType = TEnumTypes(et_musthavevalidfilename | kFilter[std::clamp(cb_filter->currentIndex(), 0, 2)]);
    currentEnumOptions_->parentFolderPath = ed_searchfolder->text();
    currentEnumOptions_->wildMask = ed_wildmask->text();
    o.bRecurseFolders = cb_recursefolders->isChecked() ? 1 : 0;
    o.wMinQuality = sl_quality->value();
    // Only the bit of each listed flag is changed, so any other bits in eCheckFlags and eFileFlags
    // keep their values; partially checked clears the bit in both masks.
    for (const auto& [box, flag] : flagBoxes()) {
        switch (box->checkState()) {
        case Qt::Checked:
            o.eCheckFlags |= flag;
            o.eFileFlags |= flag;
            break;
        case Qt::Unchecked:
            o.eCheckFlags |= flag;
            o.eFileFlags &= TfileFlags(~flag);
            break;
        default:
            o.eCheckFlags &= TfileFlags(~flag);
            o.eFileFlags &= TfileFlags(~flag);
        }
    }
    if (cb_checkdate->isChecked()) {
        o.eDateType = TDateType(cb_searchdatetype->currentIndex());
        // "to" takes in the whole of its day.
        o.lDateFrom = WallClockToFileTime(QDateTime(datefrom->date(), QTime(0, 0)));
        // Example: a "to" date of 5 March stores 6 March 00:00 minus one 100-ns tick, the last
        // tick of 5 March.
        o.lDateTo = WallClockToFileTime(QDateTime(dateto->date().addDays(1), QTime(0, 0))) - 1;
    } else {
        // -1 marks the range as off; fill treats any value not above 0 the same way.
        o.lDateFrom = o.lDateTo = -1;
    }
    if (cb_checksize->isChecked()) {
        o.eSizeType = TSizeType(cb_searchsizetype->currentIndex());
        // Example: 5 with unit MB stores 5 × 1048576 = 5242880 bytes.
        o.lSizeFrom = int64_t(ed_sizefrom->value()) * unitFactor(o.eSizeType);
        o.lSizeTo = int64_t(ed_sizeto->value()) * unitFactor(o.eSizeType);
    } else {
        o.lSizeFrom = o.lSizeTo = -1;
    }
}

void SearchDialog::ApplyAndClose() {
    // An empty or blank mask becomes "*" in the field itself before it is checked.
    if (ed_wildmask->text().trimmed().isEmpty()) ed_wildmask->setText(QStringLiteral("*"));
    if (!IsValidSearchMask(ed_wildmask->text())) {
        // Back to the dialog with everything as the user typed it.
        const QString text = tr("This mask is invalid.");
        // Emitted before the modal warning, so a listener gets the text before the message box
        // blocks.
        emit messageShown(text);
        QMessageBox::warning(this, windowTitle(), text);
        ed_wildmask->setFocus();
        return;
    }
    // store runs only after the mask check passes, so a rejected OK leaves the options unchanged.
    store();
    accept();
}

void SearchDialog::BrowseFolder() {
    // Without a browse function, or when it returns false, the field and the options stay as they
    // were.
    if (!browse_) return;
    ChosenFolder chosen;
    if (!browse_(&chosen)) return;
    ed_searchfolder->setText(chosen.path);
    // binEntry_ reaches the caller only through ShowSearchDialog, and only on OK.
    binEntry_ = chosen.recycled;
    // The folder identity is taken over at once, even if the dialog is then cancelled.
    currentEnumOptions_->record.lParentFolderID = chosen.id;
    currentEnumOptions_->record.lParentFolderIDEx = chosen.idEx;
    // An id of -2, which is also ChosenFolder's default, switches the filter to "Search deleted
    // Files only".
    if (chosen.id == -2) cb_filter->setCurrentIndex(1);
}

void SearchDialog::AddMask() {
    const QString mask = undelix::preview::ShowFileTypeFilter(dataDir_, language_, this);
    // An empty result from the file-type chooser keeps the current mask.
    if (!mask.isEmpty()) ed_wildmask->setText(mask);
}

int ShowSearchDialog(SearchOptions* options, void** binEntry, SearchDialog::BrowseFunction browse,
                     const QString& dataDir, const QString& language, QWidget* parent) {
    // binEntry may be null; the dialog then starts with no Recycle Bin entry and nothing is
    // written back.
    SearchDialog dlg(options, binEntry ? *binEntry : nullptr, parent);
    dlg.setBrowse(std::move(browse));
    dlg.setFileTypeTable(dataDir, language);
    const int r = dlg.exec();
    // The result of exec is returned as is; *binEntry changes only on Accepted.
    if (r == QDialog::Accepted && binEntry) *binEntry = dlg.binEntry();
    return r;
}

}  // namespace undelix::search
