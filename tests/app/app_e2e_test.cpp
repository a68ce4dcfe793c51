// The program's windows on a fixture image through the real library: start with the image,
// the wizard to the end, the tree, the list against the manifest, sorting, columns, recovery
// of a selection and of folders, the tree menu, the toggles, and a cancelled scan.
#include <filesystem>
#include <map>
#include <set>

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QCheckBox>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>

#include "settings.h"
#include "file_list_model.h"
#include "list_filter_box.h"
#include "path_bar.h"
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include "entry_details_dialog.h"
#include "preview_pane.h"
#include "search_dialog.h"
#include "folder_picker_dialog.h"
#include "hex_view.h"
#include "volume_gate.h"
#include "fixtures.h"
#include "recover_status_window.h"
#include "language_flag.h"
#include "main_window.h"
#include "online_services.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "volume_calls.h"
#include "volume_worker.h"

using namespace undelix::app;
namespace fs = std::filesystem;

namespace {

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

std::string Hash(const QString& path) { return Sha256File(fs::path(path.toStdString())); }

// The library's own answer to a search: EnumSubItems called directly, its records counted.
int64_t g_counted = 0;
std::multiset<std::string>* g_names = nullptr;
uint8_t UNDELFS_CALL CollectName(PItemData item, int64_t, int64_t, void*) {
    g_names->insert(Text(item->strFileName).toStdString());
    return 0;
}
uint8_t UNDELFS_CALL CountItem(PItemData, int64_t, int64_t, void*) {
    ++g_counted;
    return 0;
}

// Runs `fn` on the next modal widget of type W once it shows (the dialogs run their own loop).
template <typename W, typename F>
void WhenModal(QObject* context, F fn) {
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, fn] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        poll->deleteLater();
        fn(w);
    });
    poll->start(10);
}

}  // namespace

class AppE2eTest : public QObject {
    Q_OBJECT

    const undelix::cli::UndelfsApi* api_ = nullptr;
    QTemporaryDir settingsDir_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<Settings> config_;
    MainWindow* main_ = nullptr;
    undelix::ScanWizard* wizard_ = nullptr;
    RecoverStatusWindow* status_ = nullptr;
    Manifest manifest_;
    QString image_;
    // What the prompts were asked and answer.
    QString destination_;
    int optionQuestions_ = 0;
    bool optionOffered_ = false;
    bool optionAnswer_ = false;
    int confirmQuestions_ = 0;
    QString lastMessage_;
    QString exportFile_;

    // Runs the wizard as the user would: wait for the image in the list, then start the scan.
    void DriveWizardWhenShown() {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (!wizard_->isVisible() || wizard_->driveList()->refreshing()) return;
            const undelix::DriveInfo* info = wizard_->driveList()->selectedInfo();
            if (!info || info->path != image_) return;
            poll->deleteLater();
            wizard_->StartScan();
        });
        poll->start(20);
    }

    QModelIndex FindChild(const QModelIndex& parent, const QString& caption) {
        FolderTreeModel* tree = main_->FolderModel();
        main_->FolderTree()->expand(parent);
        [&] { QTRY_VERIFY(!tree->Fetching() && !tree->canFetchMore(parent)); }();
        for (int r = 0; r < tree->rowCount(parent); ++r)
            if (tree->index(r, 0, parent).data().toString() == caption) return tree->index(r, 0, parent);
        return {};
    }

    // What the search dialog hook does with the real dialog before it closes.
    std::function<int(undelix::search::SearchDialog&)> searchAnswer_;

    int64_t LibraryCount(const undelix::search::SearchOptions& o) {
        undelix::search::SearchOptions copy = o;
        _EnumOptions record = copy.enumOptions();
        _EnumResult r{};
        r.cbSize = sizeof r;
        g_counted = 0;
        std::lock_guard lock(undelix::VolumeGate());
        api_->EnumSubItems(&r, wizard_->volume(), &record, CountItem, nullptr);
        return g_counted;
    }

    void WaitSearched() {
        QTRY_VERIFY_WITH_TIMEOUT(!main_->Searching() && !VolumeWorker::Instance().Busy(), 20000);
    }

    void WaitListed() { QTRY_VERIFY_WITH_TIMEOUT(!main_->Listing() && !VolumeWorker::Instance().Busy(), 20000); }

    void WaitRecovered() {
        QTRY_VERIFY_WITH_TIMEOUT(!main_->Recovering() && !VolumeWorker::Instance().Busy(), 30000);
        QApplication::processEvents();
    }

    int RowNamed(FileListModel* m, const QString& name) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (PItemData i = m->ItemAt(r); i && Text(i->strFileName) == name) return r;
        return -1;
    }

