// Renders the preview's main states to PNG files, in English and German, for people to look
// at: preview_screens OUTDIR [FIXTUREDIR DATADIR]
#include "extensions_dialog.h"
#include "preview_pane.h"
#include "preview_source.h"
#include "hex_view.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QThread>
#include <QTranslator>
#include <QTreeWidget>
#include <cstdio>

using namespace undelix::preview;

namespace {

// Set once in main before any shoot call: output, fixture and data folders.
QString gFixtures, gData, gOut;

// Waits at most 200 × 50 ms, about 10 s, for previewSettled. Callers ignore a false result and
// take the picture anyway.
bool waitSettled(PreviewPane& p) {
    QSignalSpy spy(&p, &PreviewPane::previewSettled);
    for (int i = 0; i < 200 && spy.isEmpty(); ++i) spy.wait(50);
    return !spy.isEmpty();
}

// Showing the widget and processing events before grab lets a pending layout and paint happen. A
// failed write is reported on stderr and does not stop the run.
void save(QWidget& w, const QString& name) {
    w.show();
    QApplication::processEvents();
    const QString path = QDir(gOut).filePath(name);
    if (!w.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Each state is saved as name + "_" + lang + ".png", for example "preview_pdf_en.png".
void shoot(const QString& lang) {
    const QString sfx = u'_' + lang + QStringLiteral(".png");
    PreviewPane p;
    p.resize(720, 480);
    p.show();
    auto file = [](const QString& n, bool deleted) {
        // The shown path is made up; only the fixture path is read.
        return std::make_shared<FilePreviewSource>(QDir(gFixtures).filePath(n), deleted, QStringLiteral("C:\\Users\\anna\\") + n);
    };
    p.SetStream(file(QStringLiteral("photo.jpg"), true));
    waitSettled(p);
    save(p, QStringLiteral("preview_picture") + sfx);

    p.SetStream(file(QStringLiteral("unit1.pas"), true));
    waitSettled(p);
    save(p, QStringLiteral("preview_source") + sfx);

    p.SetStream(file(QStringLiteral("report.pdf"), false));
    waitSettled(p);
    QTimer::singleShot(300, [] {});
    // Pumps events for about 300 ms after the pane settles, before the grab.
    for (int i = 0; i < 10; ++i) { QApplication::processEvents(); QThread::msleep(30); }
    save(p, QStringLiteral("preview_pdf") + sfx);

    p.SetStream(file(QStringLiteral("minutes.docx"), true));
    waitSettled(p);
    save(p, QStringLiteral("preview_document") + sfx);

    p.SetStream(file(QStringLiteral("tone.mp3"), true));
    waitSettled(p);
    save(p, QStringLiteral("preview_media") + sfx);

    // A large deleted video asks first.
    p.SetStream(std::make_shared<PatternPreviewSource>(PreviewPane::LargeFileThreshold + 1,
                                                        QStringLiteral("C:\\Videos\\holiday.mp4")));
    waitSettled(p);
    save(p, QStringLiteral("preview_large") + sfx);

    // The hex view of a 5 GiB deleted file, scrolled past 4 GiB, with a selection.
    p.SetStream(std::make_shared<PatternPreviewSource>(5LL << 30, QStringLiteral("C:\\disk.img")));
    waitSettled(p);
    HexView* hex = p.hexEditor();
    // The offsets lie past 4 GiB, so the offsets shown need more than 32 bits.
    hex->setOffset((4LL << 30) + 0x120);
    hex->setSelectionStart((4LL << 30) + 0x134);
    hex->setSelectionEnd((4LL << 30) + 0x15B);
    save(p, QStringLiteral("preview_hex") + sfx);

    // The language is passed upper-cased, "EN" or "DE".
    ExtensionsDialog dlg(gData, lang.toUpper());
    QTreeWidget* list = dlg.list();
    // Checks the first two children of the first top-level item only when they exist, so a smaller
    // list is shown unchecked.
    if (list->topLevelItemCount() > 0 && list->topLevelItem(0)->childCount() > 1) {
        list->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        list->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);
    }
    save(dlg, QStringLiteral("filetype_filter") + sfx);
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps a set platform plugin; otherwise offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_screens OUTDIR [FIXTUREDIR DATADIR]\n");
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    gFixtures = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(UNDELIX_SOURCE_DIR "/tests/preview/data");
    gData = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(UNDELIX_SOURCE_DIR "/data");
    // Creates the output folder and its parents if missing.
    QDir().mkpath(gOut);
    shoot(QStringLiteral("en"));
    QTranslator de;
    // The English pictures are already written before this check, so exit code 1 still leaves them
    // on disk.
    if (!de.load(QStringLiteral(":/i18n/preview_de.qm"))) {
        std::fprintf(stderr, "German translation missing\n");
        return 1;
    }
    QApplication::installTranslator(&de);
    shoot(QStringLiteral("de"));
    return 0;
}
