#include "preview_pane.h"
#include "office_text.h"
#include "preview_views.h"
#include "rule_highlighter.h"
#include "hex_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using namespace undelix::preview;
using Page = PreviewPane::Page;

Q_DECLARE_METATYPE(PreviewPane::Page)

namespace {

QString fixture(const QString& name) { return QDir(QStringLiteral(PREVIEW_FIXTURES)).filePath(name); }

PreviewSourcePtr fixtureSource(const QString& file, const QString& shownName, bool deleted) {
    auto s = std::make_shared<FilePreviewSource>(fixture(file), deleted, QStringLiteral("C:\\found\\") + shownName);
    return s->isOpen() ? s : nullptr;
}

// Waits until the view for the current entry is decided (views without a worker decide at once).
bool settle(PreviewPane& p, int ms = 15000) {
    if (!p.isBusy()) return true;
    QSignalSpy spy(&p, &PreviewPane::previewSettled);
    return spy.wait(ms);
}

QStringList tmpCopies() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("zlp*")}, QDir::Files);
}

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;

private slots:
    void initTestCase() {
        // Temporary copies go to a folder of this test, so they can be counted.
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
        QCOMPARE(QDir::tempPath(), QDir(tmp_.path()).canonicalPath());
    }

    void automaticChoice_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("mode");
        QTest::newRow("jpg") << "photo.jpg" << "IMG_0231.JPG" << true << Page::Image << "Picture";
        QTest::newRow("png") << "drawing.png" << "drawing.png" << false << Page::Image << "Picture";
        QTest::newRow("pas") << "unit1.pas" << "Unit1.pas" << true << Page::SynEdit << "Object Pascal";
        QTest::newRow("txt without highlighter: plain text") << "notes.txt" << "notes.txt" << true << Page::SynEdit
                                                             << "Plain text";
        QTest::newRow("pdf") << "report.pdf" << "report.pdf" << true << Page::Ole << "PDF";
        QTest::newRow("docx") << "minutes.docx" << "Minutes.DOCX" << true << Page::Ole << "OLE";
        QTest::newRow("mp3") << "tone.mp3" << "tone.mp3" << true << Page::Media << "Multimedia";
        QTest::newRow("no extension, picture content") << "picture_noext" << "readme" << true << Page::Image << "Picture";
        QTest::newRow("no extension, text content") << "notes.txt" << "readme" << true << Page::SynEdit << "Plain text";
        QTest::newRow("binary doc falls through") << "notes.txt" << "old.doc" << true << Page::SynEdit << "Plain text";
        QTest::newRow("broken jpg, text inside") << "notes.txt" << "broken.jpg" << true << Page::SynEdit << "Plain text";
        // The bytes decide before the name: binary data shows as hex, even named as text.
        QTest::newRow("binary named .txt") << "tone.mp3" << "notes.txt" << true << Page::Hex << "Hex";
        QTest::newRow("binary named .dat") << "tone.mp3" << "data.dat" << true << Page::Hex << "Hex";
    }
    void automaticChoice() {
        QFETCH(QString, file);
        QFETCH(QString, shown);
        QFETCH(bool, deleted);
        QFETCH(Page, page);
        QFETCH(QString, mode);
        PreviewPane p;
        p.resize(640, 480);
        p.show();
        PreviewSourcePtr src = fixtureSource(file, shown, deleted);
        QVERIFY(src);
        p.SetStream(src);
        QVERIFY(settle(p));
        if (page == Page::Media && p.currentPage() != Page::Media)
            QSKIP("no Qt Multimedia back end can load audio here");
        QCOMPARE(p.currentPage(), page);
        // Without GStreamer's plugins the media page says so instead of playing.
        if (page == Page::Media) QCOMPARE(p.mediaMessage().isEmpty(), !qEnvironmentVariableIsSet("UNDELIX_TEST_NO_GSTREAMER"));
        QCOMPARE(p.checkedMode(), mode);
        QVERIFY(p.actSave()->isEnabled());  // it saves the file, whatever the view
        QCOMPARE(p.actCopy()->isEnabled(), page == Page::Hex);
        QVERIFY(p.actViewAs()->isEnabled());
        if (file == u"minutes.docx") {
            QVERIFY(p.documentText().contains(QStringLiteral("Minutes of the March meeting")));
            QVERIFY(p.documentText().contains(QStringLiteral("Present: Anna, Ben & Carla")));
        }
        if (file == u"report.pdf") QCOMPARE(p.pdfDocument()->pageCount(), 1);
        if (page == Page::Image) QCOMPARE(p.shownImage().size(), QSize(160, 120));
        if (page == Page::SynEdit)
            QVERIFY(p.codeView()->toPlainText().startsWith(file == u"unit1.pas" ? QStringLiteral("unit Unit1;") : QString()));
        if (mode == u"Plain text") QVERIFY(!p.codeView()->toPlainText().isEmpty());
    }

    // preview_without_gstreamer points GStreamer at an empty plugin folder: Qt's player would
    // crash while building its pipeline, so none is made; the page names what is missing, the
    // file is not copied, and the other views go on working.
    void mediaWithoutGStreamer() {
        if (!qEnvironmentVariableIsSet("UNDELIX_TEST_NO_GSTREAMER")) QSKIP("runs as preview_without_gstreamer");
        PreviewPane p;
        p.resize(640, 480);
        p.show();
        p.SetStream(fixtureSource(QStringLiteral("tone.mp3"), QStringLiteral("tone.mp3"), true));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Media);
        QCOMPARE(p.checkedMode(), QStringLiteral("Multimedia"));
        const QString message = p.mediaMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Media preview is not available")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("videoconvert")) && message.contains(QStringLiteral("gstreamer1.0-plugins-base")),
                 qPrintable(message));
        QVERIFY(tmpCopies().isEmpty());
        p.ActivatePreview(PreviewFormat::Hex);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Hex);
        QVERIFY(p.mediaMessage().isEmpty());
        p.SetStream(fixtureSource(QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg"), true));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Image);
        p.SetStream(fixtureSource(QStringLiteral("tone.mp3"), QStringLiteral("again.mp3"), true));
        QVERIFY(settle(p));
        QVERIFY(!p.mediaMessage().isEmpty());
    }

    void nothingSelected() {
        PreviewPane p;
        p.SetStream(fixtureSource(QStringLiteral("photo.jpg"), QStringLiteral("a.jpg"), false));
        QVERIFY(settle(p));
        p.SetStream(nullptr);
        QCOMPARE(p.currentPage(), Page::NoFile);
        QVERIFY(!p.actSave()->isEnabled());
        QVERIFY(!p.actCopy()->isEnabled());
        QVERIFY(!p.actViewAs()->isEnabled());
    }

    // Deleted media of exactly 3 MiB previews; one byte more asks first.
    void largeFileThreshold() {
        PreviewPane p;
        p.SetStream(std::make_shared<PatternPreviewSource>(3145728, QStringLiteral("C:\\a\\song.mp3")));
        QVERIFY(settle(p));
        QVERIFY(p.currentPage() != Page::Large);
        p.SetStream(std::make_shared<PatternPreviewSource>(3145729, QStringLiteral("C:\\a\\other.mp3")));
        QCOMPARE(p.currentPage(), Page::Large);
        QVERIFY(tmpCopies().isEmpty());  // nothing copied before the user agrees
        // A large file that has a host file of its own needs no copy and does not ask.
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.pdf"));
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.resize(3145729);
        f.close();
        p.SetStream(std::make_shared<FilePreviewSource>(big, false));
        QVERIFY(settle(p));
        QVERIFY(p.currentPage() != Page::Large);
    }

    // "Enable Preview" runs the automatic choice on the waiting entry.
    void enablePreviewCopies() {
        PreviewPane p;
        QByteArray pdf;
        {
            QFile f(fixture(QStringLiteral("report.pdf")));
            QVERIFY(f.open(QIODevice::ReadOnly));
            pdf = f.readAll();
        }
        pdf.append(QByteArray(3145728, '\n'));  // still a valid PDF, now above the threshold
        p.SetStream(std::make_shared<MemoryPreviewSource>(pdf, QStringLiteral("C:\\big.pdf"), true));
        QCOMPARE(p.currentPage(), Page::Large);
        p.ActivatePreview(PreviewFormat::Auto);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Ole);
        QCOMPARE(QFileInfo(p.currentTmpFilename()).size(), pdf.size());
    }

    // Two entries with the same full path: the second changes nothing.
    void samePathKeepsPreview() {
        PreviewPane p;
        auto first = std::make_shared<MemoryPreviewSource>(QByteArray("\0first", 6), QStringLiteral("C:\\d\\x.bin"), true);
        auto second = std::make_shared<MemoryPreviewSource>(QByteArray("\0second", 7), QStringLiteral("C:\\d\\x.bin"), true);
        p.SetStream(first);
        QVERIFY(settle(p));
        QCOMPARE(p.hexEditor()->stream(), PreviewSourcePtr(first));
        p.SetStream(second);
        QVERIFY(!p.isBusy());
        QCOMPARE(p.hexEditor()->stream(), PreviewSourcePtr(first));
    }

    // A forced mode whose view fails leaves the page as it was and Copy off; Save still saves
    // the file.
    void forcedModeFailureKeepsPage() {
        PreviewPane p;
        p.SetStream(fixtureSource(QStringLiteral("unit1.pas"), QStringLiteral("u.pas"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);
        p.ActivatePreview(PreviewFormat::Picture);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);
        QVERIFY(!p.textTruncated());
        QVERIFY(p.actSave()->isEnabled());
        QVERIFY(!p.actCopy()->isEnabled());
        // A forced mode that works: the same file as hex, then as C/C++ text.
        p.ActivatePreview(PreviewFormat::Hex);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Hex);
        QVERIFY(p.actSave()->isEnabled());
        int cpp = -1;
        for (size_t i = 0; i < p.highlighters().size(); ++i)
            if (p.highlighters()[i]->name == u"C/C++") cpp = int(i);
        QVERIFY(cpp >= 0);
        p.ActivateTextPreview(cpp);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);
        QCOMPARE(p.currentHighlighter()->name, QStringLiteral("C/C++"));
    }

    // Temporary copies: owner-only, prefix zlp, one at a time, gone after switching and at exit.
    void temporaryCopies() {
        QVERIFY(tmpCopies().isEmpty());
        {
            PreviewPane p;
            p.SetStream(fixtureSource(QStringLiteral("minutes.docx"), QStringLiteral("m.docx"), true));
            QVERIFY(settle(p));
            const QString copy = p.currentTmpFilename();
            QVERIFY(QFile::exists(copy));
            QVERIFY(QFileInfo(copy).fileName().startsWith(QStringLiteral("zlp")));
            QVERIFY(copy.endsWith(QStringLiteral(".docx")));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
            p.SetStream(fixtureSource(QStringLiteral("report.pdf"), QStringLiteral("r.pdf"), true));
            QVERIFY(settle(p));
            QVERIFY(!QFile::exists(copy));
            QCOMPARE(tmpCopies().size(), 1);
            // A live file is opened in place: no copy.
            p.SetStream(fixtureSource(QStringLiteral("minutes.docx"), QStringLiteral("live.docx"), false));
            QVERIFY(settle(p));
            QCOMPARE(p.currentPage(), Page::Ole);
            QVERIFY(p.currentTmpFilename().isEmpty());
            QVERIFY(tmpCopies().isEmpty());
            p.SetStream(fixtureSource(QStringLiteral("report.pdf"), QStringLiteral("again.pdf"), true));
            QVERIFY(settle(p));
            QCOMPARE(tmpCopies().size(), 1);
        }
        QVERIFY(tmpCopies().isEmpty());
    }

    // Save writes the hex selection from a worker; Copy puts its text on the clipboard.
    void saveAndCopySelection() {
        PreviewPane p;
        QByteArray data;
        for (int i = 0; i < 4096; ++i) data.append(char(i * 13));
        p.SetStream(std::make_shared<MemoryPreviewSource>(data, QStringLiteral("C:\\x.bin"), true));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Hex);
        p.hexEditor()->setSelectionStart(100);
        p.hexEditor()->setSelectionEnd(3999);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("part.bin"));
        bool done = false, ok = false;
        p.saveSelectionTo(out, [&](bool success, const QString&) {
            done = true;
            ok = success;
        });
        QTRY_VERIFY(done);
        QVERIFY(ok);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data.mid(100, 3900));
        p.hexEditor()->setSelectionStart(65);
        p.hexEditor()->setSelectionEnd(66);
        p.actCopy()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), HexView::bytesToClipboardText(data.mid(65, 2)));
    }

    // A hostile extension never reaches the temporary file's name.
    void tmpNameIgnoresOddExtensions() {
        PreviewPane p;
        p.SetStream(std::make_shared<MemoryPreviewSource>(QByteArray("x"), QStringLiteral("C:\\a.pdf\\..\\b.p/df"), true));
        p.ActivatePreview(PreviewFormat::Ole);
        QVERIFY(settle(p));
        QVERIFY(tmpCopies().isEmpty());
    }

    // Selecting another file while a long read runs: the newest selection wins, the list is free.
    void newSelectionCancelsRunningRead() {
        PreviewPane p;
        QElapsedTimer t;
        t.start();
        p.SetStream(std::make_shared<PatternPreviewSource>(200LL << 20, QStringLiteral("C:\\big.pas"), true));
        p.SetStream(std::make_shared<PatternPreviewSource>(100LL << 20, QStringLiteral("C:\\huge.jpg"), true));
        p.SetStream(fixtureSource(QStringLiteral("drawing.png"), QStringLiteral("d.png"), true));
        QVERIFY(t.elapsed() < 1000);
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Image);
        QCOMPARE(p.currentFileName(), QStringLiteral("C:\\found\\d.png"));
    }

    // The text view shows 8 MiB at most, with a note.
    void textLimit() {
        PreviewPane p;
        QByteArray text;
        while (text.size() <= PreviewPane::MaxTextBytes) text.append("begin end;\r\n");
        // The window stays responsive while the text is read, decoded and highlighted.
        QElapsedTimer clock;
        qint64 last = 0, longestGap = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        tick.start(20);
        p.SetStream(std::make_shared<MemoryPreviewSource>(text, QStringLiteral("C:\\big.pas"), true));
        QVERIFY(settle(p, 60000));
        qInfo("longest pause of the event loop: %lld ms", longestGap);
        QCOMPARE(p.currentPage(), Page::SynEdit);
        // 12 bytes a line; the last line read is cut short, the rest is left to the hex view.
        const QTextDocument* doc = p.codeView()->document();
        QCOMPARE(doc->blockCount(), int(PreviewPane::MaxTextBytes / 12) + 1);
        QCOMPARE(doc->lastBlock().text(), QString::fromLatin1(text.mid(PreviewPane::MaxTextBytes / 12 * 12, PreviewPane::MaxTextBytes % 12)));
        QVERIFY(p.textTruncated());
        QVERIFY(p.codeView()->highlighter()->definition());
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF\xC3\xA4x") << QStringLiteral("\u00E4x");
        QTest::newRow("utf-16le bom") << QByteArray("\xFF\xFE\xE4\x00x\x00", 6) << QStringLiteral("\u00E4x");
        QTest::newRow("utf-16be bom") << QByteArray("\xFE\xFF\x00\xE4\x00x", 6) << QStringLiteral("\u00E4x");
        QTest::newRow("windows-1252") << QByteArray("\x80 \xE4\x93") << QStringLiteral("\u20AC \u00E4\u201C");
        QTest::newRow("utf-8 without bom") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e") << QStringLiteral("Gr\u00FC\u00DFe");
        // A head cut inside a character is still UTF-8.
        QTest::newRow("utf-8 cut short") << QByteArray("\xC3\xBC\xE2\x82") << QStringLiteral("\u00FC");
    }
    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(DecodePreviewText(bytes), text);
    }

    void textOrBinary_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("text");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ascii lines") << QByteArray("a,b\r\n1,2\r\n\tx\f") << true;
        QTest::newRow("utf-16 bom with nul bytes") << QByteArray("\xFF\xFEh\0i\0", 6) << true;
        QTest::newRow("one nul") << QByteArray("abc\0def", 7) << false;
        QTest::newRow("one escape in a hundred") << (QByteArray(99, 'x') + '\x1B') << true;
        QTest::newRow("two escapes in a hundred") << (QByteArray(98, 'x') + "\x1B\x1B") << false;
    }
    void textOrBinary() {
        QFETCH(QByteArray, head);
        QFETCH(bool, text);
        QCOMPARE(LooksLikeText(head), text);
    }

    // A mode the user picks holds for the next files; where it does not fit, the file shows as
    // Automatic would, and choosing Automatic ends it.  "Plain text" leads the Text menu.
    void chosenModeHolds() {
        PreviewPane p;
        p.SetStream(fixtureSource(QStringLiteral("notes.txt"), QStringLiteral("a.txt"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);
        QMenu* text = nullptr;
        for (QAction* a : p.modeMenu()->actions())
            if (a->menu()) text = a->menu();
        QVERIFY(text);
        QCOMPARE(text->actions().first()->text(), QStringLiteral("Plain text"));
        auto choose = [&](const QString& name) {
            for (QAction* a : p.modeMenu()->actions())
                if (a->text() == name) a->trigger();
            return settle(p);
        };
        QVERIFY(choose(QStringLiteral("Hex")));
        QCOMPARE(p.currentPage(), Page::Hex);
        p.SetStream(fixtureSource(QStringLiteral("unit1.pas"), QStringLiteral("b.pas"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Hex);
        QVERIFY(choose(QStringLiteral("Picture")));  // does not fit: the page stays
        QCOMPARE(p.currentPage(), Page::Hex);
        p.SetStream(fixtureSource(QStringLiteral("notes.txt"), QStringLiteral("c.txt"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);  // as Automatic shows it
        p.SetStream(fixtureSource(QStringLiteral("drawing.png"), QStringLiteral("d.png"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Image);
        QVERIFY(choose(QStringLiteral("(Automatic)")));
        p.SetStream(fixtureSource(QStringLiteral("unit1.pas"), QStringLiteral("e.pas"), false));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::SynEdit);
    }

    // Save writes the whole file unless the focused hex view has more than one byte selected;
    // the button says which.
    void saveWritesTheFile() {
        PreviewPane p;
        QByteArray data;
        for (int i = 0; i < 36600; ++i) data.append(char(i * 7));
        p.SetStream(std::make_shared<MemoryPreviewSource>(data, QStringLiteral("C:\\x.bin"), true));
        QVERIFY(settle(p));
        QCOMPARE(p.currentPage(), Page::Hex);
        QVERIFY(!p.saveTakesRange());  // one byte under the cursor is no selection
        QString asked;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("whole.bin"));
        p.saveNamePrompt = [&](const QString& suggested, bool range) {
            asked = suggested;
            return range ? dir.filePath(QStringLiteral("range.bin")) : out;
        };
        p.actSave()->trigger();
        QTRY_VERIFY(QFile::exists(out));
        QCOMPARE(asked, QStringLiteral("x.bin"));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
        QCOMPARE(p.actSave()->text(), QStringLiteral("Save"));

        p.show();
        QApplication::setActiveWindow(&p);
        p.hexEditor()->setFocus();
        p.hexEditor()->setSelectionStart(100);
        p.hexEditor()->setSelectionEnd(199);
        QTRY_VERIFY(p.saveTakesRange());
        QCOMPARE(p.actSave()->text(), QStringLiteral("Save bytes"));
        p.actSave()->trigger();
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("range.bin"))));
        QFile r(dir.filePath(QStringLiteral("range.bin")));
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(r.readAll(), data.mid(100, 100));
    }

    // Only the first occurrence of the extension counts, and the first highlighter wins.
    void highlighterForExtension() {
        auto make = [](const QString& name, const QString& filter) {
            auto d = std::make_shared<HighlighterDefinition>();
            d->name = name;
            d->filter = filter;
            return HighlighterPtr(d);
        };
        const std::vector<HighlighterPtr> list = {make("A", "A (*.hpp;*.h)|*.hpp;*.h"), make("B", "B|*.h;*.c"),
                                                  make("C", "no bar *.x"), make("D", "D|*.C;*.x")};
        QCOMPARE(HighlighterForExtension(list, ".h"), list[1]);
        QCOMPARE(HighlighterForExtension(list, ".hpp"), list[0]);
        QCOMPARE(HighlighterForExtension(list, ".c"), list[1]);
        QCOMPARE(HighlighterForExtension(list, ".X"), list[3]);
        QCOMPARE(HighlighterForExtension(list, ".cs"), nullptr);
        QCOMPARE(HighlighterForExtension(list, ""), nullptr);
        // The shipped set covers every language once and gives .pas to Pascal.
        const auto shipped = HighlighterDefinition::loadAll();
        QCOMPARE(int(shipped.size()), 53);
        QCOMPARE(HighlighterForExtension(shipped, ".pas")->name, QStringLiteral("Object Pascal"));
        QCOMPARE(HighlighterForExtension(shipped, ".H")->name, QStringLiteral("C/C++"));
        QCOMPARE(HighlighterForExtension(shipped, ".txt"), nullptr);
    }

    // The rule table colours keywords, comments across lines and strings.
    void highlighting() {
        CodeView view;
        const auto shipped = HighlighterDefinition::loadAll();
        view.highlighter()->setDefinition(HighlighterForExtension(shipped, ".pas"));
        view.setPlainText(QStringLiteral("BEGIN x := 'end'; { a\ncomment } end;"));
        auto formatAt = [&](int block, int pos) {
            const QTextBlock b = view.document()->findBlockByNumber(block);
            for (const QTextLayout::FormatRange& r : b.layout()->formats())
                if (pos >= r.start && pos < r.start + r.length) return r.format;
            return QTextCharFormat();
        };
        QCOMPARE(formatAt(0, 0).fontWeight(), int(QFont::Bold));  // case-insensitive keyword
        QVERIFY(formatAt(0, 7).fontWeight() != int(QFont::Bold));  // 'end' inside a string
        QVERIFY(formatAt(1, 2).fontItalic());                        // the comment goes on
        QCOMPARE(formatAt(1, 10).fontWeight(), int(QFont::Bold));  // after it ends
    }

    void spreadsheetsAndSlides() {
        // Built at test time with libzip's own tools is not possible; write the parts with Qt.
        QTemporaryDir dir;
        QVERIFY(QProcess::execute(QStringLiteral("true"), {}) == 0);
        const QString ods = dir.filePath(QStringLiteral("t.ods"));
        const QString content = dir.filePath(QStringLiteral("content.xml"));
        QFile c(content);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.write(R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="March"><table:table-row><table:table-cell><text:p>Item</text:p></table:table-cell><table:table-cell><text:p>Cost</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>Paper</text:p></table:table-cell><table:table-cell><text:p>12</text:p></table:table-cell><table:table-cell table:number-columns-repeated="16000"/></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)");
        c.close();
        if (QProcess::execute(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"), ods, content}) != 0)
            QSKIP("zip is not installed");
        QString html, error;
        QVERIFY2(ExtractOfficeHtml(ods, QStringLiteral(".ods"), &html, &error), qPrintable(error));
        QVERIFY(html.contains(QStringLiteral("<h3>March</h3>")));
        QVERIFY(html.contains(QStringLiteral("<td>Paper</td><td>12</td>")));
        QVERIFY(html.size() < 4000);  // empty repeated cells are not multiplied
        QVERIFY(!ExtractOfficeHtml(fixture(QStringLiteral("notes.txt")), QStringLiteral(".docx"), &html, &error));
        QVERIFY(error.contains(QStringLiteral("notes.txt")));
    }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
