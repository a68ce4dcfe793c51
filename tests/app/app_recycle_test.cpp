// The Recycle Bin node of the program on the recycle fixtures through the real library: its
// folder nodes, the items it lists, the mapping the preview reads through, and recovery of
// items and of a recycled folder under their original names, byte-exact.
#include <filesystem>
#include <fstream>

#include <QHeaderView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "settings.h"
#include "file_list_model.h"
#include "fixtures.h"
#include "recover_status_window.h"
#include "main_window.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "recycle_bin_view.h"
#include "volume_calls.h"
#include "volume_worker.h"

using namespace undelix::app;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Reads the manifest lying beside the fixture under the image's stem, e.g. recycle-ntfs.img gives
// recycle-ntfs.json, and returns its "recycle" array; `at` throws when the key is absent.
json RecycleList(const std::string& image) {
    std::ifstream in(undelix::test::FixtureDir() / (fs::path(image).stem().string() + ".json"));
    return json::parse(in).at("recycle");
}

// Trailing backslashes are chopped first, so "C:\Users\anna\Projects\" gives "Projects"; a text
// without a backslash comes back whole, because `lastIndexOf` returns -1 and `mid(0)` keeps
// everything.
QString LastElement(QString p) {
    while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
}

}  // namespace

// One window, wizard and status window are built once in initTestCase and shared by every test, so
// each test starts from whatever volume and settings the previous one left.
class AppRecycleTest : public QObject {
    Q_OBJECT

    const undelix::cli::UndelfsApi* api_ = nullptr;
    // Holds the ini file, so the run writes its settings into a temporary directory.
    QTemporaryDir settingsDir_;
    std::unique_ptr<QSettings> store_;
    // Built on `store_` and declared after it, so it is destroyed before the store it reads.
    std::unique_ptr<Settings> config_;
    MainWindow* main_ = nullptr;
    undelix::ScanWizard* wizard_ = nullptr;
    RecoverStatusWindow* status_ = nullptr;
    // What the chooseFolder prompt returns; each recovery test sets it to its own temporary
    // directory before recovering.
    QString destination_;
    // The text of the most recent message prompt, which the tests read to check recovery reports.
    QString lastMessage_;

    // The wizard driven as the screenshots do, then the tree of the new volume.
    void Scan(const std::string& image) {
        // The wizard is preselected with the image path and shown, then waits until its drive list
        // has finished refreshing and lists that path, for up to 20 seconds.
        const QString path = QString::fromStdString(FixtureImage(image).string());
        wizard_->setPreselectedPath(path);
        wizard_->show();
        QTRY_VERIFY_WITH_TIMEOUT(!wizard_->driveList()->refreshing() && wizard_->driveList()->findSource(path), 20000);
        // The spy is attached before StartScan so a quickly emitted scanFinished is not lost.
        QSignalSpy finished(wizard_, &undelix::ScanWizard::scanFinished);
        wizard_->StartScan();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QTRY_VERIFY(!wizard_->scanning());
        QCOMPARE(wizard_->lastResultCode(), 0);
        wizard_->hide();
        // The main window builds its tree from the finished scan; the wait lasts until the folder
        // model has four top-level rows and the volume worker is idle.
        main_->NewScan(false);
        QTRY_VERIFY_WITH_TIMEOUT(main_->FolderModel()->rowCount() == 4 && !VolumeWorker::Instance().Busy(), 30000);
        // Delivers any queued updates before the test reads the tree.
        QApplication::processEvents();
    }

    // Making a tree node current starts its listing; the wait lasts until `Listing()` is false, so
    // the file list holds that node's items.
    void SelectNode(const QModelIndex& index) {
        main_->FolderTree()->setCurrentIndex(index);
        QTRY_VERIFY(!main_->Listing());
    }

