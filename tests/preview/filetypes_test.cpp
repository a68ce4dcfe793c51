/*
 * Tests a loader that reads categories of file types, each with an extension list, from a
 * fileextensions.xml table and takes their display texts from a languages section. Each table is
 * written into a temporary directory and loaded, then checked through a one-line picture built
 * from the loaded lists. Besides splitting extension text, the tests cover extension lookups,
 * failing loads that leave the previous table in place, and the shipped table in EN and DE.
 * ExtensionsDialog is given the directory, finds the file there by that name, and turns ticked
 * items into a filter mask.
 */
#include "file_type_classifier.h"
#include "extensions_dialog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace undelix::preview;

namespace {

QString writeTable(const QTemporaryDir& dir, const QByteArray& xml) {
    // The fixed file name matters, because ExtensionsDialog looks for exactly this name in the
    // directory.
    const QString path = dir.filePath(QStringLiteral("fileextensions.xml"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(xml);
    return path;
}

// "Name: ext,ext | Name: ext" — a compact picture of a loaded table.
QString describe(const FileTypeCategories& t) {
    QStringList cats;
    for (int c = 0; c < t.ItemCount(); ++c) {
        QStringList types;
        for (int i = 0; i < t.Items(c)->ItemCount(); ++i)
            types << t.Items(c)->Items(i)->Description + u'=' + t.Items(c)->Items(i)->Extensions.join(u',');
        cats << t.Items(c)->Name + u':' + types.join(u' ');
    }
    return cats.join(QStringLiteral(" | "));
}

// Descriptions are keys into languages/EN. "png" sits in both categories for the lookup-order
// check, and "gif;;bmp;" carries empty extensions.
const QByteArray kTwoCategories = R"(<?xml version="1.0"?>
<root>
  <categories>
    <category description="Pictures"><item description="jpeg">jpg; jpeg</item><item description="png">png</item></category>
    <category description="web"><item description="png">png</item><item description="odd">gif;;bmp;</item></category>
  </categories>
  <languages><EN><item id="pictures" name="Pictures"/><item id="jpeg" name="JPEG"/><item id="png" name="PNG"/><item id="web" name="Web"/><item id="odd" name="Odd"/></EN></languages>
</root>)";

}  // namespace

// QtTest runs each private slot as a test, and a slot named x_data supplies the rows that x reads
// with QFETCH.
class FileTypesTest : public QObject {
    Q_OBJECT
private slots:
    // Rows cover: semicolons split and keep empty fields, whitespace alone also separates, quotes
    // keep a space, a doubled quote inside quotes becomes one quote, and empty text gives an empty
    // list rather than one empty string.
    void splitExtensions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("semicolon and blank") << "jpg; jpeg" << QStringList{"jpg", "jpeg"};
        QTest::newRow("two semicolons") << "jpg;;png" << QStringList{"jpg", "", "png"};
        QTest::newRow("trailing semicolon") << "jpg;" << QStringList{"jpg", ""};
        QTest::newRow("blanks only") << "  tif   tiff\n fax " << QStringList{"tif", "tiff", "fax"};
        QTest::newRow("quoted") << "\"my ext\";png" << QStringList{"my ext", "png"};
        QTest::newRow("quoted quote") << "\"a\"\"b\"" << QStringList{"a\"b"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void splitExtensions() {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(FileTypeCategories::SplitExtensions(text), parts);
    }

    // The element-name rules, the text lookup and the order of sections, one table.
    void loading_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("table");
        QTest::newRow("two categories, languages after them")
            << kTwoCategories << "EN" << "Pictures:JPEG=jpg,jpeg PNG=png | Web:PNG=png Odd=gif,,bmp,";
        QTest::newRow("capital Item below a category is no type")
            << QByteArray("<r><LANGUAGES><de><Item id='p' name='Bilder'/></de></LANGUAGES>"
                          "<Categories><Category description='P'><Item description='x'>jpg</Item></Category></Categories></r>")
            << "DE" << "Bilder:";
        QTest::newRow("unknown language keeps the keys")
            << kTwoCategories << "FR" << "Pictures:jpeg=jpg,jpeg png=png | web:png=png odd=gif,,bmp,";
        QTest::newRow("other elements ignored")
            << QByteArray("<r><junk/><categories><x/><category description='a'><note>n</note><item description='b'>c</item></category></categories></r>")
            << "EN" << "a:b=c";
        // A table with no categories still loads successfully and gives an empty picture.
        QTest::newRow("no categories") << QByteArray("<r><languages/></r>") << "EN" << "";
    }
    void loading() {
        QFETCH(QByteArray, xml);
        QFETCH(QString, lang);
        QFETCH(QString, table);
        QTemporaryDir dir;
        const QString path = writeTable(dir, xml);
        FileTypeCategories t;
        QVERIFY(t.LoadFromFile(path, lang));
        QCOMPARE(describe(t), table);
        QVERIFY(t.LoadFromFile(path, lang));  // a second load starts from empty lists
        QCOMPARE(describe(t), table);
    }

