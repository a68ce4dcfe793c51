// The browser's building blocks without a volume: cell texts, stars, sort rules, groups,
// colours, the same-device decision and the instance guard.
#include <sys/stat.h>

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include "file_list_model.h"
#include "icon_view_delegate.h"
#include "main_window.h"
#include "path_bar.h"
#include "preview_source.h"
#include "recycle_bin_view.h"
#include "thumbnail_cache.h"
#include "translations.h"
#include "recover_status_window.h"
#include "startup.h"
#include "recovery.h"
#include "volume_calls.h"

using namespace undelix::app;

namespace {

// Records as a volume hands them out; the texts live in the test.
struct Records {
    std::vector<std::u16string> names;
    std::vector<_ItemData> items;
    Records(std::initializer_list<std::tuple<const char16_t*, int64_t, bool, int, uint32_t, int64_t>> rows) {
        names.reserve(rows.size());
        items.reserve(rows.size());
        for (const auto& [name, size, deleted, quality, flags, mtime] : rows) {
            names.emplace_back(name);
            _ItemData d{};
            d.lEntryID = static_cast<int64_t>(items.size()) + 100;
            d.strFileName = names.back().c_str();
            d.lStreamDataSize = size;
            d.bisDeleted = deleted;
            d.wQuality = quality;
            d.dwFileFlags = flags;
            d.lModifiedTime = mtime;
            d.iIconIndex = -1;
            items.push_back(d);
        }
    }
    std::vector<PItemData> Pointers() {
        std::vector<PItemData> p;
        for (auto& i : items) p.push_back(&i);
        return p;
    }
};

QStringList Column(const FileListModel& m, int column) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data().toString();
    return out;
}

}  // namespace

class AppUnitsTest : public QObject {
    Q_OBJECT
private slots:
    void starsAndStatus_data() {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("stars");
        QTest::addColumn<QString>("status");
        QTest::newRow("deleted 100") << true << 100 << 5 << "100%";
        QTest::newRow("deleted 99") << true << 99 << 4 << "~99%";
        QTest::newRow("deleted 98") << true << 98 << 3 << "~98%";
        QTest::newRow("deleted 75") << true << 75 << 3 << "~75%";
        QTest::newRow("deleted 74") << true << 74 << 2 << "~74%";
        QTest::newRow("deleted 50") << true << 50 << 2 << "~50%";
        QTest::newRow("deleted 49") << true << 49 << 1 << "~49%";
        QTest::newRow("deleted 1") << true << 1 << 1 << "~1%";
        QTest::newRow("deleted 0") << true << 0 << 0 << "~0%";
        QTest::newRow("live, any quality") << false << 0 << -1 << "";
    }
    void starsAndStatus() {
        QFETCH(bool, deleted);
        QFETCH(int, quality);
        QFETCH(int, stars);
        QFETCH(QString, status);
        QCOMPARE(StarCount(deleted, quality), stars);
        QCOMPARE(StatusText(deleted, quality), status);
    }