    void Recovered() {
        // Both the window and the worker must be done before the written files are hashed.
        QTRY_VERIFY_WITH_TIMEOUT(!main_->Recovering() && !VolumeWorker::Instance().Busy(), 30000);
        QApplication::processEvents();
    }

private slots:
    void initTestCase() {
        std::string error;
        // The real library is loaded from the build-time path; on failure its error text becomes
        // the failure message.
        api_ = undelix::cli::LoadUndelfs(&error, REAL_UNDELFS_PATH);
        QVERIFY2(api_, error.c_str());
        SetApi(api_);
        QVERIFY(settingsDir_.isValid());
        store_ = std::make_unique<QSettings>(settingsDir_.filePath("undelix.ini"), QSettings::IniFormat);
        config_ = std::make_unique<Settings>(store_.get());
        config_->LastPreviewVisible = false;
        undelix::SetGlobalConfig(config_.get());
        main_ = new MainWindow(config_.get());
        wizard_ = new undelix::ScanWizard(api_, config_.get(), main_);
        status_ = new RecoverStatusWindow(main_);
        wizard_->setInteractive(false);
        main_->SetScanWizard(wizard_);
        main_->SetRecoverStatus(status_);
        // Every dialog is replaced. The folder chooser answers `destination_`, confirmations say
        // no, option dialogs are rejected, and messages are recorded in `lastMessage_` instead of
        // shown.
        Prompts p;
        p.chooseFolder = [this](QWidget*, const QString&, const QString&) { return destination_; };
        p.confirm = [](QWidget*, const QString&) { return false; };
        p.askOptions = [](QWidget*, const QString&, bool&) { return int(QDialog::Rejected); };
        p.message = [this](QWidget*, const QString&, const QString& text, bool) { lastMessage_ = text; };
        main_->SetPrompts(p);
        main_->show();
    }

    void cleanupTestCase() {
        // FormDestroy runs before the window is deleted; the global config pointer is cleared
        // afterwards because `config_` dies with the test object.
        if (main_) main_->FormDestroy();
        delete main_;
        undelix::SetGlobalConfig(nullptr);
    }

    // Each fixture: the bin node's folders and its list are the manifest's items.
    void binNodeShowsTheItems_data() {
        QTest::addColumn<QString>("image");
        QTest::newRow("ntfs") << "recycle-ntfs.img";
        QTest::newRow("info2") << "recycle-info2.img";
        QTest::newRow("trash") << "recycle-trash.img";
    }
    void binNodeShowsTheItems() {
        QFETCH(QString, image);
        Scan(image.toStdString());
        const json want = RecycleList(image.toStdString());
        FolderTreeModel* tree = main_->FolderModel();
        const QModelIndex bin = tree->BinNodeIndex();
        QStringList folders, files;
        // Entries with "dir" become expected folder nodes. Other entries are expected in the list
        // only when "present" or "deleted" is true, so an entry that is neither must not appear.
        for (const json& w : want) {
            const QString name = LastElement(QString::fromStdString(w["original"].get<std::string>()));
            if (w["dir"].get<bool>()) folders << name;
            else if (w["present"].get<bool>() || w["deleted"].get<bool>()) files << name;
        }
        QStringList nodes;
        // Folder nodes are compared in manifest order, and each must be typed RecycleBin.
        for (int r = 0; r < tree->rowCount(bin); ++r) {
            const QModelIndex child = tree->index(r, 0, bin);
            nodes << child.data().toString();
            QCOMPARE(tree->node(child)->nodeType, NodeType::RecycleBin);
        }
        QCOMPARE(nodes, folders);
        // The bin node reports children only when the manifest has a folder.
        QCOMPARE(tree->hasChildren(bin), !folders.isEmpty());

        SelectNode(bin);
        FileListModel* m = main_->FileList()->Model();
        QStringList listed;
        for (PItemData i : m->Items()) {
            listed << Text(i->strFileName);
            QVERIFY(RecycleBinView::IsRecycleItem(i));
        }
        // Both lists are sorted because the view's order follows its sort column, not the
        // manifest.
        listed.sort();
        files.sort();
        QCOMPARE(listed, files);
        // The count text uses the singular for exactly one item: 1 gives "1 item", 3 gives "3
        // items".
        QCOMPARE(main_->StatusText(0), files.size() == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(files.size()));
        QCOMPARE(main_->StatusText(1), QStringLiteral("Recycle Bin"));
        // Group headers are hidden in the bin; "Modified" (the deletion time) sorts it.
        QCOMPARE(m->DeletedHeaderRow(), -1);
        QCOMPARE(m->NotDeletedHeaderRow(), -1);
        QCOMPARE(main_->FileList()->Report()->header()->sortIndicatorSection(), int(ModifiedColumn));
        QCOMPARE(m->headerData(ModifiedColumn, Qt::Horizontal).toString(), QStringLiteral("Deleted on"));
    }

