#include "hex_view.h"

#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace undelix::preview;

namespace {

std::shared_ptr<MemoryPreviewSource> bytes(int n) {
    QByteArray d;
    for (int i = 0; i < n; ++i) d.append(char(0x30 + i % 10));
    return std::make_shared<MemoryPreviewSource>(d, QStringLiteral("X:\\data.bin"));
}

// True when a rectangle of the rendered viewport holds any non-white pixel.
bool inked(const QImage& img, QRect r) {
    r = r.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != Qt::white) return true;
    return false;
}

}  // namespace

class HexEditorTest : public QObject {
    Q_OBJECT
    HexView* hex = nullptr;

    QImage render() { return hex->viewport()->grab().toImage(); }
    QRect hexCell(int row, int k) {
        const int w = hex->fontMetrics().horizontalAdvance(QStringLiteral("00"));
        return QRect(hex->hexX(k), hex->rowY(row), w, hex->fontMetrics().height());
    }
    QPoint cellCentre(int row, int k) { return hexCell(row, k).center(); }

private slots:
    void init() {
        hex = new HexView;
        hex->resize(700, 500);
        hex->show();
        QVERIFY(QTest::qWaitForWindowExposed(hex));
    }
    void cleanup() { delete hex; }

    // 16 bytes: one line, no scrolling; 17 bytes: a second line with one byte and blanks.
    void linesAndBlankCells() {
        hex->setStream(bytes(16));
        QCOMPARE(hex->maxTopLine(), 0);
        QCOMPARE(hex->verticalScrollBar()->maximum(), 0);
        QImage img = render();
        QVERIFY(inked(img, hexCell(0, 15)));
        QVERIFY(!inked(img, hexCell(1, 0)));

        hex->setStream(bytes(17));
        img = render();
        QVERIFY(inked(img, hexCell(1, 0)));
        for (int k = 1; k < 16; ++k) QVERIFY2(!inked(img, hexCell(1, k)), qPrintable(QString::number(k)));
        QVERIFY(!inked(img, QRect(hex->textX(1), hex->rowY(1), hex->textX(16) - hex->textX(1), hex->fontMetrics().height())));
    }