    void cellsGroupsAndColours() {
        Records r{{u"live.txt", 10, false, 0, 0, 0},
                  {u"gone.bin", 2048, true, 99, 0, 0},
                  {u"packed.dat", 5, true, 50, 0x800, 0},
                  {u"secret.doc", 7, true, 0, 0x4000 | 0x800, 0}};
        std::u16string stream = u"meta";
        r.items[1].strDataStreamName = stream.c_str();
        std::u16string hostile = u"C:\\<img src=x>.bin";  // a name from the volume is never markup
        r.items[1].strFullPath = hostile.c_str();
        FileListModel m;
        m.SetItems(r.Pointers());
        // "Deleted" first, then its three items, then "Not deleted" and the live file.
        QCOMPARE(m.rowCount(), 6);
        QCOMPARE(m.DeletedHeaderRow(), 0);
        QCOMPARE(m.NotDeletedHeaderRow(), 4);
        QCOMPARE(m.index(0, NameColumn).data().toString(), QStringLiteral("Deleted"));
        QCOMPARE(m.index(4, NameColumn).data().toString(), QStringLiteral("Not deleted"));
        QVERIFY(!(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable));
        QCOMPARE(m.ItemAt(5), &r.items[0]);
        QCOMPARE(m.index(1, NameColumn).data().toString(), QStringLiteral("gone.bin:meta"));
        QCOMPARE(m.index(1, NameColumn).data(Qt::ToolTipRole).toString(), QStringLiteral("C:\\&lt;img src=x&gt;.bin"));
        QCOMPARE(m.index(1, DeletedColumn).data().toString(), QStringLiteral("Yes"));
        QCOMPARE(m.index(5, DeletedColumn).data().toString(), QStringLiteral("No"));
        QCOMPARE(m.index(1, StatusColumn).data().toString(), QStringLiteral("~99%"));
        QCOMPARE(m.index(1, QualityColumn).data(FileListModel::QualityRole).toInt(), 4);
        QCOMPARE(m.index(1, ModifiedColumn).data().toString(), QStringLiteral("Unknown"));
        // A live file has nothing to rate: no number, no stars.
        QCOMPARE(m.index(5, StatusColumn).data().toString(), QString());
        QVERIFY(!m.index(5, QualityColumn).data(FileListModel::QualityRole).isValid());
        // Nor has a deleted folder: its own number says nothing about the files in it.
        Records folder{{u"OldTree", 0, true, 0, 0, 0}};
        folder.items[0].bisDirectory = 1;
        FileListModel folders;
        folders.SetGroupsVisible(false);
        folders.SetItems(folder.Pointers());
        QCOMPARE(folders.index(0, StatusColumn).data().toString(), QString());
        QVERIFY(!folders.index(0, QualityColumn).data(FileListModel::QualityRole).isValid());
        QVERIFY(!folders.index(0, StatusColumn).data(Qt::ToolTipRole).toString().isEmpty());
        // Colours: encrypted green before compressed blue before deleted red.
        auto colour = [&](int row) { return m.index(row, NameColumn).data(Qt::ForegroundRole).value<QBrush>().color(); };
        QCOMPARE(colour(1), QColor(200, 0, 0));
        QCOMPARE(colour(2), QColor(0, 0, 255));
        QCOMPARE(colour(3), QColor(0, 128, 0));
        QVERIFY(!m.index(5, NameColumn).data(Qt::ForegroundRole).isValid());

        m.SetGroupsVisible(false);
        QCOMPARE(m.rowCount(), 4);
        QCOMPARE(m.DeletedHeaderRow(), -1);
        QCOMPARE(m.NotDeletedHeaderRow(), -1);

        // Only live files: one header.
        Records live{{u"a", 1, false, 0, 0, 0}};
        FileListModel only;
        only.SetItems(live.Pointers());
        QCOMPARE(only.rowCount(), 2);
        QCOMPARE(only.DeletedHeaderRow(), -1);
        QCOMPARE(only.NotDeletedHeaderRow(), 0);
        QCOMPARE(only.ItemAt(1), &live.items[0]);
    }