    // The NTFS bin: the preview's record of an item, its recovery, and a folder node's.
    void recoveryByteExactUnderOriginalNames() {
        Scan("recycle-ntfs.img");
        const json want = RecycleList("recycle-ntfs.img");
        FolderTreeModel* tree = main_->FolderModel();
        SelectNode(tree->BinNodeIndex());
        FileListModel* m = main_->FileList()->Model();
        std::vector<int> rows;
        std::map<QString, std::string> expect;
        for (int r = 0; r < m->rowCount(); ++r) {
            PItemData i = m->ItemAt(r);
            // Rows without an item are skipped; every other row must carry a recycle entry.
            if (!i) continue;
            const auto* e = undelix::recycle::RecycleEntry::FromItem(i);
            QVERIFY(e);
            // The preview reads the data's own record, or nothing when it is gone.
            PItemData data = RecycleBinView::PreviewRecord(i);
            // The preview record is the entry's own data record, or null when the entry has no
            // data.
            QCOMPARE(data, e->HasData() ? e->DataEntry() : nullptr);
            if (data) {
                char head[4] = {};
                // Reading four bytes through the volume shows the record is readable, not just
                // present.
                QCOMPARE(api_->ReadEntryData(wizard_->volume(), data, 0, head, 4), int64_t(4));
            }
            // Each item goes below the folders of its original path.
            const QString original = QString::fromStdU16String(e->Origfilename());
            // The expected file path is the original folders plus the listed name, e.g.
            // "C:\Users\anna\x.txt" listed as x.txt gives "Users/anna/x.txt"; only manifest
            // entries with a sha256 are expected.
            const QStringList folders = RecycleBinView::OriginalFolders(original);
            for (const json& w : want)
                if (QString::fromStdString(w["original"].get<std::string>()) == original && w.contains("sha256"))
                    expect[(folders + QStringList{Text(i->strFileName)}).join('/')] = w["sha256"].get<std::string>();
            // Every item row is selected, including ones with no expected hash, so the gone item
            // is attempted too.
            rows.push_back(r);
        }
        QVERIFY(expect.size() >= 3);
        QTemporaryDir out;
        destination_ = out.path();
        main_->FileList()->SelectRows(rows);
        main_->RecoverSelectedItems(main_->FileList());
        Recovered();
        for (const auto& [name, sha] : expect) {
            const QString file = out.filePath(name);
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
            QCOMPARE(Sha256File(fs::path(file.toStdString())), sha);
        }
        // The emptied item whose data is gone is reported, not written.
        QVERIFY2(lastMessage_.contains(QStringLiteral("$REMPTY2.txt")), qPrintable(lastMessage_));
        QVERIFY(!QFileInfo::exists(out.filePath("lost.txt")));
        // OriginalFolders drops the drive and file name and accepts either separator.
        QCOMPARE(RecycleBinView::OriginalFolders(QStringLiteral("C:\\Users\\anna\\x.txt")), (QStringList{"Users", "anna"}));
        QCOMPARE(RecycleBinView::OriginalFolders(QStringLiteral("docs/notes.txt")), (QStringList{"docs"}));

        // The recycled folder node: recovered under its original name with its contents.
        QModelIndex folder;
        for (int r = 0; r < tree->rowCount(tree->BinNodeIndex()); ++r)
            if (tree->index(r, 0, tree->BinNodeIndex()).data().toString() == QStringLiteral("Projects"))
                folder = tree->index(r, 0, tree->BinNodeIndex());
        QVERIFY(folder.isValid());
        SelectNode(folder);
        // Only plan.txt is a listed item; the subfolder appears as a tree node instead.
        QCOMPARE(main_->FileList()->Model()->ItemCount(), 1);  // plan.txt; "sub" is a node
        // The tree gets focus before PrepareTreeMenu so the folder action is judged for the tree's
        // current node.
        main_->FolderTree()->setFocus();
        main_->PrepareTreeMenu();
        QVERIFY(main_->FolderRecoverAction()->isEnabled());
        QTemporaryDir out2;
        destination_ = out2.path();
        main_->RecoverFolder();
        Recovered();
        // This assumes the manifest's third entry is the Projects folder, which the next line
        // checks; its first child is plan.txt and its second holds data.bin.
        const json& projects = want[2];
        QCOMPARE(QString::fromStdString(projects["original"].get<std::string>()), QStringLiteral("C:\\Users\\anna\\Projects"));
        QCOMPARE(Sha256File(fs::path(out2.filePath("Projects/plan.txt").toStdString())),
                 projects["children"][0]["sha256"].get<std::string>());
        QCOMPARE(Sha256File(fs::path(out2.filePath("Projects/sub/data.bin").toStdString())),
                 projects["children"][1]["children"][0]["sha256"].get<std::string>());
    }

