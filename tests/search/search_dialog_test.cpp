/*
 * Tests the search dialog against a SearchOptions record. Each test fills the dialog's widgets,
 * calls ApplyAndClose or reject, and then reads the packed record. Many tests then open a second
 * dialog on the same options to check that the values come back. Bad mask input leaves the options
 * untouched, while a browsed folder identity is stored even on reject. Modal boxes and the folder
 * picker are driven by zero-delay timers that run inside their event loops.
 */
#include "search_dialog.h"
#include "folder_picker_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

using namespace undelix::search;

namespace {
// A copy of a field of the packed record: a reference to it could be misaligned.
#define V(field) (std::remove_cvref_t<decltype(field)>(field))

// Closes the next modal message box and remembers its text.
void closeNextMessageBox(QString* text) {
    // A zero-delay timer fires only once an event loop runs, which here is inside the modal exec
    // that the caller's next call opens, so activeModalWidget then finds the box.
    QTimer::singleShot(0, [text] {
        // If the active modal widget is not a message box, text is left as it was, so the caller's
        // empty string shows that no box appeared.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->close();
        }
    });
}
}  // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies rows to the slot of the
// same name, which reads them with QFETCH.
class SearchDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Default options are deleted entries only, parent folder id 5 with no extra id, and -1 for
    // unset date and size bounds.
    void initialOptions() {
        SearchOptions o;
        QCOMPARE(V(o.record.eEnumType), TEnumTypes(et_deleted));
        QCOMPARE(V(o.record.lParentFolderID), int64_t(5));
        QCOMPARE(V(o.record.lParentFolderIDEx), int64_t(-1));
        QCOMPARE(V(o.record.lDateFrom), int64_t(-1));
        QCOMPARE(V(o.record.lSizeTo), int64_t(-1));
        // enumOptions builds the library's option block from the record: its size field matches
        // the library constant, the mask falls back to '*' and no parent path pointer is set.
        const _EnumOptions& e = o.enumOptions();
        QCOMPARE(V(e.cbSize), UNDELFS_ENUMOPTIONS_SIZE);
        QCOMPARE(V(e.enumalternatedatastreams), uint8_t(0));
        QCOMPARE(QString::fromUtf16(e.strWildMask), QStringLiteral("*"));  // empty mask means all
        QVERIFY(e.strParentFolderPath == nullptr);
    }

    // The unit is the combo position, and bytes scale by 1024 per step: KB at index 1 turns 10
    // into 10240, and TB at index 4 turns 2 into 2 << 40.
    void sizeUnits_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<qint64>("bytesFrom");
        QTest::addColumn<qint64>("bytesTo");
        QTest::newRow("KB") << 1 << 10 << 20 << qint64(10240) << qint64(20480);
        QTest::newRow("bytes") << 0 << 1 << 10000 << qint64(1) << qint64(10000);
        QTest::newRow("TB") << 4 << 2 << 3 << (qint64(2) << 40) << (qint64(3) << 40);
    }
    void sizeUnits() {
        QFETCH(int, unit);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(qint64, bytesFrom);
        QFETCH(qint64, bytesTo);
        SearchOptions o;
        {
            SearchDialog dlg(&o, nullptr);
            // The size fields stay disabled until the size check box is ticked.
            QVERIFY(!dlg.ed_sizefrom->isEnabled());
            dlg.cb_checksize->setChecked(true);
            QVERIFY(dlg.ed_sizefrom->isEnabled() && dlg.cb_searchsizetype->isEnabled());
            dlg.cb_searchsizetype->setCurrentIndex(unit);
            dlg.ed_sizefrom->setValue(from);
            dlg.ed_sizeto->setValue(to);
            dlg.ApplyAndClose();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        // The record keeps raw byte counts while eSizeType keeps the unit, so the reopened dialog
        // shows the typed numbers rather than bytes.
        QCOMPARE(V(o.record.lSizeFrom), bytesFrom);
        QCOMPARE(V(o.record.lSizeTo), bytesTo);
        QCOMPARE(int(o.record.eSizeType), unit);
        SearchDialog again(&o, nullptr);
        QVERIFY(again.cb_checksize->isChecked());
        QCOMPARE(again.cb_searchsizetype->currentIndex(), unit);
        QCOMPARE(again.ed_sizefrom->value(), from);
        QCOMPARE(again.ed_sizeto->value(), to);
    }

    // A lower bound of 0 reopens with the size check off and both fields at zero, so applying
    // again writes -1, the same as an unset bound.
    void sizeFromZeroReopensOff() {
        SearchOptions o;
        o.record.eSizeType = st_kb;
        o.record.lSizeFrom = 0;
        o.record.lSizeTo = 20480;
        SearchDialog dlg(&o, nullptr);
        QVERIFY(!dlg.cb_checksize->isChecked());
        QCOMPARE(dlg.ed_sizefrom->value(), 0);
        QCOMPARE(dlg.ed_sizeto->value(), 0);
        dlg.ApplyAndClose();
        QCOMPARE(V(o.record.lSizeFrom), int64_t(-1));
    }

    // Ticked: must have it; empty: must not; grey: not tested.
    void attributesTriState() {
        // Hidden is ticked, system cleared and directory ticked, so eCheckFlags gets all three as
        // tested and eFileFlags only the two ticked ones; archive stays grey and is in neither
        // mask.
        SearchOptions o;
        {
            SearchDialog dlg(&o, nullptr);
            QCOMPARE(dlg.cb_flaghidden->checkState(), Qt::PartiallyChecked);
            dlg.cb_flaghidden->setCheckState(Qt::Checked);
            dlg.cb_flagsystem->setCheckState(Qt::Unchecked);
            dlg.cb_flagdir->setCheckState(Qt::Checked);
            dlg.ApplyAndClose();
        }
        QCOMPARE(V(o.record.eCheckFlags), TfileFlags(ff_hidden | ff_system | ff_directory));
        QCOMPARE(V(o.record.eFileFlags), TfileFlags(ff_hidden | ff_directory));
        SearchDialog dlg(&o, nullptr);
        QCOMPARE(dlg.cb_flaghidden->checkState(), Qt::Checked);
        QCOMPARE(dlg.cb_flagsystem->checkState(), Qt::Unchecked);
        QCOMPARE(dlg.cb_flagarchiv->checkState(), Qt::PartiallyChecked);
        dlg.cb_flaghidden->setCheckState(Qt::PartiallyChecked);  // back to grey: no longer tested
        dlg.ApplyAndClose();
        // Greying hidden removes it from both masks, and the other flags keep their state.
        QCOMPARE(V(o.record.eCheckFlags), TfileFlags(ff_system | ff_directory));
        QCOMPARE(V(o.record.eFileFlags), TfileFlags(ff_directory));
    }

    // Combo indexes 0, 1 and 2 map to these enum type values; the test checks the stored numbers
    // only.
    void deletedChoice_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("enumType");
        QTest::newRow("all") << 0 << 25;
        QTest::newRow("deleted") << 1 << 9;
        QTest::newRow("not deleted") << 2 << 17;
    }
    void deletedChoice() {
        QFETCH(int, index);
        QFETCH(int, enumType);
        SearchOptions o;
        SearchDialog dlg(&o, nullptr);
        QCOMPARE(dlg.cb_filter->currentIndex(), 0);
        dlg.cb_filter->setCurrentIndex(index);
        dlg.ApplyAndClose();
        QCOMPARE(int(o.record.eEnumType), enumType);
    }

    void masks() {
        SearchOptions o;
        o.wildMask = QStringLiteral("*.doc");
        {
            SearchDialog dlg(&o, nullptr);
            QCOMPARE(dlg.ed_wildmask->text(), QStringLiteral("*.doc"));
            // Clearing the mask field stores '*', the mask that matches everything.
            dlg.ed_wildmask->clear();
            dlg.ApplyAndClose();
        }
        QCOMPARE(o.wildMask, QStringLiteral("*"));
        // An unclosed '[' keeps the dialog open with the input as typed; nothing is stored.
        SearchDialog dlg(&o, nullptr);
        dlg.show();
        dlg.ed_wildmask->setText(QStringLiteral("*.jpg;IMG_[0-9*.png"));
        // A quality change made together with the bad mask must not be stored either.
        dlg.sl_quality->setValue(40);
        QString shown;
        closeNextMessageBox(&shown);
        // ApplyAndClose shows the message box modally; the timer closes it, and afterwards the
        // dialog is still visible with the input as typed.
        dlg.ApplyAndClose();
        QCOMPARE(shown, QStringLiteral("This mask is invalid."));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.ed_wildmask->text(), QStringLiteral("*.jpg;IMG_[0-9*.png"));
        QCOMPARE(o.wildMask, QStringLiteral("*"));
        QCOMPARE(V(o.record.wMinQuality), 0);
        dlg.ed_wildmask->setText(QStringLiteral("IMG_[0-9]*.png"));
        dlg.ApplyAndClose();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(o.wildMask, QStringLiteral("IMG_[0-9]*.png"));
        // The quality label shows the slider value with a percent sign.
        QCOMPARE(V(o.record.wMinQuality), 40);
        QCOMPARE(dlg.lb_minquality->text(), QStringLiteral("40 %"));
    }

    // A ']' directly after '[' counts as a class member, so '[]]' is closed, and a ']' outside any
    // class is plain text. Each ';'-separated part is checked, so an unclosed class in the second
    // part fails the whole mask.
    void maskSyntax_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "*.jpg" << true;
        QTest::newRow("class") << "[a-c]*.txt" << true;
        QTest::newRow("negated class") << "[!x]?" << true;
        QTest::newRow("bracket first in class") << "[]]" << true;
        QTest::newRow("unclosed") << "[abc" << false;
        QTest::newRow("unclosed in second part") << "*.doc;[x" << false;
        QTest::newRow("closing only") << "a]b" << true;
    }
    void maskSyntax() {
        QFETCH(QString, mask);
        QFETCH(bool, valid);
        QCOMPARE(IsValidSearchMask(mask), valid);
    }

    void datesRoundTrip() {
        SearchOptions o;
        {
            SearchDialog dlg(&o, nullptr);
            dlg.cb_checkdate->setChecked(true);
            // The date type combo index equals the enum value.
            dlg.cb_searchdatetype->setCurrentIndex(dt_lastmodified);
            dlg.datefrom->setDate(QDate(2024, 3, 1));
            dlg.dateto->setDate(QDate(2024, 3, 31));
            dlg.ApplyAndClose();
        }
        QCOMPARE(V(o.record.eDateType), TDateType(dt_lastmodified));
        // The start bound is midnight at the start of the first chosen day, in wall-clock time.
        QCOMPARE(V(o.record.lDateFrom), WallClockToFileTime(QDateTime(QDate(2024, 3, 1), QTime(0, 0))));
        // The end bound is one tick before midnight after the last chosen day, so the whole last
        // day is included.
        QCOMPARE(V(o.record.lDateTo), WallClockToFileTime(QDateTime(QDate(2024, 4, 1), QTime(0, 0))) - 1);
        QCOMPARE(WallClockToFileTime(QDateTime(QDate(1601, 1, 1), QTime(0, 0))), int64_t(0));
        QCOMPARE(WallClockToFileTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0))), int64_t(116444736000000000));
        SearchDialog dlg(&o, nullptr);
        // On reopening, the check is on, the fields are enabled and the end field shows the last
        // day again, not the following midnight.
        QVERIFY(dlg.cb_checkdate->isChecked() && dlg.datefrom->isEnabled());
        QCOMPARE(dlg.datefrom->date(), QDate(2024, 3, 1));
        QCOMPARE(dlg.dateto->date(), QDate(2024, 3, 31));
    }

    // Browse to "All deleted Files": deleted-only, and the identity is kept even on Cancel.
    void browseToAllDeleted() {
        SearchOptions o;
        int marker = 0;
        SearchDialog dlg(&o, &marker);
        // setBrowse replaces the folder picker with a callback that fills the chosen folder and
        // returns true, as if the user had confirmed.
        dlg.setBrowse([](ChosenFolder* f) {
            f->path = QStringLiteral("All deleted Files");
            f->id = -2;
            f->idEx = -1;
            return true;
        });
        dlg.BrowseFolder();
        QCOMPARE(dlg.ed_searchfolder->text(), QStringLiteral("All deleted Files"));
        // Choosing this entry switches the filter to its second entry, deleted only.
        QCOMPARE(dlg.cb_filter->currentIndex(), 1);
        QVERIFY(dlg.binEntry() == nullptr);
        // Cancelling keeps the ids written by the browse, but no path is stored.
        dlg.reject();
        QCOMPARE(V(o.record.lParentFolderID), int64_t(-2));
        QCOMPARE(V(o.record.lParentFolderIDEx), int64_t(-1));
        QCOMPARE(o.parentFolderPath, QString());
    }

    // The chooser is a second view: the main tree keeps its selection and emits nothing.
    void chooseFolderLeavesMainTree() {
        QStandardItemModel model;
        auto* root = new QStandardItem(QStringLiteral("C:\\"));
        auto* photos = new QStandardItem(QStringLiteral("Photos"));
        auto* docs = new QStandardItem(QStringLiteral("Documents"));
        root->appendRow(photos);
        root->appendRow(docs);
        model.appendRow(new QStandardItem(QStringLiteral("All deleted Files")));
        model.appendRow(root);
        QTreeView mainTree;
        mainTree.setModel(&model);
        mainTree.setCurrentIndex(photos->index());
        QSignalSpy changed(mainTree.selectionModel(), &QItemSelectionModel::currentChanged);
        // This runs inside ChooseFolder's modal loop: the picker must open on the main tree's
        // current item, and the test then moves the picker's own tree to Documents and accepts.
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<FolderPickerDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            QCOMPARE(dlg->tree()->currentIndex(), QPersistentModelIndex(photos->index()));
            dlg->tree()->setCurrentIndex(docs->index());
            dlg->accept();
        });
        ChosenFolder chosen;
        // The callback turns the index picked in the picker into a ChosenFolder; here it prefixes
        // the root name and sets fixed ids.
        const bool ok = ChooseFolder(&model, mainTree.currentIndex(), [](const QModelIndex& i) {
            ChosenFolder f;
            f.path = QStringLiteral("C:\\") + i.data().toString();
            f.id = 42;
            f.idEx = 7;
            return f;
        }, &chosen);
        QVERIFY(ok);
        QCOMPARE(chosen.path, QStringLiteral("C:\\Documents"));
        QCOMPARE(chosen.id, int64_t(42));
        // The main tree's current item and its currentChanged spy are untouched, so the choice
        // made in the picker did not pass through the main tree's selection.
        QCOMPARE(mainTree.currentIndex(), QModelIndex(photos->index()));
        QCOMPARE(changed.count(), 0);
    }
};

// Builds a main that creates the application and runs every slot; the moc include supplies the
// Q_OBJECT code for the class defined in this .cpp.
QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