    void offsetColumn_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00000000";
        QTest::newRow("below 4 GiB") << qint64(0xFFFFFFF0) << "FFFFFFF0";
        QTest::newRow("4 GiB") << (qint64(1) << 32) << "100000000";
        QTest::newRow("40 GiB") << (qint64(40) << 30) + 0x10 << "A00000010";
    }
    void offsetColumn() {
        QFETCH(qint64, offset);
        QFETCH(QString, text);
        QCOMPARE(HexView::offsetText(offset), text);
    }

    // The offset column never runs into the first hex byte, whatever the size.
    void offsetColumnFits() {
        for (qint64 size : {qint64(16), qint64(6) << 30, qint64(1) << 40, qint64(1) << 50}) {
            hex->setStream(std::make_shared<PatternPreviewSource>(size, QStringLiteral("X:\\d")));
            const int w = hex->fontMetrics().horizontalAdvance(HexView::offsetText(size - 1));
            QVERIFY2(w < hex->hexX(0), qPrintable(QString::number(size)));
            QCOMPARE(hex->byteAt(QPoint(hex->hexX(0) + 1, hex->rowY(0) + 2)), hex->offset());
        }
        hex->setStream(bytes(16));
        QCOMPARE(hex->hexX(0), hex->columOffsetWidth());
    }

    // Byte under a point, in the hex and in the text area, with an offset beyond 4 GiB.
    void hitTesting() {
        auto src = std::make_shared<PatternPreviewSource>(qint64(6) << 30, QStringLiteral("X:\\big"));
        hex->setStream(src);
        const qint64 base = (qint64(4) << 30) + 0x40;
        hex->setOffset(base + 5);  // rounded down to the line
        QCOMPARE(hex->offset(), base);
        const int lh = hex->lineHeight();
        struct Case { int row, col; bool text; };
        for (const Case c : {Case{0, 0, false}, Case{0, 15, false}, Case{3, 7, false}, Case{0, 0, true}, Case{2, 15, true}}) {
            const QPoint p = c.text ? QPoint(hex->textX(c.col) + 2, hex->rowY(c.row) + lh / 2)
                                    : QPoint(hex->hexX(c.col) + 2, hex->rowY(c.row) + lh / 2);
            QCOMPARE(hex->byteAt(p), base + c.row * 16 + c.col);
        }
        QCOMPARE(hex->byteAt(QPoint(10, hex->rowY(1) + 2)), qint64(-1));  // offset column
    }

    // 40 GiB: the bar is scaled to 0..32767 and its end shows the last page.
    void scaledScrollBarReachesLastPage() {
        const qint64 size = qint64(40) << 30;
        hex->setStream(std::make_shared<PatternPreviewSource>(size, QStringLiteral("X:\\huge")));
        const int page = hex->visibleLines();
        QScrollBar* bar = hex->verticalScrollBar();
        QCOMPARE(bar->maximum() + bar->pageStep() - 1, 32767);
        QCOMPARE(hex->maxTopLine(), size / 16 - 1);
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(hex->topLine(), hex->maxTopLine());
        hex->scrollToThumb(bar->maximum());
        QCOMPARE(hex->topLine(), hex->maxTopLine() - page + 1);
        QCOMPARE(hex->offset(), hex->topLine() * 16);
        // Half way along the bar is half way through the data.
        hex->scrollToThumb(bar->maximum() / 2);
        QVERIFY(qAbs(hex->topLine() * 2 - hex->maxTopLine()) < hex->maxTopLine() / 1000);
    }

    // 1 MiB: unscaled, every thumb position is its own line; no early jump to the end.
    void unscaledScrollBar() {
        hex->setStream(std::make_shared<PatternPreviewSource>(1 << 20, QStringLiteral("X:\\mib")));
        QScrollBar* bar = hex->verticalScrollBar();
        const int page = hex->visibleLines();
        QCOMPARE(bar->maximum(), 65536 - page);
        for (int t : {0, 1, 1000, bar->maximum() - 1, bar->maximum()}) {
            bar->setSliderPosition(t);
            QCOMPARE(hex->topLine(), qint64(t));
        }
        // The last line is on screen at the thumb's end.
        QCOMPARE(hex->topLine() + page - 1, hex->maxTopLine());
    }

    // A partial last line can be scrolled to as well.
    void partialLastLineReachable() {
        hex->setStream(bytes(16 * 1000 + 3));
        QScrollBar* bar = hex->verticalScrollBar();
        bar->setSliderPosition(bar->maximum());
        QCOMPARE(hex->topLine() + hex->visibleLines() - 1, qint64(1000));
    }

    void keys() {
        hex->setStream(std::make_shared<PatternPreviewSource>(1 << 20, QStringLiteral("X:\\mib")));
        const int page = hex->visibleLines();
        QTest::keyClick(hex, Qt::Key_PageDown);
        QCOMPARE(hex->topLine(), qint64(page));
        QTest::keyClick(hex, Qt::Key_Down);
        QCOMPARE(hex->topLine(), qint64(page + 1));
        QTest::keyClick(hex, Qt::Key_Up);
        QTest::keyClick(hex, Qt::Key_Up);
        QCOMPARE(hex->topLine(), qint64(page - 1));
        QTest::keyClick(hex, Qt::Key_PageUp);
        QCOMPARE(hex->topLine(), qint64(0));
        QTest::keyClick(hex, Qt::Key_Up);
        QCOMPARE(hex->topLine(), qint64(0));
        QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(hex->topLine(), hex->maxTopLine());
        QTest::keyClick(hex, Qt::Key_PageDown);
        QCOMPARE(hex->topLine(), hex->maxTopLine());
        QCOMPARE(hex->offset(), hex->maxTopLine() * 16);
    }

    // Dragging backwards selects the same range as dragging forwards.
    void mouseSelectionBothWays() {
        hex->setStream(bytes(200));
        QWidget* vp = hex->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, cellCentre(1, 2));
        QTest::mouseMove(vp, cellCentre(3, 5));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cellCentre(3, 5));
        const qint64 s = hex->selectionStart(), e = hex->selectionEnd();
        QCOMPARE(s, qint64(18));
        QCOMPARE(e, qint64(53));
        hex->selectNone();
        QTest::mousePress(vp, Qt::LeftButton, {}, cellCentre(3, 5));
        QTest::mouseMove(vp, cellCentre(1, 2));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cellCentre(1, 2));
        QCOMPARE(hex->selectionStart(), s);
        QCOMPARE(hex->selectionEnd(), e);
    }

    void copyKeepsLineBreaks() {
        hex->setStream(std::make_shared<MemoryPreviewSource>(QByteArray("\x41\x00\x42\x0D\x0A", 5), QStringLiteral("X:\\t")));
        hex->selectAll();
        QApplication::clipboard()->clear();
        QTest::keyClick(hex, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A.B\r\n"));
        // Windows-1252 for 0x80..0x9F; other control codes become dots.
        QCOMPARE(HexView::bytesToClipboardText(QByteArray("\x80\x93\x81\x09\xE4\x7F", 6)), QStringLiteral("\u20AC\u201C..\u00E4."));
    }

    void saveOneByte() {
        hex->setStream(bytes(40));
        hex->setSelectionStart(7);
        hex->setSelectionEnd(7);
        QTemporaryDir dir;
        const QString f = dir.filePath(QStringLiteral("one.bin"));
        QString error;
        QVERIFY2(hex->saveSelection(f, &error), qPrintable(error));
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("7"));
        // A file that cannot be created is an error with the file's name.
        QVERIFY(!hex->saveSelection(dir.filePath(QStringLiteral("missing/one.bin")), &error));
        QVERIFY(error.contains(QStringLiteral("one.bin")));
    }

    // A click below the last data line starts a selection past the end: nothing to save or copy.
    void selectionPastTheEndHoldsNothing() {
        hex->setStream(bytes(20));
        QWidget* vp = hex->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentre(5, 3));
        QVERIFY(hex->selectionStart() >= 20);
        QTemporaryDir dir;
        const QString f = dir.filePath(QStringLiteral("none.bin"));
        QVERIFY(!hex->saveSelection(f));
        QVERIFY(!QFile::exists(f));
        QCOMPARE(hex->copyToClipBoard(), HexView::CopyResult::NothingSelected);
        // Dragged back into the data, it selects up to the last byte.
        QTest::mousePress(vp, Qt::LeftButton, {}, cellCentre(5, 3));
        QTest::mouseMove(vp, cellCentre(0, 4));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, cellCentre(0, 4));
        qint64 first, last;
        QVERIFY(hex->selectedRange(&first, &last));
        QCOMPARE(first, qint64(4));
        QCOMPARE(last, qint64(19));
    }

    // A paint reads only the lines on screen, whatever the size; a busy source does not block.
    void paintReadsOnlyVisibleLines() {
        auto src = std::make_shared<PatternPreviewSource>(qint64(40) << 30, QStringLiteral("X:\\huge"));
        hex->setStream(src);
        hex->scrollToThumb(hex->verticalScrollBar()->maximum());
        const qint64 before = src->bytesRead();
        render();
        const qint64 read = src->bytesRead() - before;
        QVERIFY(read > 0);
        QVERIFY(read <= qint64(hex->visibleLines()) * 16);

        auto mem = std::make_shared<MemoryPreviewSource>(QByteArray(64, 'x'), QStringLiteral("X:\\m"));
        hex->setStream(mem);
        const QImage shown = render();
        mem->setBusy(true);
        QCOMPARE(render(), shown);  // the lines read before stay on screen
        mem->setBusy(false);
    }
};

QTEST_MAIN(HexEditorTest)
#include "hexeditor_test.moc"
