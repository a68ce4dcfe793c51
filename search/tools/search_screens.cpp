// Renders the search dialog in English and German as PNG files: search_screens OUTDIR
#include "search_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QSpinBox>
#include <QTranslator>
#include <cstdio>

using namespace undelix::search;

// Renders one picture of the dialog with a folder, several masks, a size range, a quality and file
// flags set, and saves it in dir as search_dialog_ followed by the language and .png.
static void shoot(const QString& dir, const QString& lang) {
    SearchOptions o;
    o.parentFolderPath = QStringLiteral("C:\\Users\\anna\\Pictures");
    o.wildMask = QStringLiteral("*.jpg;*.jpeg;*.png;");
    o.record.bRecurseFolders = 1;
    o.record.eSizeType = st_kb;
    o.record.lSizeFrom = 100 * 1024;
    o.record.lSizeTo = 8000 * 1024;
    o.record.wMinQuality = 60;
    o.record.eCheckFlags = ff_hidden | ff_directory;
    o.record.eFileFlags = ff_hidden;
    SearchDialog dlg(&o, nullptr);
    dlg.cb_checkdate->setChecked(true);
    dlg.show();
    // Pending events are processed so layout and painting happen before grab.
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(QStringLiteral("search_dialog_%1.png").arg(lang));
    // The path is printed only when the save succeeds.
    if (dlg.grab().save(path)) std::printf("%s\n", qPrintable(path));
}

int main(int argc, char** argv) {
    // The offscreen platform is the default, so the tool runs without a display; a QT_QPA_PLATFORM
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_screens OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    shoot(dir, QStringLiteral("en"));
    QTranslator de;
    // The English picture is written first; if the German translation does not load, the tool ends
    // with code 1 after it.
    if (!de.load(QStringLiteral(":/i18n/search_de.qm"))) return 1;
    QApplication::installTranslator(&de);
    // German as the default locale, so numbers in the dialog take German separators.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    shoot(dir, QStringLiteral("de"));
    return 0;
}