    void sortRules() {
        Records r{{u"b", 10, true, 60, 0, 300},
                  {u"B", 3000, true, 60, 0, 100},
                  {u"a", 20, true, 90, 0, 200},
                  {u"C", 5, false, 0, 0, 400}};
        FileListModel m;
        m.SetGroupsVisible(false);
        m.SetItems(r.Pointers());
        // Ascending size: the largest first.
        m.sort(SizeColumn, Qt::AscendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"B", "a", "b", "C"}));
        m.sort(SizeColumn, Qt::DescendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"C", "b", "a", "B"}));
        // Names: case-sensitive ordinal, "B" and "C" before "a".
        m.sort(NameColumn, Qt::AscendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"B", "C", "a", "b"}));
        // Newest first.
        m.sort(ModifiedColumn, Qt::AscendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"C", "b", "a", "B"}));
        // Deleted first; equal ones keep their order.
        m.sort(DeletedColumn, Qt::DescendingOrder);
        QCOMPARE(Column(m, NameColumn).first(), QStringLiteral("C"));
        // Best quality first; equal qualities compare equal (stable: "b" stays before "B").
        m.sort(NameColumn, Qt::DescendingOrder);
        m.sort(QualityColumn, Qt::AscendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"a", "b", "B", "C"}));

        // With groups, each group is sorted on its own.
        m.SetGroupsVisible(true);
        m.sort(SizeColumn, Qt::AscendingOrder);
        QCOMPARE(Column(m, NameColumn), (QStringList{"Deleted", "B", "a", "b", "Not deleted", "C"}));
    }

    // Folders come before the files of their group in every order; in the columns a folder
    // has no value of its own (size, quality) they stay by name.
    void foldersBeforeFiles() {
        Records r{{u"b.txt", 10, true, 60, 0, 300},
                  {u"Zeta", 4096, true, 0, 0, 100},
                  {u"a.txt", 3000, true, 90, 0, 200},
                  {u"Alpha", 8192, true, 0, 0, 400},
                  {u"live", 0, false, 0, 0, 50},
                  {u"c.txt", 5, false, 0, 0, 500}};
        for (int i : {1, 3, 4}) r.items[i].bisDirectory = 1;
        FileListModel m;
        m.SetItems(r.Pointers());
        const struct {
            int column;
            Qt::SortOrder order;
            QStringList rows;
        } cases[] = {
            {NameColumn, Qt::AscendingOrder, {"Deleted", "Alpha", "Zeta", "a.txt", "b.txt", "Not deleted", "live", "c.txt"}},
            {NameColumn, Qt::DescendingOrder, {"Deleted", "Zeta", "Alpha", "b.txt", "a.txt", "Not deleted", "live", "c.txt"}},
            {SizeColumn, Qt::AscendingOrder, {"Deleted", "Alpha", "Zeta", "a.txt", "b.txt", "Not deleted", "live", "c.txt"}},
            {SizeColumn, Qt::DescendingOrder, {"Deleted", "Alpha", "Zeta", "b.txt", "a.txt", "Not deleted", "live", "c.txt"}},
            {ModifiedColumn, Qt::AscendingOrder, {"Deleted", "Alpha", "Zeta", "b.txt", "a.txt", "Not deleted", "live", "c.txt"}},
            {QualityColumn, Qt::AscendingOrder, {"Deleted", "Alpha", "Zeta", "a.txt", "b.txt", "Not deleted", "live", "c.txt"}},
        };
        for (const auto& c : cases) {
            m.sort(c.column, c.order);
            QCOMPARE(Column(m, NameColumn), c.rows);
        }
        // A folder shows no size of its own: what it holds is not its record's number.
        m.sort(NameColumn, Qt::AscendingOrder);
        QCOMPARE(m.index(1, SizeColumn).data().toString(), QString());
        QVERIFY(!m.index(3, SizeColumn).data().toString().isEmpty());
        m.SetGroupsVisible(false);
        QCOMPARE(Column(m, NameColumn), (QStringList{"Alpha", "Zeta", "live", "a.txt", "b.txt", "c.txt"}));
    }

    // The Icons view's names: whole when they fit three lines, else the middle gives way and
    // the extension stays.
    void iconNamesWrapWhole() {
        QFont font;
        const QString shortName = QStringLiteral("holiday.jpg");
        QCOMPARE(IconViewDelegate::NameLines(shortName, font, 116), QStringList{shortName});
        const QString longName = QStringLiteral("Quarterly report of the regional office 2025 final.docx");
        const QStringList lines = IconViewDelegate::NameLines(longName, font, 116);
        QVERIFY(lines.size() > 1 && lines.size() <= IconViewDelegate::kNameLines);
        QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), QString(longName).remove(QLatin1Char(' ')));
        const QString huge = QString(200, QLatin1Char('x')) + QStringLiteral(".jpeg");
        const QStringList cut = IconViewDelegate::NameLines(huge, font, 116);
        QCOMPARE(cut.size(), IconViewDelegate::kNameLines);
        QVERIFY2(cut.last().endsWith(QLatin1String(".jpeg")), qPrintable(cut.last()));
        QVERIFY(cut.last().contains(QChar(0x2026)));
        const QFontMetrics fm(font);
        for (const QString& l : cut) QVERIFY(fm.horizontalAdvance(l) <= 116);
    }

    // A path longer than its bar keeps the listed folder and the nearest parts; the ones above
    // wait in the "..." menu, which still goes there.
    void pathBarGivesWayFromTheLeft() {
        PathBar bar;
        bar.resize(260, 30);
        bar.show();
        const QStringList parts{"C:\\", "A folder with a long name", "Another long folder name", "Photos", "Party"};
        bar.SetParts(parts, {});
        QTRY_VERIFY(bar.MoreButton()->isVisible());
        QVERIFY(bar.Part(4)->isVisible());
        QVERIFY(!bar.Part(0)->isVisible());
        QVERIFY(bar.UpButton()->isEnabled());
        QSignalSpy clicked(&bar, &PathBar::PartClicked);
        const QList<QAction*> hidden = bar.MoreButton()->menu()->actions();
        QVERIFY(!hidden.isEmpty());
        QCOMPARE(hidden.first()->text(), parts.first());
        hidden.first()->trigger();
        bar.Part(4)->click();
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(clicked.at(0).at(0).toInt(), 0);
        QCOMPARE(clicked.at(1).at(0).toInt(), 4);
        // Wide enough: every part shows, nothing waits.
        bar.resize(1200, 30);
        QTRY_VERIFY(!bar.MoreButton()->isVisible());
        for (int i = 0; i < parts.size(); ++i) QVERIFY(bar.Part(i)->isVisible());
        bar.SetParts({"All deleted Files"}, {});
        QVERIFY(!bar.UpButton()->isEnabled());
    }

    // Type icons: the program's own pictures stand in where no theme has one, so no icon is
    // ever blank (offscreen has no theme).
    void typeIconsNeverBlank() {
        for (const char* name : {"a.jpg", "b.txt", "c.mp3", "d.zip", "e.pdf", "f.xlsx", "g.unknownext", "noext"}) {
            const TypeInfo& t = TypeCache::Instance().At(TypeCache::Instance().IndexFor(QLatin1String(name), false));
            QVERIFY2(!t.icon.isNull(), name);
            const QImage picture = t.icon.pixmap(32, 32).toImage();
            int drawn = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) drawn += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
            QVERIFY2(drawn > 100, name);
        }
        QVERIFY(!TypeCache::Instance().At(TypeCache::Instance().IndexFor(QStringLiteral("x"), true)).icon.isNull());
        QVERIFY(!FallbackTypeIcon(QStringLiteral("image-x-generic")).pixmap(32, 32).isNull());
    }

    // Thumbnails are read through a preview source on their own thread, at most 64 pixels
    // square with the picture's proportions; a damaged picture is remembered as failed and
    // asked for no more; what is no picture is never read.
    void thumbnailsOffTheGuiThread() {
        QImage wide(400, 200, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        QByteArray png;
        {
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            QVERIFY(wide.save(&out, "PNG"));
        }
        Records r{{u"wide.png", png.size(), true, 100, 0, 0},
                  {u"broken.jpg", 5000, true, 20, 0, 0},
                  {u"notes.txt", 100, true, 100, 0, 0}};
        ThumbnailCache cache;
        QStringList read;
        cache.SetSourceFactory([&](PItemData item) -> undelix::preview::PreviewSourcePtr {
            const QString name = Text(item->strFileName);
            read << name;
            QByteArray bytes = name == QLatin1String("wide.png") ? png : QByteArray(5000, 'x');
            return std::make_shared<undelix::preview::MemoryPreviewSource>(bytes, name);
        });
        QVERIFY(!ThumbnailCache::IsPicture(&r.items[2]));
        QVERIFY(cache.Get(&r.items[2]).isNull());
        QSignalSpy ready(&cache, &ThumbnailCache::Ready);
        QVERIFY(cache.Get(&r.items[0]).isNull());  // asked for, not waited for
        QVERIFY(cache.Get(&r.items[1]).isNull());
        QTRY_VERIFY(cache.Idle());
        QCOMPARE(ready.count(), 1);
        const QPixmap thumb = cache.Get(&r.items[0]);
        QCOMPARE(thumb.size(), QSize(64, 32));
        QCOMPARE(thumb.toImage().pixelColor(32, 16), QColor(Qt::blue));
        QVERIFY(cache.Failed(&r.items[1]));
        QVERIFY(cache.Get(&r.items[1]).isNull());
        QTRY_VERIFY(cache.Idle());
        QCOMPARE(read, (QStringList{"wide.png", "broken.jpg"}));  // each once
        // A new volume: nothing kept.
        cache.Clear();
        QVERIFY(!cache.Failed(&r.items[1]));
        QVERIFY(ThumbnailCache::MakeThumbnail(QByteArray("not a picture")).isNull());
        QVERIFY(cache.Get(&r.items[0]).isNull());
        QTRY_VERIFY(cache.Idle());
        QVERIFY(!cache.Get(&r.items[0]).isNull());
    }

    // The filter keeps the rows whose name holds the text in any case, under the right group
    // headers and in the order chosen, counts only them, and brings every row back when empty.
    void filterKeepsGroupsAndOrder() {
        Records r{{u"Report.DOC", 10, true, 60, 0, 300},
                  {u"notes.txt", 3000, true, 60, 0, 100},
                  {u"old-report.doc", 20, false, 0, 0, 200},
                  {u"Photo.jpg", 5, false, 0, 0, 400},
                  {u"", 7, true, 0, 0, 500}};  // a record without a name matches no text
        FileListModel m;
        m.SetItems(r.Pointers());
        m.sort(SizeColumn, Qt::AscendingOrder);
        const struct {
            const char* filter;
            QStringList rows;
            int deleted;
        } cases[] = {
            {"REPORT", {"Deleted", "Report.DOC", "Not deleted", "old-report.doc"}, 1},
            {".Doc", {"Deleted", "Report.DOC", "Not deleted", "old-report.doc"}, 1},
            {"o", {"Deleted", "notes.txt", "Report.DOC", "Not deleted", "old-report.doc", "Photo.jpg"}, 2},
            {"photo", {"Not deleted", "Photo.jpg"}, 0},
            {"zzz", {}, 0},
        };
        for (const auto& c : cases) {
            m.SetFilter(QString::fromLatin1(c.filter));
            QCOMPARE(Column(m, NameColumn), c.rows);
            QCOMPARE(m.DeletedCount(), c.deleted);
            QCOMPARE(m.TotalCount(), 5);
        }
        // New rows are filtered as they arrive; an empty filter shows them all again.
        m.SetFilter(QStringLiteral("txt"));
        m.SetItems(r.Pointers());
        QCOMPARE(Column(m, NameColumn), (QStringList{"Deleted", "notes.txt"}));
        m.SetFilter(QString());
        QCOMPARE(m.ItemCount(), 5);
        QCOMPARE(m.DeletedCount(), 3);
    }

    // Rows filtered, grouped and sorted by a model on another thread and adopted by the shown
    // one come out exactly as SetItems puts them, for every column sorted there; when the shown
    // list's settings changed meanwhile, it arranges the rows itself.
    void adoptedRowsMatchSetItems() {
        Records r{{u"b.txt", 30, true, 60, 0, 300},  {u"a.txt", 30, false, 0, 0, 100},
                  {u"C.doc", 10, true, 99, 0, 200},  {u"b.txt", 20, true, 100, 0, 100},
                  {u"d.jpg", 10, false, 0, 0, 400},  {u"", 5, true, 0, 0, 500}};
        std::u16string f1 = u"C:\\one", f2 = u"C:\\Two";
        for (size_t i = 0; i < r.items.size(); ++i) r.items[i].strFolder = (i % 2 ? f1 : f2).c_str();
        const int columns[] = {-1, NameColumn, SizeColumn, ModifiedColumn, DeletedColumn, StatusColumn, QualityColumn, FolderColumn};
        for (const int column : columns)
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder})
                for (const bool groups : {true, false})
                    for (const char* filter : {"", "t"}) {
                        const QString what = QStringLiteral("column %1 order %2 groups %3 filter '%4'")
                                                 .arg(column).arg(int(order)).arg(groups).arg(QLatin1String(filter));
                        auto setUp = [&](FileListModel& m) {
                            m.SetGroupsVisible(groups);
                            m.SetFilter(QLatin1String(filter));
                            if (column >= 0) m.sort(column, order);
                        };
                        FileListModel direct, shown;
                        setUp(direct);
                        setUp(shown);
                        direct.SetItems(r.Pointers());
                        QVERIFY(shown.CanSortElsewhere());
                        FileListModel* sorted = nullptr;
                        QThread* worker = QThread::create([&] {
                            sorted = new FileListModel;
                            setUp(*sorted);
                            sorted->SetItems(r.Pointers());
                            sorted->moveToThread(QCoreApplication::instance()->thread());
                        });
                        worker->start();
                        QVERIFY(worker->wait(10000));
                        delete worker;
                        shown.AdoptRows(*sorted);
                        delete sorted;
                        QVERIFY2(shown.Items() == direct.Items(), qPrintable(what));
                        QCOMPARE(Column(shown, NameColumn), Column(direct, NameColumn));
                        QCOMPARE(shown.DeletedCount(), direct.DeletedCount());
                        QCOMPARE(shown.TotalCount(), 6);
                    }
        // Sorted by size there, by name here (the user clicked a header meanwhile).
        FileListModel direct, shown, sorted;
        direct.sort(NameColumn, Qt::AscendingOrder);
        shown.sort(NameColumn, Qt::AscendingOrder);
        sorted.sort(SizeColumn, Qt::AscendingOrder);
        direct.SetItems(r.Pointers());
        sorted.SetItems(r.Pointers());
        shown.AdoptRows(sorted);
        QVERIFY(shown.Items() == direct.Items());
        QCOMPARE(shown.TotalCount(), 6);
        // The type column's texts come from the GUI thread's cache: never sorted elsewhere.
        shown.sort(TypeColumn, Qt::AscendingOrder);
        QVERIFY(!shown.CanSortElsewhere());
    }

    void fileTimes() {
        // 2024-03-05 14:30:15 as a local FILETIME.
        const int64_t t = (int64_t(13354122615) * 10000000);
        const QString text = FileTimeToText(t);
        QVERIFY2(text.contains(QStringLiteral("14:30:15")), qPrintable(text));
        // Midnight shows the date alone.
        const int64_t midnight = (int64_t(13354070400) * 10000000);
        QVERIFY2(!FileTimeToText(midnight).contains(QLatin1Char(':')), qPrintable(FileTimeToText(midnight)));
        QCOMPARE(FileTimeToText(-5), QStringLiteral("Unknown"));
    }

    void percentRounding() {
        QCOMPARE(Percent(1, 3), 33);
        QCOMPARE(Percent(2, 3), 67);
        QCOMPARE(Percent(3, 3), 100);
        QCOMPARE(Percent(1, 8), 12);  // 12.5: halves to even
        QCOMPARE(Percent(3, 8), 38);  // 37.5
        QCOMPARE(Percent(0, 0), 100);
    }

    void sameSourceDecision() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An image is never the evidence's blocks, even with the destination right beside it.
        const QString image = dir.filePath(QStringLiteral("disk.img"));
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\0'));
        f.close();
        QVERIFY(!DestinationOnScannedDevice(image, -1, dir.path()));
        QVERIFY(!DestinationOnScannedDevice(dir.filePath(QStringLiteral("missing.img")), -1, dir.path()));

        // A block device: the destination's own file system lies on it.
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(dir.path()).constData(), &st) == 0);
        QString device;
        const QDir dev(QStringLiteral("/dev"));
        for (const QString& name : dev.entryList(QDir::System)) {
            struct stat ds {};
            const QByteArray p = QFile::encodeName(dev.filePath(name));
            if (::stat(p.constData(), &ds) == 0 && S_ISBLK(ds.st_mode) && ds.st_rdev == st.st_dev) {
                device = dev.filePath(name);
                break;
            }
        }
        if (device.isEmpty()) QSKIP("the temporary folder's file system has no block device node here");
        QVERIFY(DestinationOnScannedDevice(device, -1, dir.path()));
    }

    void uniqueEntries() {
        Records r{{u"a", 1, true, 0, 0, 0}, {u"a:meta", 1, true, 0, 0, 0}, {u"b", 1, true, 0, 0, 0}};
        r.items[1].lEntryID = r.items[0].lEntryID;  // a second stream of the same entry
        const auto unique = UniqueEntries(r.Pointers());
        QCOMPARE(unique.size(), size_t(2));
        QCOMPARE(unique[0], &r.items[0]);
        QCOMPARE(unique[1], &r.items[2]);
    }

    void reportSaysWhatFailed() {
        RecoverReport ok;
        ok.total = ok.recovered = 3;
        QVERIFY(ReportText(ok, "/out").contains("3 files recovered into /out"));
        RecoverReport bad;
        bad.total = 3;
        bad.recovered = 1;
        bad.failed = {{"C:\\a.txt", "read error"}, {"C:\\b.txt", "disk full"}};
        const QString text = ReportText(bad, "/out");
        QVERIFY2(text.contains("1 of 3") && text.contains("C:\\a.txt: read error") && text.contains("C:\\b.txt: disk full"),
                 qPrintable(text));
        RecoverReport cancelled = bad;
        cancelled.cancelled = true;
        QVERIFY(ReportText(cancelled, "/out").contains("cancelled"));
    }

    // Paths below the volume root, whatever the case of the root's text; nothing for a path
    // outside it.
    void foldersBelowTheRoot() {
        QCOMPARE(FoldersBelow("C:\\Docs\\Old\\", "C:\\"), (QStringList{"Docs", "Old"}));
        QCOMPARE(FoldersBelow("c:\\docs\\", "C:"), (QStringList{"docs"}));
        QCOMPARE(FoldersBelow("C:\\", "C:\\"), QStringList());
        QCOMPARE(FoldersBelow("?\\Lost\\", "C:\\"), QStringList());
        // Hostile names are made safe one by one and never climb out.
        std::string error;
        const auto* api = undelix::cli::LoadUndelfs(&error, REAL_UNDELFS_PATH);
        QVERIFY2(api, error.c_str());
        SetApi(api);
        QTemporaryDir dir;
        QString out;
        QSet<QString> made;
        QVERIFY(MakeFolders(dir.path(), {"..", "a/b", "ok"}, out, made).isEmpty());
        QVERIFY2(out.startsWith(dir.path() + '/') && !out.contains("/../") && out.endsWith("/ok") && QFileInfo(out).isDir(),
                 qPrintable(out));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        // A file where a folder must go is named, not passed through.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(MakeFolders(dir.path(), {"file", "x"}, out, made).contains("in the way"));
        SetApi(nullptr);
    }

    // Files N of M, bytes, and the rate and time left once a second has passed.
    void progressCounts() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        RecoverProgress p;
        p.filesDone = 1500;
        p.filesTotal = 10000;
        p.bytesDone = 1048576 * 10;
        p.bytesTotal = 1048576 * 40;
        QCOMPARE(RecoverStatusWindow::CountsText(p, 500), QStringLiteral("Files: 1,500 of 10,000, 10.00 MB of 40.00 MB"));
        QCOMPARE(RecoverStatusWindow::CountsText(p, 5000),
                 QStringLiteral("Files: 1,500 of 10,000, 10.00 MB of 40.00 MB, 2.00 MB/s, about 15 s left"));
        p.bytesTotal = 1048576 * 400;
        QVERIFY(RecoverStatusWindow::CountsText(p, 5000).endsWith(QStringLiteral("about 3 min left")));
        // More done than planned (streams counted as they come): never "of" less.
        p.filesDone = 12;
        p.filesTotal = 10;
        QVERIFY(RecoverStatusWindow::CountsText(p, 0).startsWith(QStringLiteral("Files: 12 of 12")));
    }

    // An English window on a German system: the Type column's names from the MIME database and
    // the counts in English (the type names once came in the system's German).
    void englishInterfaceOnAGermanSystem() {
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString drawing = QStringLiteral("application/vnd.oasis.opendocument.graphics");
        const QMimeDatabase db;
        QLocale::setDefault(german);
        const QString germanName = db.mimeTypeForName(drawing).comment();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString englishName = db.mimeTypeForName(drawing).comment();
        QLocale::setDefault(german);
        undelix::InstallTranslators(*qApp, QStringLiteral("EN"), german);
        Records r{{u"plan.odg", 1, true, 100, 0, 0}};
        const QString shown = FileListModel::TypeName(&r.items[0]);
        QVERIFY2(shown != germanName, qPrintable(shown));
        QCOMPARE(shown, englishName);
        QCOMPARE(RecycleBinView::CountText(1234), QStringLiteral("1,234 items"));
        QCOMPARE(RecycleBinView::CountText(1), QStringLiteral("1 item"));
        undelix::InstallTranslators(*qApp, QStringLiteral("EN"));
    }

    // Every button of both tool bars shows at the narrowest window in either language: no
    // overflow menu (the German labels once pushed Options and Help into one).
    void toolBarsFitTheNarrowestWindow_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("EN");
        QTest::newRow("German") << QStringLiteral("DE");
    }

    void toolBarsFitTheNarrowestWindow() {
        QFETCH(QString, language);
        undelix::InstallTranslators(*qApp, language);
        {
            MainWindow window(nullptr);
            window.resize(window.minimumWidth(), 716);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.width(), 900);
            auto* ribbon = window.findChild<QTabWidget*>(QStringLiteral("ribbon"));
            QVERIFY(ribbon);
            for (int page = 0; page < ribbon->count(); ++page) {
                ribbon->setCurrentIndex(page);
                auto* bar = qobject_cast<QToolBar*>(ribbon->widget(page));
                QVERIFY(bar);
                QApplication::processEvents();
                auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
                QVERIFY2(!more || !more->isVisible(), qPrintable(bar->objectName()));
                for (QAction* a : bar->actions()) {
                    if (a->isSeparator()) continue;
                    QWidget* b = bar->widgetForAction(a);
                    QVERIFY2(b && b->isVisible() && b->geometry().right() < bar->width(), qPrintable(a->text()));
                    // The label is not cut: the button is as wide as it asks to be.
                    QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(a->text()));
                }
            }
            window.FormDestroy();
        }
        undelix::InstallTranslators(*qApp, QStringLiteral("EN"));
    }

    void argumentsAndInstanceGuard() {
        const StartOptions o = ParseArguments({"undelix", "--no-splash", "/tmp/x.img"});
        QVERIFY(o.noSplash);
        QCOMPARE(o.path, QStringLiteral("/tmp/x.img"));
        QVERIFY(!ParseArguments({"undelix", "--bogus"}).error.isEmpty());

        const QString name = QStringLiteral("undelix-test-%1").arg(QCoreApplication::applicationPid());
        InstanceGuard first(name);
        QVERIFY(!first.ForwardToRunning({"nobody"}, 200));  // nothing runs yet
        bool wasRunning = true;
        QVERIFY(first.Listen(&wasRunning));
        QVERIFY(!wasRunning);
        QSignalSpy got(&first, &InstanceGuard::ArgumentsReceived);
        bool forwarded = false;
        // The second start runs in its own thread, as another process would.
        QThread* second = QThread::create([&] {
            InstanceGuard other(name);
            forwarded = other.ForwardToRunning({"--no-splash", "/media/stick.img"}, 3000);
        });
        second->start();
        QTRY_COMPARE(got.count(), 1);
        QVERIFY(second->wait(5000));
        delete second;
        QVERIFY(forwarded);
        QCOMPARE(got.at(0).at(0).toStringList(), (QStringList{"--no-splash", "/media/stick.img"}));
    }
};

QTEST_MAIN(AppUnitsTest)
#include "app_units_test.moc"