private slots:
    void initTestCase() {
        std::string error;
        api_ = undelix::cli::LoadUndelfs(&error, REAL_UNDELFS_PATH);
        QVERIFY2(api_, error.c_str());
        SetApi(api_);
        QVERIFY(settingsDir_.isValid());
        store_ = std::make_unique<QSettings>(settingsDir_.filePath("undelix.ini"), QSettings::IniFormat);
        config_ = std::make_unique<Settings>(store_.get());
        config_->LastPreviewVisible = false;
        undelix::SetGlobalConfig(config_.get());
        manifest_ = LoadManifest("ntfs.img");
        image_ = Utf8(manifest_.ImagePath().string());

        main_ = new MainWindow(config_.get());
        wizard_ = new undelix::ScanWizard(api_, config_.get(), main_);
        status_ = new RecoverStatusWindow(main_);
        wizard_->setInteractive(false);
        main_->SetScanWizard(wizard_);
        main_->SetRecoverStatus(status_);
        Prompts p;
        p.chooseFolder = [this](QWidget*, const QString&, const QString&) { return destination_; };
        p.confirm = [this](QWidget*, const QString&) {
            ++confirmQuestions_;
            return false;
        };
        p.askOptions = [this](QWidget*, const QString&, bool& all) {
            ++optionQuestions_;
            optionOffered_ = all;
            all = optionAnswer_;
            return int(QDialog::Accepted);
        };
        p.message = [this](QWidget*, const QString&, const QString& text, bool) { lastMessage_ = text; };
        p.chooseExportFile = [this](QWidget*, const QString&) { return exportFile_; };
        // The real dialog, driven through its own controls and slots instead of a user.
        p.searchDialog = [this](QWidget* parent, undelix::search::SearchOptions* o, void** binEntry,
                                undelix::search::SearchDialog::BrowseFunction browse) {
            undelix::search::SearchDialog dlg(o, binEntry ? *binEntry : nullptr, parent);
            dlg.setBrowse(std::move(browse));
            const int r = searchAnswer_ ? searchAnswer_(dlg) : int(QDialog::Rejected);
            if (r == QDialog::Accepted && binEntry) *binEntry = dlg.binEntry();
            return r;
        };
        main_->SetPrompts(p);
    }

    void cleanupTestCase() {
        if (main_) main_->FormDestroy();
        delete main_;
        undelix::SetGlobalConfig(nullptr);
    }

    // The program started with an image: the wizard runs once the loop runs, then the tree.
    void startWithImageAndScan() {
        wizard_->setPreselectedPath(image_);
        DriveWizardWhenShown();
        QTimer::singleShot(0, main_, &MainWindow::WMAfterCreate);
        QTRY_VERIFY_WITH_TIMEOUT(main_->FolderModel()->rowCount() == 4, 30000);
        QCOMPARE(wizard_->lastResultCode(), 0);
        QVERIFY(main_->isVisible());
        QVERIFY(main_->BrowserEnabled());
        FolderTreeModel* tree = main_->FolderModel();
        PItemData root = nullptr, lost = nullptr;
        api_->GetBaseEntries(wizard_->volume(), &root, &lost);
        QCOMPARE(tree->AllNodeIndex().data().toString(), QStringLiteral("All deleted Files"));
        QCOMPARE(tree->RootNodeIndex().data().toString(), Text(root->strFullPath));
        QCOMPARE(tree->BinNodeIndex().data().toString(), QStringLiteral("Recycle Bin"));
        QCOMPARE(tree->LostNodeIndex().data().toString(), QStringLiteral("Unknown files and folders"));
        QCOMPARE(tree->node(tree->RootNodeIndex())->entry, root);  // the record itself, not a copy
        QCOMPARE(tree->node(tree->LostNodeIndex())->entry, lost);
        QCOMPARE(main_->FolderTree()->currentIndex(), tree->AllNodeIndex());
    }

    // "All deleted Files" lists exactly the manifest's deleted files.
    void allDeletedMatchesManifest() {
        WaitListed();
        FileListModel* m = main_->FileList()->Model();
        std::multiset<std::pair<std::string, int64_t>> want, got;
        for (const ManifestEntry& e : manifest_.entries)
            if (e.deleted && !e.dir && e.stream.empty()) want.insert({e.LeafName(), int64_t(e.size)});
        for (PItemData i : m->Items()) {
            QVERIFY(i->bisDeleted);
            const int64_t size = i->lStreamDataSize;  // a packed field is copied, not bound
            got.insert({Text(i->strFileName).toStdString(), size});
        }
        // Every deleted file is listed; anything more is a nameless record the library keeps
        // under a placeholder name.
        for (const auto& w : want) QVERIFY2(got.count(w) >= want.count(w), w.first.c_str());
        for (const auto& g : got)
            if (!want.count(g)) QVERIFY2(g.first.rfind("Unknown File", 0) == 0, g.first.c_str());
        QCOMPARE(m->DeletedHeaderRow(), 0);
        QCOMPARE(m->NotDeletedHeaderRow(), -1);
        QCOMPARE(main_->StatusText(0), QStringLiteral("%1 Objects, %1 deleted").arg(got.size()));
        QCOMPARE(main_->StatusText(1), QStringLiteral("All deleted Files"));
    }

    // At the default size the tree's top captions show whole, and the list's date, size,
    // deleted and status columns are as wide as every text they show; a double-click on a
    // divider fits that column to its texts again.
    void columnsAndTreeFitTheirTexts() {
        WaitListed();
        QAbstractItemView* folders = main_->FolderTree();  // the widest caption with its indentation
        const int widest = folders->sizeHintForColumn(0), shown = main_->FolderTree()->columnWidth(0);
        QVERIFY2(widest > 0 && widest <= shown, qPrintable(QStringLiteral("%1 > %2").arg(widest).arg(shown)));
        QTreeView* report = main_->FileList()->Report();
        FileListModel* m = main_->FileList()->Model();
        QVERIFY(m->ItemCount() > 0);
        const QFontMetrics fm(report->font());
        const int margins = 2 * (report->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, report) + 1);
        auto everyTextFits = [&](int column) {
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString text = m->index(r, column).data().toString();
                if (m->ItemAt(r) && fm.horizontalAdvance(text) + margins > report->columnWidth(column)) {
                    qWarning("\"%s\" is cut at %d pixels", qPrintable(text), report->columnWidth(column));
                    return false;
                }
            }
            return true;
        };
        for (int c : {SizeColumn, ModifiedColumn, DeletedColumn, StatusColumn}) QVERIFY2(everyTextFits(c), qPrintable(QString::number(c)));
        QHeaderView* header = report->header();
        const int fitted = report->columnWidth(ModifiedColumn);
        report->setColumnWidth(ModifiedColumn, 90);
        QVERIFY(!everyTextFits(ModifiedColumn));
        const QPoint divider(header->sectionViewportPosition(ModifiedColumn) + header->sectionSize(ModifiedColumn) - 1,
                             header->height() / 2);
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, divider);
        QVERIFY(everyTextFits(ModifiedColumn));

        // Widths stored narrower than the dates and sizes (another locale, an older run) grow.
        const int fittedSize = report->columnWidth(SizeColumn);
        report->setColumnWidth(ModifiedColumn, 90);
        report->setColumnWidth(SizeColumn, 82);
        const QString stored = config_->ListColumns, storedTree = config_->TreeSplitter;
        config_->ListColumns = QString::fromLatin1(header->saveState().toBase64());
        {
            MainWindow again(config_.get());
            again.show();
            QVERIFY(QTest::qWaitForWindowExposed(&again));
            for (int c : {ModifiedColumn, SizeColumn}) {
                QVERIFY(again.FileList()->Report()->columnWidth(c) >= again.FileList()->ColumnNeed(c));
                QCOMPARE(again.FileList()->ColumnNeed(c), main_->FileList()->ColumnNeed(c));
            }
            QCOMPARE(again.FileList()->Report()->columnWidth(TypeColumn), report->columnWidth(TypeColumn));  // as stored
        }
        config_->ListColumns = stored;
        config_->TreeSplitter = storedTree;
        main_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main_));
        report->setColumnWidth(ModifiedColumn, fitted);
        report->setColumnWidth(SizeColumn, fittedSize);
        QVERIFY(everyTextFits(SizeColumn) && everyTextFits(ModifiedColumn));
    }

    // Typing into the filter box narrows the rows to the names holding the text in any case,
    // the status bar counts what is shown, and Escape brings every row back.
    void filterAsYouType() {
        WaitListed();
        FileListModel* m = main_->FileList()->Model();
        const std::vector<PItemData> all = m->Items();
        const QString allCount = main_->StatusText(0);
        ListFilterBox* box = main_->FilterBox(0);
        QVERIFY(box && box->isVisible());
        struct Case {
            const char* typed;
            bool matches;
        } cases[] = {{"GONE-", true}, {"e.B", true}, {"no such name at all", false}};
        for (const Case& c : cases) {
            box->setFocus();
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
            std::multiset<PItemData> want, got;
            int deleted = 0;
            for (PItemData i : all)
                if (Text(i->strFileName).contains(QLatin1String(c.typed), Qt::CaseInsensitive)) {
                    want.insert(i);
                    deleted += i->bisDeleted ? 1 : 0;
                }
            for (int r = 0; r < m->rowCount(); ++r)
                if (PItemData i = m->ItemAt(r)) got.insert(i);
            QCOMPARE(!want.empty(), c.matches);
            QVERIFY2(got == want, c.typed);
            QCOMPARE(m->rowCount(), want.empty() ? 0 : int(want.size()) + 1);  // and the "Deleted" header
            QCOMPARE(main_->StatusText(0), QStringLiteral("%1 of %2 shown, %3 deleted")
                                               .arg(want.size()).arg(all.size()).arg(deleted));
            QTest::keyClick(box, Qt::Key_Escape);
            QVERIFY(box->text().isEmpty());
            QCOMPARE(m->ItemCount(), int(all.size()));
            QCOMPARE(main_->StatusText(0), allCount);
        }
        QTest::keyClicks(main_->FilterBox(0), QStringLiteral("GONE-"));
        QVERIFY(m->ItemCount() >= 2);
        // Escape in the list clears the filter as well.
        main_->FileList()->Report()->setFocus();
        QTest::keyClick(main_->FileList()->Report(), Qt::Key_Escape);
        QVERIFY(main_->FilterBox(0)->text().isEmpty());
        QCOMPARE(m->ItemCount(), int(all.size()));
    }

    // Alt+Enter on a listed file opens its details, as the manifest knows it; the context menu
    // offers the same.
    void detailsOfOneEntry() {
        WaitListed();
        FileListModel* m = main_->FileList()->Model();
        const int row = RowNamed(m, "gone-sparse.bin");
        QVERIFY(row > 0);
        const ManifestEntry* e = manifest_.Find("Trash\\gone-sparse.bin");
        QVERIFY(e);
        QTreeView* report = main_->FileList()->Report();
        report->setCurrentIndex(m->index(row, 0));
        main_->activateWindow();
        report->setFocus();
        QVERIFY(main_->DetailsAction()->isEnabled());
        QVERIFY(main_->FileList()->SelectedItems().size() == 1);
        QTest::keyClick(report, Qt::Key_Return, Qt::AltModifier);
        EntryDetailsDialog* details = nullptr;
        QTRY_VERIFY((details = main_->findChild<EntryDetailsDialog*>()) && details->isVisible());
        QCOMPARE(details->Value("Name:"), QStringLiteral("gone-sparse.bin"));
        QVERIFY2(details->Value("Path:").endsWith("Trash\\gone-sparse.bin"), qPrintable(details->Value("Path:")));
        QVERIFY2(details->Value("Size:").contains(QLocale().toString(qulonglong(e->size)) + " bytes"),
                 qPrintable(details->Value("Size:")));
        QCOMPARE(details->Value("Deleted:"), QStringLiteral("Yes"));
        if (e->mft_record) QCOMPARE(details->Value("Entry number:"), QString::number(*e->mft_record));
        QVERIFY(!details->Value("Quality:").isEmpty() && details->Value("Quality:") != "None");
        QVERIFY(!details->Value("Why:").isEmpty());
        for (QLabel* value : details->findChildren<QLabel*>())
            if (!value->objectName().isEmpty()) QCOMPARE(value->textFormat(), Qt::PlainText);
        details->close();
        QTRY_VERIFY(!main_->findChild<EntryDetailsDialog*>());
        main_->DetailsAction()->trigger();  // as the context menu does
        QTRY_VERIFY((details = main_->findChild<EntryDetailsDialog*>()));
        QCOMPARE(details->Value("Name:"), QStringLiteral("gone-sparse.bin"));
        details->close();
        QTRY_VERIFY(!main_->findChild<EntryDetailsDialog*>());
        report->selectionModel()->clear();
        QVERIFY(!main_->DetailsAction()->isEnabled());
    }

    // "Export list..." writes what the list shows, without writing any file out of the volume.
    void exportListAsCsvAndJson() {
        FileListModel* m = main_->FileList()->Model();
        QTemporaryDir out;
        exportFile_ = out.filePath("list.json");
        main_->FileList()->Report()->setFocus();
        main_->ExportAction()->trigger();
        QFile json(exportFile_);
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonArray rows = QJsonDocument::fromJson(json.readAll()).array();
        QCOMPARE(rows.size(), m->ItemCount());
        bool found = false;
        for (const QJsonValue& v : rows) {
            const QJsonObject o = v.toObject();
            if (o["path"].toString().endsWith("Trash\\gone-nonres.bin")) {
                found = true;
                QCOMPARE(o["size"].toInteger(), qint64(manifest_.Find("Trash\\gone-nonres.bin")->size));
                QVERIFY(o["deleted"].toBool());
                QVERIFY(o["quality"].isDouble());
            }
        }
        QVERIFY(found);
        exportFile_ = out.filePath("list.csv");
        main_->ExportAction()->trigger();
        QFile csv(exportFile_);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.first().trimmed(), QByteArray("path,name,folder,size,deleted,quality,modified,id"));
        QCOMPARE(lines.size(), m->ItemCount() + 2);  // the header, the rows, the empty end
    }

    void sortBySize() {
        QTreeView* report = main_->FileList()->Report();
        report->header()->setSortIndicator(SizeColumn, Qt::AscendingOrder);  // as a header click does
        FileListModel* m = main_->FileList()->Model();
        int64_t last = INT64_MAX;
        int items = 0;
        for (int r = 0; r < m->rowCount(); ++r) {
            PItemData i = m->ItemAt(r);
            if (!i) continue;
            const int64_t size = i->lStreamDataSize;
            QVERIFY(size <= last);
            last = size;
            ++items;
        }
        QCOMPARE(items, m->ItemCount());
        const int64_t largest = m->ItemAt(1)->lStreamDataSize;
        QCOMPARE(largest, int64_t(532480));  // gone-sparse.bin, the largest
    }

    void columnMenuHidesInBothLists() {
        QMenu* menu = main_->ColumnMenu();
        main_->ColumnAction(TypeColumn)->trigger();
        QVERIFY(main_->FileList()->Report()->isColumnHidden(TypeColumn));
        QVERIFY(main_->SearchList()->Report()->isColumnHidden(TypeColumn));
        emit menu->aboutToShow();
        QVERIFY(!main_->ColumnAction(TypeColumn)->isChecked());
        QVERIFY(main_->ColumnAction(SizeColumn)->isChecked());
        main_->ColumnAction(TypeColumn)->trigger();
        QVERIFY(!main_->FileList()->Report()->isColumnHidden(TypeColumn));
        QVERIFY(!main_->SearchList()->Report()->isColumnHidden(TypeColumn));
        // A column never gets 80 pixels or narrower.
        main_->FileList()->Report()->setColumnWidth(DeletedColumn, 40);
        QVERIFY(main_->FileList()->Report()->columnWidth(DeletedColumn) > 80);
    }

    // Files of a list land in the folders that held them below the volume root, or all in the
    // destination when the user turned that off; the message counts files.
    void recoverSelection() {
        FileListView* list = main_->FileList();
        FileListModel* m = list->Model();
        QVERIFY(!main_->RecoverAction()->isEnabled());
        const QStringList names{"gone-nonres.bin", "top.bin", "gone-resident.txt"};
        for (const bool keep : {true, false}) {
            QTemporaryDir out;
            destination_ = out.path();
            config_->RecoverKeepFolders = keep;
            config_->RecoverRestoreTimes = keep;  // with the folders, the times too
            std::vector<int> rows;
            for (const QString& n : names) {
                rows.push_back(RowNamed(m, n));
                QVERIFY2(rows.back() >= 0, qPrintable(n));
            }
            list->SelectRows(rows);
            QVERIFY(main_->RecoverAction()->isEnabled());
            main_->RecoverSelection();
            QVERIFY(status_->isVisible());
            WaitRecovered();
            QVERIFY(!status_->isVisible());
            QCOMPARE(status_->pg_total->value(), 100);
            QCOMPARE(confirmQuestions_, 0);  // an image is never the same device
            QCOMPARE(config_->LastRecycleDir, destination_);
            for (const QString& n : names) {
                const ManifestEntry* e = nullptr;
                for (const ManifestEntry& x : manifest_.entries)
                    if (Utf8(x.LeafName()) == n && x.deleted) e = &x;
                QVERIFY(e);
                const QString where = keep ? Utf8(e->path).replace('\\', '/') : n;
                QCOMPARE(Hash(QDir(destination_).filePath(where)), e->sha256);
                // Restored times: the file's modification time reads as the volume's (local) one.
                const int64_t ft = m->ItemAt(RowNamed(m, n))->lModifiedTime;
                const QDateTime volumeTime =
                    QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(ft / 10000);
                const QDateTime hostTime = QFileInfo(QDir(destination_).filePath(where)).lastModified();
                if (keep && ft > 0)
                    QCOMPARE(hostTime.toString("yyyy-MM-dd hh:mm:ss"), volumeTime.toString("yyyy-MM-dd hh:mm:ss"));
                if (!keep && ft > 0) QVERIFY(hostTime.secsTo(QDateTime::currentDateTime()) < 600);
            }
            QVERIFY2(lastMessage_.contains("3 files recovered"), qPrintable(lastMessage_));
        }
        config_->RecoverKeepFolders = true;
        config_->RecoverRestoreTimes = false;
    }

    // A destination that cannot take files is refused before anything starts, with its name
    // and why; a file that fails names the reason, and the count says how many failed.
    void recoveryReportsFailures() {
        QTemporaryDir out;
        QFile blocker(out.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        destination_ = blocker.fileName();
        FileListView* list = main_->FileList();
        list->SelectRows({RowNamed(list->Model(), "gone-nonres.bin")});
        main_->RecoverSelection();
        QVERIFY(!status_->isVisible());
        WaitRecovered();
        QVERIFY2(lastMessage_.contains(destination_) && lastMessage_.contains("not a folder"), qPrintable(lastMessage_));

        // A file where the folder "Trash" must go.
        destination_ = out.path();
        QFile inTheWay(out.filePath("Trash"));
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        main_->RecoverSelection();
        WaitRecovered();
        QVERIFY2(lastMessage_.contains("0 of 1 files") && lastMessage_.contains("gone-nonres.bin") &&
                     lastMessage_.contains("in the way"),
                 qPrintable(lastMessage_));
    }

    void recoverDeletedFolderWithoutQuestion() {
        QTemporaryDir out;
        destination_ = out.path();
        const QModelIndex root = main_->FolderModel()->RootNodeIndex();
        const QModelIndex oldTree = FindChild(root, "OldTree");
        QVERIFY(oldTree.isValid());
        QCOMPARE(oldTree.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(200, 0, 0));  // deleted: red
        main_->FolderTree()->setCurrentIndex(oldTree);
        WaitListed();
        main_->PrepareTreeMenu();
        QVERIFY(main_->FolderRecoverAction()->isEnabled());
        const int asked = optionQuestions_;
        main_->RecoverFolder();
        WaitRecovered();
        QCOMPARE(optionQuestions_, asked);
        int files = 0;
        for (const ManifestEntry& x : manifest_.entries)
            if (!x.dir && x.stream.empty() && x.deleted && x.path.rfind("OldTree\\", 0) == 0) ++files;
        QVERIFY2(lastMessage_.contains(QStringLiteral("%1 files recovered").arg(files)), qPrintable(lastMessage_));
        const QDir base(QDir(destination_).filePath("OldTree"));
        for (const char* p : {"OldTree\\top.bin", "OldTree\\Inner\\mid.txt", "OldTree\\Inner\\Deep\\leaf.bin"}) {
            const ManifestEntry* e = manifest_.Find(p);
            QVERIFY(e);
            QString rel = QString::fromLatin1(p).mid(8).replace('\\', '/');
            QCOMPARE(Hash(base.filePath(rel)), e->sha256);
        }
    }

    void recoverLiveFolderAsksWithLastAnswer() {
        QTemporaryDir out;
        destination_ = out.path();
        const QModelIndex trash = FindChild(main_->FolderModel()->RootNodeIndex(), "Trash");
        QVERIFY(trash.isValid());
        main_->FolderTree()->setCurrentIndex(trash);
        WaitListed();
        config_->LastRecycleOption_ALL = true;
        optionAnswer_ = false;  // deleted files only
        const int asked = optionQuestions_;
        main_->RecoverFolder();
        WaitRecovered();
        QCOMPARE(optionQuestions_, asked + 1);
        QVERIFY(optionOffered_);  // the last answer was preselected
        QVERIFY(!config_->LastRecycleOption_ALL);
        const QDir base(QDir(destination_).filePath("Trash"));
        QCOMPARE(Hash(base.filePath("gone-nonres.bin")), manifest_.Find("Trash\\gone-nonres.bin")->sha256);
        QVERIFY(!base.exists("gone-frag-b.bin"));  // the live file stays behind
    }

    void treeMenuAndLostNode() {
        FolderTreeModel* tree = main_->FolderModel();
        main_->FolderTree()->setCurrentIndex(tree->LostNodeIndex());
        WaitListed();
        // One name for the node: the status bar says what the tree says, not the record's own.
        QCOMPARE(main_->StatusText(1), QStringLiteral("Unknown files and folders"));
        main_->PrepareTreeMenu();
        QVERIFY(!main_->FolderRecoverAction()->isEnabled());
        QVERIFY(main_->SearchAction()->isEnabled());  // a search may start anywhere
        main_->FolderTree()->setCurrentIndex(tree->AllNodeIndex());
        WaitListed();
        main_->PrepareTreeMenu();
        QVERIFY(main_->FolderRecoverAction()->isEnabled());
    }

    // A click on the flag chooses the other language for the next start; the help that F1
    // opens from then on is already in it, and back again.
    void helpFollowsTheChosenLanguage() {
        undelix::net::OnlineServices* services = undelix::net::Services();
        QSignalSpy help(services, &undelix::net::OnlineServices::HelpShown);
        auto* flag = main_->findChild<undelix::LanguageFlag*>();
        QVERIFY(flag);
        flag->setShowMessage(false);
        const QString before = flag->shownLanguage();
        const QString start = before.toLower();
        const QString switched = before == QLatin1String("DE") ? QStringLiteral("en") : QStringLiteral("de");
        main_->activateWindow();
        main_->FolderTree()->setFocus();
        QTest::mouseClick(flag, Qt::LeftButton);
        QCOMPARE(config_->Language.toLower(), switched);
        QTest::keyClick(main_->FolderTree(), Qt::Key_F1);
        QTRY_COMPARE(help.size(), 1);
        QVERIFY2(help[0][1].toString().endsWith(switched + QStringLiteral("/main.html")), qPrintable(help[0][1].toString()));
        QTest::mouseClick(flag, Qt::LeftButton);
        QCOMPARE(flag->shownLanguage(), before);
        main_->activateWindow();
        QTest::keyClick(main_->FolderTree(), Qt::Key_F1);
        QTRY_COMPARE(help.size(), 2);
        QVERIFY2(help[1][1].toString().endsWith(start + QStringLiteral("/main.html")), qPrintable(help[1][1].toString()));
        delete services->helpWindow();  // a window, gone before the application object
    }

    // A folder's list holds its sub-folders first, the same ones as its tree node; a
    // double-click or Enter goes in (the tree and the path bar follow), Backspace goes up with
    // the folder left current, and a part of the path goes there.
    void foldersInTheListWithPathBar() {
        FolderTreeModel* tree = main_->FolderModel();
        const QModelIndex root = tree->RootNodeIndex();
        main_->FolderTree()->setCurrentIndex(root);
        WaitListed();
        FileListView* list = main_->FileList();
        FileListModel* m = list->Model();
        QSet<QString> listed, nodes;
        bool fileSeen = false;
        for (int r = 0; r < m->rowCount(); ++r) {
            PItemData i = m->ItemAt(r);
            if (!i) {
                fileSeen = false;  // a group header: its folders come first again
                continue;
            }
            if (i->bisDirectory) {
                QVERIFY2(!fileSeen, qPrintable(Text(i->strFileName)));
                listed.insert(Text(i->strFileName));
            } else {
                fileSeen = true;
            }
        }
        main_->FolderTree()->expand(root);
        QTRY_VERIFY(!tree->Fetching() && !tree->canFetchMore(root));
        for (int r = 0; r < tree->rowCount(root); ++r) nodes.insert(tree->index(r, 0, root).data().toString());
        QCOMPARE(listed, nodes);
        QVERIFY(listed.contains("OldTree") && listed.contains("Trash"));
        PathBar* path = main_->FolderPath();
        QCOMPARE(path->PartCount(), 1);
        QCOMPARE(path->Part(0)->text(), root.data().toString());
        QVERIFY(!path->UpButton()->isEnabled());

        QTreeView* report = list->Report();
        const QModelIndex oldTree = m->index(RowNamed(m, "OldTree"), 0);
        report->scrollTo(oldTree);
        // A double-click as the system sends it: the press first, then the second press.
        QTest::mouseClick(report->viewport(), Qt::LeftButton, {}, report->visualRect(oldTree).center());
        QTest::mouseDClick(report->viewport(), Qt::LeftButton, {}, report->visualRect(oldTree).center());
        QTRY_COMPARE(main_->FolderTree()->currentIndex().data().toString(), QStringLiteral("OldTree"));
        WaitListed();
        QCOMPARE(main_->FolderTree()->currentIndex().parent(), root);
        QCOMPARE(path->PartCount(), 2);
        QCOMPARE(path->Part(1)->text(), QStringLiteral("OldTree"));
        QVERIFY(path->UpButton()->isEnabled());
        QVERIFY(RowNamed(m, "Inner") >= 0 && RowNamed(m, "Inner") < RowNamed(m, "top.bin"));

        report->setFocus();
        report->setCurrentIndex(m->index(RowNamed(m, "Inner"), 0));
        QTest::keyClick(report, Qt::Key_Return);
        QTRY_COMPARE(main_->FolderTree()->currentIndex().data().toString(), QStringLiteral("Inner"));
        WaitListed();
        QCOMPARE(path->PartCount(), 3);
        QVERIFY(RowNamed(m, "mid.txt") >= 0);

        path->Part(0)->click();
        QTRY_COMPARE(main_->FolderTree()->currentIndex(), root);
        WaitListed();
        main_->OpenFolder(m->ItemAt(RowNamed(m, "OldTree")));
        QTRY_COMPARE(main_->FolderTree()->currentIndex().data().toString(), QStringLiteral("OldTree"));
        WaitListed();
        report->setFocus();
        QTest::keyClick(report, Qt::Key_Backspace);
        QTRY_COMPARE(main_->FolderTree()->currentIndex(), root);
        WaitListed();
        PItemData current = m->ItemAt(report->currentIndex().row());
        QVERIFY(current);
        QCOMPARE(Text(current->strFileName), QStringLiteral("OldTree"));  // where the user came from
        QCOMPARE(list->SelectedItems().size(), size_t(1));
        QTest::keyClick(report, Qt::Key_Backspace);  // the top: nothing above
        QCOMPARE(main_->FolderTree()->currentIndex(), root);
    }

    // Folders selected in the list are recovered with what lies under them, as from the tree:
    // a live one asks once whether deleted files only; the message counts files.
    void recoverFoldersFromTheList() {
        FolderTreeModel* tree = main_->FolderModel();
        main_->FolderTree()->setCurrentIndex(tree->RootNodeIndex());
        WaitListed();
        FileListView* list = main_->FileList();
        FileListModel* m = list->Model();
        QTemporaryDir out;
        destination_ = out.path();
        config_->RecoverKeepFolders = true;
        optionAnswer_ = false;  // deleted files only
        const int asked = optionQuestions_;
        list->SelectRows({RowNamed(m, "OldTree"), RowNamed(m, "Trash")});
        QCOMPARE(list->SelectedItems().size(), size_t(2));
        main_->RecoverSelection();
        WaitRecovered();
        QCOMPARE(optionQuestions_, asked + 1);
        int files = 0;
        for (const ManifestEntry& x : manifest_.entries)
            if (!x.dir && x.deleted && (x.path.rfind("OldTree\\", 0) == 0 || x.path.rfind("Trash\\", 0) == 0))
                ++files;  // an alternate stream is saved as a file of its own
        QVERIFY2(lastMessage_.contains(QStringLiteral("%1 files recovered").arg(files)), qPrintable(lastMessage_));
        const QDir base(destination_);
        QCOMPARE(Hash(base.filePath("OldTree/Inner/Deep/leaf.bin")), manifest_.Find("OldTree\\Inner\\Deep\\leaf.bin")->sha256);
        QCOMPARE(Hash(base.filePath("Trash/gone-nonres.bin")), manifest_.Find("Trash\\gone-nonres.bin")->sha256);
        QVERIFY(!base.exists("Trash/gone-frag-b.bin"));  // live: stays behind
        main_->FolderTree()->setCurrentIndex(tree->AllNodeIndex());
        WaitListed();
    }

    // Tab goes once through every control of the main window that takes it, in the window's
    // order: ribbon, navigation, tree, path bar, filter box, list.
    void tabReachesEveryControl() {
        FolderTreeModel* tree = main_->FolderModel();
        main_->FolderTree()->setCurrentIndex(FindChild(tree->RootNodeIndex(), "OldTree"));  // the Up button is live
        WaitListed();
        main_->show();
        main_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main_));
        QWidget* start = main_->findChild<QTabWidget*>("ribbon")->tabBar();
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);
        QList<QWidget*> visited{start};
        for (int i = 0; i < 300; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            if (w == start) break;
            QVERIFY2(!visited.contains(w), qPrintable(w->objectName()));
            visited << w;
        }
        QCOMPARE(QApplication::focusWidget(), start);
        for (QWidget* w : main_->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() ||
                w->window() != main_)
                continue;
            QVERIFY2(visited.contains(w), qPrintable(QStringLiteral("%1 (%2) %3").arg(w->objectName(), w->metaObject()->className(),
                                                                                       w->property("text").toString())));
        }
        auto* home = main_->findChild<QToolBar*>("homeToolBar");
        const QList<QWidget*> order{start,
                                    home->widgetForAction(main_->ScanAction()),
                                    main_->navButton(1),
                                    main_->FolderTree(),
                                    main_->FolderPath()->UpButton(),
                                    main_->FolderPath()->Part(1),
                                    main_->FilterBox(0),
                                    main_->FileList()->Report()};
        for (int i = 1; i < order.size(); ++i)
            QVERIFY2(visited.indexOf(order[i - 1]) >= 0 && visited.indexOf(order[i - 1]) < visited.indexOf(order[i]),
                     qPrintable(QString::number(i)));
        main_->FolderTree()->setCurrentIndex(tree->AllNodeIndex());
        WaitListed();
    }

    // Selecting a file with the preview on shows its bytes: the hex view's whole selection,
    // saved through the pane's own Save, is the manifest's file.
    void previewShowsSelectedFile() {
        using undelix::preview::PreviewPane;
        PreviewPane* pane = main_->Preview();
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->AllNodeIndex());
        WaitListed();
        main_->PreviewAction()->setChecked(true);
        QVERIFY(main_->previewPane()->isVisible());
        QCOMPARE(pane->currentPage(), PreviewPane::Page::NoFile);
        QVERIFY(!main_->SaveAction()->isEnabled());
        FileListView* list = main_->FileList();
        const int row = RowNamed(list->Model(), "gone-nonres.bin");
        QVERIFY(row >= 0);
        list->Report()->setCurrentIndex(list->Model()->index(row, 0));
        QTRY_COMPARE(pane->currentPage(), PreviewPane::Page::Hex);
        QVERIFY(!pane->isBusy());
        PItemData item = list->Model()->ItemAt(row);
        QCOMPARE(pane->currentFileName(), Text(item->strFullPath));
        QCOMPARE(main_->PreviewPager()->currentWidget(), static_cast<QWidget*>(pane));
        QVERIFY(main_->SaveAction()->isEnabled() && main_->CopyAction()->isEnabled());
        undelix::preview::HexView* hex = pane->hexEditor();
        hex->selectAll();
        QTemporaryDir out;
        QVERIFY(hex->saveSelection(out.filePath("shown.bin")));
        QCOMPARE(Hash(out.filePath("shown.bin")), manifest_.Find("Trash\\gone-nonres.bin")->sha256);
        // The tool bar's Save writes the whole file, not the byte under the hex cursor.
        QString target = out.filePath("saved.bin");
        pane->saveNamePrompt = [&](const QString&, bool range) { return range ? QString() : target; };
        hex->selectNone();
        main_->SaveAction()->trigger();
        QTRY_VERIFY(QFile::exists(target));
        QCOMPARE(Hash(target), manifest_.Find("Trash\\gone-nonres.bin")->sha256);

        // Data inside the MFT record: the read reports progress to the volume's callback,
        // which must not reach the scan wizard's (the open's context is long gone).  Its
        // bytes are text: shown as text.
        const int resident = RowNamed(list->Model(), "gone-resident.txt");
        QVERIFY(resident >= 0);
        list->Report()->setCurrentIndex(list->Model()->index(resident, 0));
        QTRY_COMPARE(pane->currentFileName(), Text(list->Model()->ItemAt(resident)->strFullPath));
        QTRY_VERIFY(!pane->isBusy());
        QCOMPARE(pane->currentPage(), PreviewPane::Page::SynEdit);
        target = out.filePath("resident.txt");
        main_->SaveAction()->trigger();
        QTRY_VERIFY(QFile::exists(target));
        pane->saveNamePrompt = nullptr;
        const ManifestEntry* e = nullptr;
        for (const ManifestEntry& x : manifest_.entries)
            if (x.LeafName() == "gone-resident.txt" && x.deleted) e = &x;
        QVERIFY(e);
        QCOMPARE(Hash(target), e->sha256);

        // Nothing selected empties it.
        list->Report()->selectionModel()->clear();
        QTRY_COMPARE(pane->currentPage(), PreviewPane::Page::NoFile);
        QVERIFY(!main_->SaveAction()->isEnabled());
        // The pane's hint shows instead of a blank page.
        auto* hint = qobject_cast<QLabel*>(main_->PreviewPager()->currentWidget());
        QVERIFY(hint && !hint->text().isEmpty());
    }

    // app_without_gstreamer: the window came up with GStreamer pointed at an empty plugin
    // folder; its preview pane says media cannot be played instead of taking the program down.
    void mediaPreviewWithoutGStreamer() {
        if (!qEnvironmentVariableIsSet("UNDELIX_TEST_NO_GSTREAMER")) QSKIP("runs as app_without_gstreamer");
        using undelix::preview::PreviewPane;
        main_->PreviewAction()->setChecked(true);
        PreviewPane* pane = main_->Preview();
        pane->SetStream(std::make_shared<undelix::preview::FilePreviewSource>(
            QStringLiteral(PREVIEW_FIXTURES "/tone.mp3"), true, QStringLiteral("C:\\music\\tone.mp3")));
        QTRY_COMPARE(pane->currentPage(), PreviewPane::Page::Media);
        QTRY_VERIFY(!pane->isBusy());
        QCOMPARE(main_->PreviewPager()->currentWidget(), static_cast<QWidget*>(pane));
        QVERIFY2(pane->mediaMessage().startsWith(QStringLiteral("Media preview is not available")),
                 qPrintable(pane->mediaMessage()));
        pane->SetStream(nullptr);
        main_->PreviewAction()->setChecked(false);
    }

    void searchFromAllDeletedFiles() {
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->AllNodeIndex());
        WaitListed();
        QString shownFolder;
        int shownFilter = -1;
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            shownFolder = dlg.ed_searchfolder->text();
            shownFilter = dlg.cb_filter->currentIndex();
            dlg.ed_wildmask->setText("*");
            dlg.cb_filter->setCurrentIndex(1);  // deleted files only
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        QCOMPARE(main_->TabIndex(), 2);
        WaitSearched();
        QCOMPARE(shownFolder, QStringLiteral("All deleted Files"));
        QCOMPARE(shownFilter, 0);
        const auto& o = main_->searchOptions().record;
        QCOMPARE(int64_t(o.lParentFolderID), int64_t(-2));
        const int found = main_->SearchList()->Model()->ItemCount();
        QVERIFY(found > 0);
        QCOMPARE(int64_t(found), LibraryCount(main_->searchOptions()));
        QCOMPARE(main_->StatusText(0), QStringLiteral("%1 Objects found").arg(found));
        for (PItemData i : main_->SearchList()->Model()->Items()) QVERIFY(i->bisDeleted);
    }

    // The first search from the root looks below it, and Enter in the mask field searches;
    // turning subfolders off is remembered for the next search.
    void defaultSearchLooksInSubfoldersAndEnterSearches() {
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->RootNodeIndex());
        WaitListed();
        bool subfolders = false;
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            subfolders = dlg.cb_recursefolders->isChecked();
            dlg.show();
            dlg.ed_wildmask->setFocus();
            dlg.ed_wildmask->setText("gone-*");
            QTest::keyClick(dlg.ed_wildmask, Qt::Key_Return);
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        QVERIFY(subfolders);
        const int found = main_->SearchList()->Model()->ItemCount();
        QVERIFY(found > 0);  // all of them live in Trash, below the root
        QCOMPARE(int64_t(found), LibraryCount(main_->searchOptions()));
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            dlg.cb_recursefolders->setChecked(false);
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        QVERIFY(!config_->SearchSubfolders);
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            subfolders = dlg.cb_recursefolders->isChecked();
            dlg.cb_recursefolders->setChecked(true);
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        QVERIFY(!subfolders);
        QVERIFY(config_->SearchSubfolders);
    }

    // From the root with subfolders, by mask; the library's own enumeration is the oracle.
    void searchFromRootCountsAsTheLibrary_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("filter");
        QTest::newRow("bin, all") << "*.bin" << 0;
        QTest::newRow("txt, deleted") << "*.txt" << 1;
        QTest::newRow("none") << "*.nothing" << 0;
    }
    void searchFromRootCountsAsTheLibrary() {
        QFETCH(QString, mask);
        QFETCH(int, filter);
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->RootNodeIndex());
        WaitListed();
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            dlg.ed_wildmask->setText(mask);
            dlg.cb_recursefolders->setChecked(true);
            dlg.cb_filter->setCurrentIndex(filter);
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        const int found = main_->SearchList()->Model()->ItemCount();
        QCOMPARE(int64_t(found), LibraryCount(main_->searchOptions()));
        if (mask == "*.bin") {
            int want = 0;
            for (const ManifestEntry& e : manifest_.entries)
                if (!e.dir && e.stream.empty() && QString::fromStdString(e.LeafName()).endsWith(".bin")) ++want;
            QVERIFY2(found >= want, qPrintable(QString("%1 < %2").arg(found).arg(want)));
        }
        if (mask == "*.nothing") QCOMPARE(found, 0);
        QCOMPARE(main_->StatusText(0), QStringLiteral("%1 Objects found").arg(found));
    }

    // The results list as the file list: the preview follows its current row and Recover
    // saves its selection.
    void searchResultsPreviewAndRecover() {
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->RootNodeIndex());
        WaitListed();
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            dlg.ed_wildmask->setText("gone-*");
            dlg.cb_recursefolders->setChecked(true);
            dlg.cb_filter->setCurrentIndex(1);
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        FileListView* list = main_->SearchList();
        const int row = RowNamed(list->Model(), "gone-nonres.bin");
        QVERIFY(row >= 0);
        main_->PreviewAction()->setChecked(true);
        list->Report()->setCurrentIndex(list->Model()->index(row, 0));
        QTRY_COMPARE(main_->Preview()->currentFileName(), Text(list->Model()->ItemAt(row)->strFullPath));
        QVERIFY(main_->RecoverAction()->isEnabled());
        QTemporaryDir out;
        destination_ = out.path();
        main_->RecoverSelection();
        WaitRecovered();
        QCOMPARE(Hash(QDir(destination_).filePath("Trash/gone-nonres.bin")), manifest_.Find("Trash\\gone-nonres.bin")->sha256);
        main_->PreviewAction()->setChecked(false);
    }

    // An unclosed "[" keeps the dialog open with the input as typed; the search then runs
    // with the mended mask.
    void invalidMaskReturnsToTheDialog() {
        QStringList messages;
        QString keptMask;
        int firstResult = -1;
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            QObject::connect(&dlg, &undelix::search::SearchDialog::messageShown,
                             [&](const QString& t) { messages << t; });
            WhenModal<QMessageBox>(this, [](QMessageBox* box) { box->accept(); });
            dlg.ed_wildmask->setText("[abc");
            dlg.ApplyAndClose();
            firstResult = dlg.result();
            keptMask = dlg.ed_wildmask->text();
            dlg.ed_wildmask->setText("*.txt");
            dlg.ApplyAndClose();
            return dlg.result();
        };
        main_->StartSearch();
        WaitSearched();
        QCOMPARE(messages, QStringList{"This mask is invalid."});
        QVERIFY(firstResult != QDialog::Accepted);
        QCOMPARE(keptMask, QStringLiteral("[abc"));
        QCOMPARE(main_->searchOptions().wildMask, QStringLiteral("*.txt"));
        for (PItemData i : main_->SearchList()->Model()->Items()) QVERIFY(Text(i->strFileName).endsWith(".txt"));
    }

    // Browse is a second view: the main tree keeps its node and the file list its rows; the
    // chosen folder's identity stays in the options even when the search is cancelled.
    void browseLeavesTheMainTree() {
        const QModelIndex trash = FindChild(main_->FolderModel()->RootNodeIndex(), "Trash");
        QVERIFY(trash.isValid());
        main_->FolderTree()->setCurrentIndex(trash);
        WaitListed();
        const std::vector<PItemData> before = main_->FileList()->Model()->Items();
        const QModelIndex oldTree = FindChild(main_->FolderModel()->RootNodeIndex(), "OldTree");
        PItemData oldTreeEntry = main_->FolderModel()->node(oldTree)->entry;
        QString chosenPath;
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            WhenModal<undelix::search::FolderPickerDialog>(this, [&](undelix::search::FolderPickerDialog* f) {
                f->tree()->setCurrentIndex(oldTree);
                f->accept();
            });
            dlg.BrowseFolder();
            chosenPath = dlg.ed_searchfolder->text();
            return int(QDialog::Rejected);
        };
        main_->StartSearch();
        QCOMPARE(main_->FolderTree()->currentIndex(), trash);
        QCOMPARE(main_->FileList()->Model()->Items(), before);
        QCOMPARE(chosenPath, Text(oldTreeEntry->strFullPath));
        const int64_t id = main_->searchOptions().record.lParentFolderID;
        QCOMPARE(id, int64_t(oldTreeEntry->lEntryID));
        QVERIFY(!main_->Searching());
    }

    // While a worker holds the volume the window answers: a selection with the preview on
    // returns at once, and Cancel stops the waiting search.
    void busyVolumeKeepsWindowResponsive() {
        main_->FolderTree()->setCurrentIndex(main_->FolderModel()->AllNodeIndex());
        WaitListed();
        main_->PreviewAction()->setChecked(true);
        searchAnswer_ = [&](undelix::search::SearchDialog& dlg) {
            dlg.ed_wildmask->setText("*");
            dlg.ApplyAndClose();
            return dlg.result();
        };
        {
            std::lock_guard hold(undelix::VolumeGate());
            main_->StartSearch();
            QVERIFY(main_->Searching());
            QVERIFY(main_->SearchCancelButton()->isVisible());
            QVERIFY(!main_->SearchAction()->isEnabled());
            FileListView* list = main_->SearchList();
            QVERIFY(list->Model()->ItemCount() == 0);
            FileListView* files = main_->FileList();
            main_->SetTabIndex(1);
            QElapsedTimer t;
            t.start();
            files->Report()->setCurrentIndex(files->Model()->index(RowNamed(files->Model(), "top.bin"), 0));
            QApplication::processEvents();
            QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
            QTest::keyClick(main_, Qt::Key_Escape);  // Esc cancels the search
        }
        WaitSearched();
        QTRY_COMPARE(main_->Preview()->currentFileName(),
                     Text(main_->FileList()->Model()->ItemAt(RowNamed(main_->FileList()->Model(), "top.bin"))->strFullPath));
        main_->SetTabIndex(2);
        QVERIFY2(main_->StatusText(0).startsWith("Stopped"), qPrintable(main_->StatusText(0)));
        QVERIFY(!main_->SearchCancelButton()->isVisible());
        QVERIFY(main_->SearchAction()->isEnabled());
    }

    // The pane's width and visibility survive a restart of the window.
    void previewPaneRoundTrip() {
        {
            MainWindow other(config_.get());
            other.show();
            other.PreviewAction()->setChecked(true);
            auto* s2 = other.findChild<QSplitter*>("previewSplitter");
            QVERIFY(s2);
            const int t2 = s2->sizes().at(0) + s2->sizes().at(1);
            s2->setSizes({t2 - 260, 260});
            other.FormDestroy();
            QVERIFY(config_->LastPreviewVisible);
            QCOMPARE(config_->LastPreviewWidth, 260);
            config_->LastPreviewWidth = 300;
        }
        {
            MainWindow again(config_.get());
            again.show();
            QApplication::processEvents();
            QVERIFY(again.PreviewAction()->isChecked());
            QVERIFY(again.previewPane()->isVisible());
            QCOMPARE(again.previewPane()->width(), 300);
            again.PreviewAction()->setChecked(false);
            again.FormDestroy();
            QVERIFY(!config_->LastPreviewVisible);
            QCOMPARE(config_->LastPreviewWidth, 300);
        }
    }

    void togglesRebuildTheTree() {
        main_->DeletedOnlyToggle()->trigger();
        QTRY_VERIFY(main_->FolderModel()->rowCount() == 4);
        WaitListed();
        FolderTreeModel* tree = main_->FolderModel();
        QCOMPARE(main_->FolderTree()->currentIndex(), tree->AllNodeIndex());
        QVERIFY(main_->FileList()->Model()->ItemCount() > 0);
        const QModelIndex root = tree->RootNodeIndex();
        QVERIFY(FindChild(root, "OldTree").isValid());
        QVERIFY(FindChild(root, "Trash").isValid());
        for (int r = 0; r < tree->rowCount(root); ++r) {
            const NodeData* n = tree->node(tree->index(r, 0, root));
            QVERIFY2(n->deleted || n->hasdeletedchildren, qPrintable(n->Caption));
        }
        // The tree keeps its expanded folders and its current node over a toggle.
        main_->FolderTree()->setCurrentIndex(FindChild(root, "Trash"));
        WaitListed();
        main_->HideEmptyToggle()->trigger();
        QTRY_VERIFY(!tree->Fetching() && main_->FolderTree()->currentIndex().data().toString() == "Trash");
        QVERIFY(main_->FolderTree()->isExpanded(tree->RootNodeIndex()));
        QCOMPARE(main_->FolderTree()->currentIndex().parent(), tree->RootNodeIndex());
        WaitListed();
        QCOMPARE(main_->StatusText(1), Text(tree->node(main_->FolderTree()->currentIndex())->entry->strFullPath));
        main_->HideEmptyToggle()->trigger();
        QTRY_VERIFY(!tree->Fetching() && main_->FolderTree()->currentIndex().data().toString() == "Trash");
        main_->DeletedOnlyToggle()->trigger();
        QTRY_VERIFY(main_->FolderModel()->rowCount() == 4);
        WaitListed();
    }

    // A scan of another volume: the tree and "All deleted Files" it shows are read while the
    // wizard shows its finished page, but shown only once the wizard has closed, and they are
    // the new volume's (a listing read early for the old one is never taken over).
    void rescanShowsTheNewVolumeAfterTheWizard() {
        WaitListed();
        const Manifest fat = LoadManifest("fat16.img");  // after ntfs.img
        const QString image = Utf8(fat.ImagePath().string());
        wizard_->setPreselectedPath(image);
        bool started = false, ready = false, shownEarly = false;
        // From the scan's success to the wizard's close the browser stays empty.
        auto shown = [&] { return main_->FolderModel()->rowCount() > 0 || main_->FileList()->Model()->TotalCount() > 0; };
        const auto readyConnection = connect(wizard_, &undelix::ScanWizard::volumeReady, this, [&] { ready = true; });
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            if (!wizard_->isVisible()) return;
            if (ready && shown()) shownEarly = true;
            if (started || wizard_->driveList()->refreshing()) return;
            const undelix::DriveInfo* info = wizard_->driveList()->selectedInfo();
            if (!info || info->path != image || wizard_->currentPage() != 0) return;
            started = true;
            wizard_->StartScan();
        });
        poll->start(5);
        main_->NewScan(true);  // returns when the wizard closes
        delete poll;
        disconnect(readyConnection);
        QVERIFY(started && ready);
        QCOMPARE(wizard_->lastResultCode(), 0);
        QVERIFY(!shownEarly);
        QTRY_VERIFY(main_->FolderModel()->rowCount() == 4);
        WaitListed();
        PItemData root = nullptr, lost = nullptr;
        api_->GetBaseEntries(wizard_->volume(), &root, &lost);
        QCOMPARE(main_->FolderModel()->RootNodeIndex().data().toString(), Text(root->strFullPath));
        QCOMPARE(main_->FolderTree()->currentIndex(), main_->FolderModel()->AllNodeIndex());
        // The library's own listing of every deleted file of the new volume, row for row.
        std::multiset<std::string> want, got;
        g_names = &want;
        _EnumOptions o = FolderOptions(-2, -2, false, true);
        _EnumResult r{};
        r.cbSize = sizeof r;
        {
            std::lock_guard lock(undelix::VolumeGate());
            api_->EnumSubItems(&r, wizard_->volume(), &o, CollectName, nullptr);
        }
        g_names = nullptr;
        for (PItemData i : main_->FileList()->Model()->Items()) got.insert(Text(i->strFileName).toStdString());
        QVERIFY(!want.empty());
        QVERIFY(got == want);
        QCOMPARE(main_->StatusText(0), QStringLiteral("%1 Objects, %1 deleted").arg(want.size()));
    }

    // Cancel stops a running scan at its next report; the browser stays empty and disabled.
    void cancelScan() {
        // A 1 GiB FAT16 volume whose deep scan reads every sector: long enough to cancel.
        QTemporaryDir dir;
        const QString big = dir.filePath("big16.img");
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray boot(512, '\0');
            auto put16 = [&](int at, int v) { boot[at] = char(v & 0xff); boot[at + 1] = char((v >> 8) & 0xff); };
            auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) boot[at + i] = char((v >> (8 * i)) & 0xff); };
            boot.replace(0, 11, QByteArray("\xEB\x3C\x90MSDOS5.0", 11));
            put16(11, 512);        // bytes per sector
            boot[13] = 32;         // sectors per cluster
            put16(14, 4);          // reserved sectors
            boot[16] = 2;          // FATs
            put16(17, 512);        // root entries
            boot[21] = char(0xF8); // media
            put16(22, 256);        // sectors per FAT
            put16(24, 63);
            put16(26, 255);
            put32(32, 2097152);    // sectors
            boot[36] = char(0x80);
            boot[38] = 0x29;
            put32(39, 0x12345678);
            boot.replace(43, 19, QByteArray("BIGSCAN    FAT16   ", 19));
            boot[510] = 0x55;
            boot[511] = char(0xAA);
            f.write(boot);
            const QByteArray fatStart("\xF8\xFF\xFF\xFF", 4);
            for (int fat : {4, 4 + 256}) {
                f.seek(qint64(fat) * 512);
                f.write(fatStart);
            }
            QVERIFY(f.resize(qint64(2097152) * 512));
        }
        QSignalSpy finished(wizard_, &undelix::ScanWizard::scanFinished);
        bool cancelled = false;
        wizard_->setPreselectedPath(big);
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            if (!wizard_->isVisible()) return;
            if (!wizard_->scanning()) {
                const undelix::DriveInfo* info = wizard_->driveList()->selectedInfo();
                if (wizard_->driveList()->refreshing() || !info || info->path != big || wizard_->currentPage() != 0) return;
                wizard_->deepScanBox()->setChecked(true);
                wizard_->StartScan();
                return;
            }
            if (!cancelled && wizard_->progressBar()->value() > 0) {
                cancelled = true;
                wizard_->cancelButton()->click();
                poll->deleteLater();
            }
        });
        poll->start(10);
        main_->NewScan(true);  // returns when the wizard closes
        QVERIFY(cancelled);
        QTRY_COMPARE(finished.count(), 1);
        // 10 is "stopped"; the FAT reader answers a stopped deep scan with 0, which the wizard
        // takes as cancelled all the same: the half-read volume is closed again.
        const int code = finished.at(0).at(0).toInt();
        QVERIFY2(code == 10 || code == 0, qPrintable(QString::number(code)));
        QCOMPARE(wizard_->volume(), UndelfsHandle(0));
        QVERIFY(!main_->BrowserEnabled());
        QCOMPARE(main_->FolderModel()->rowCount(), 0);
        QCOMPARE(main_->FileList()->Model()->rowCount(), 0);
        QVERIFY(main_->ScanAction()->isEnabled());
    }
};

QTEST_MAIN(AppE2eTest)
#include "app_e2e_test.moc"