    void lookups() {
        QTemporaryDir dir;
        FileTypeCategories t;
        QVERIFY(t.LoadFromFile(writeTable(dir, kTwoCategories), QStringLiteral("EN")));
        // "JPG" finds the lower-case "jpg", so matching ignores case.
        QCOMPARE(t.GetCategoryByExtension(QStringLiteral("JPG")), t.Items(0));
        QCOMPARE(t.GetCategoryByExtension(QStringLiteral("png")), t.Items(0));  // first in file order
        QCOMPARE(t.GetCategoryByExtension(QStringLiteral("bmp")), t.Items(1));
        QCOMPARE(t.GetCategoryByExtension(QString()), nullptr);
        QCOMPARE(t.GetCategoryByExtension(QStringLiteral("doc")), nullptr);
        QCOMPARE(t.Items(1)->GetItemByExtension(QStringLiteral("GIF")), t.Items(1)->Items(1));
        QCOMPARE(t.Items(1)->GetItemByExtension(QString()), nullptr);  // the empty extension is not a member
    }

    // A missing or broken file: false with the file's name, the table as it was.
    void badFiles() {
        QTemporaryDir dir;
        FileTypeCategories t;
        QVERIFY(t.LoadFromFile(writeTable(dir, kTwoCategories), QStringLiteral("EN")));
        const QString before = describe(t);
        QString error;
        QVERIFY(!t.LoadFromFile(dir.filePath(QStringLiteral("nothere.xml")), QStringLiteral("EN"), &error));
        QVERIFY(error.contains(QStringLiteral("nothere.xml")));
        // The category is never closed, so parsing fails, and the error names the file.
        const QString broken = writeTable(dir, "<r><categories><category description='a'></r>");
        QVERIFY(!t.LoadFromFile(broken, QStringLiteral("EN"), &error));
        QVERIFY(error.contains(QStringLiteral("fileextensions.xml")));
        QVERIFY(!t.LoadFromFile(writeTable(dir, ""), QStringLiteral("EN"), &error));
        // After three failed loads the earlier table is unchanged.
        QCOMPARE(describe(t), before);
    }

    // The shipped table: every category in both languages, texts translated.
    void shippedTable() {
        // UNDELIX_DATA_DIR is a string macro that the build supplies.
        const QString path = QStringLiteral(UNDELIX_DATA_DIR "/fileextensions.xml");
        FileTypeCategories en, de;
        QVERIFY(en.LoadFromFile(path, QStringLiteral("EN")));
        QVERIFY(de.LoadFromFile(path, QStringLiteral("DE")));
        QCOMPARE(en.ItemCount(), 11);
        QCOMPARE(de.ItemCount(), en.ItemCount());
        QCOMPARE(en.GetCategoryByExtension(QStringLiteral("JPG"))->Name, QStringLiteral("Pictures"));
        QCOMPARE(de.GetCategoryByExtension(QStringLiteral("jpg"))->Name, QStringLiteral("Bilder"));
        QCOMPARE(de.GetCategoryByExtension(QStringLiteral("pptx"))->Name, QStringLiteral("Präsentationen"));
        // Items are paired by index, so both languages must list categories and types in the same
        // order.
        for (int c = 0; c < en.ItemCount(); ++c)
            for (int i = 0; i < en.Items(c)->ItemCount(); ++i) {
                QVERIFY(!en.Items(c)->Items(i)->Description.contains(u'.'));  // every key has a text
                QVERIFY(!de.Items(c)->Items(i)->Description.contains(u'.'));
            }
    }

    void filterMask() {
        QTemporaryDir dir;
        writeTable(dir, kTwoCategories);
        ExtensionsDialog dlg(dir.path(), QStringLiteral("EN"));
        QTreeWidget* list = dlg.list();
        QCOMPARE(list->topLevelItemCount(), 2);
        QVERIFY(list->topLevelItem(0)->font(0).bold());
        // The second column joins the extensions with ';' and no space.
        QCOMPARE(list->topLevelItem(0)->child(0)->text(1), QStringLiteral("jpg;jpeg"));
        QCOMPARE(dlg.mask(), QString());
        auto tick = [&](int g, int i) { list->topLevelItem(g)->child(i)->setCheckState(0, Qt::Checked); };
        tick(1, 0);  // ticked in display order below, whatever the order of ticking
        tick(0, 0);
        // The mask follows display order, category 0 first, whatever the ticking order.
        QCOMPARE(dlg.mask(), QStringLiteral("*.jpg;*.jpeg;*.png;"));
        tick(0, 1);  // png in both categories counts twice
        tick(1, 1);  // empty extensions add nothing
        QCOMPARE(dlg.mask(), QStringLiteral("*.jpg;*.jpeg;*.png;*.png;*.gif;*.bmp;"));
        // A new dialog forgets the ticks.
        ExtensionsDialog again(dir.path(), QStringLiteral("EN"));
        QCOMPARE(again.mask(), QString());
    }

    void filterWithoutTable() {
        QTemporaryDir dir;
        ExtensionsDialog dlg(dir.path(), QStringLiteral("EN"));
        // A missing table still yields a dialog, empty and with the file's name in its error.
        QCOMPARE(dlg.list()->topLevelItemCount(), 0);
        QVERIFY(dlg.loadError().contains(QStringLiteral("fileextensions.xml")));
        QCOMPARE(dlg.mask(), QString());
    }
};

// QTEST_MAIN supplies main and runs every slot. The moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_MAIN(FileTypesTest)
#include "filetypes_test.moc"