    // A list holding a bin item and a volume record (a search may): both are written, one report.
    void mixedSelectionRecoversBoth() {
        Scan("recycle-ntfs.img");
        FolderTreeModel* tree = main_->FolderModel();
        SelectNode(tree->BinNodeIndex());
        PItemData report = nullptr;
        for (PItemData i : main_->FileList()->Model()->Items())
            if (Text(i->strFileName) == QStringLiteral("report.txt")) report = i;
        QVERIFY(report);
        PItemData data = RecycleBinView::PreviewRecord(report);  // $RA1B2C3.txt of the volume
        QVERIFY(data && !RecycleBinView::IsRecycleItem(data));
        FileListView* list = main_->SearchList();
        list->Model()->SetItems({report, data});
        // Selecting rows 0 to 3 must yield exactly the two items put in the list.
        list->SelectRows({0, 1, 2, 3});
        QCOMPARE(list->SelectedItems().size(), size_t(2));
        QTemporaryDir out;
        destination_ = out.path();
        // The setting is turned off so both files land directly in the destination, then restored,
        // because later tests share `config_`.
        config_->RecoverKeepFolders = false;  // both into the destination itself
        main_->RecoverSelectedItems(list);
        Recovered();
        QTRY_VERIFY(!main_->Recovering());
        config_->RecoverKeepFolders = true;
        const std::string a = Sha256File(fs::path(out.filePath("report.txt").toStdString()));
        const std::string b = Sha256File(fs::path(out.filePath("$RA1B2C3.txt").toStdString()));
        // Equal hashes show the bin item and the volume record it points to were written from the
        // same data.
        QCOMPARE(a, b);
        QVERIFY2(lastMessage_.startsWith(QStringLiteral("2 files recovered")), qPrintable(lastMessage_));
        // Clearing the search list keeps these records out of later tests.
        list->Model()->Clear();
    }

    // A new scan drops the old bin before its volume closes; the next one lists its own.
    void rescanReplacesTheBin() {
        Scan("recycle-trash.img");
        FolderTreeModel* tree = main_->FolderModel();
        QCOMPARE(tree->rowCount(tree->BinNodeIndex()), 1);
        QCOMPARE(tree->index(0, 0, tree->BinNodeIndex()).data().toString(), QStringLiteral("Photos"));
        // The second scan must replace the first scan's folder node with its own rather than add
        // to it.
        Scan("recycle-info2.img");
        QCOMPARE(tree->rowCount(tree->BinNodeIndex()), 1);
        QCOMPARE(tree->index(0, 0, tree->BinNodeIndex()).data().toString(), QStringLiteral("Archive"));
    }
};

QTEST_MAIN(AppRecycleTest)
#include "app_recycle_test.moc"
