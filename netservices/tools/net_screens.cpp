// Renders the Options page (services off and on), the help window (main and search page) and the
// update progress window to PNG files, in English and German: net-screenshots OUTDIR [LANG [IMAGE]].
// Runs offscreen; the settings are a temporary INI file, nothing is sent.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

#include "settings.h"
#include "options_dialog.h"
#include "program_state.h"
#include "help_window.h"
#include "notice_window.h"
#include "update_window.h"
#include "online_services.h"
#include "translations.h"

using namespace undelix;

// Shows the widget, lets pending events settle layout and painting, then grabs its pixels. A
// failed write is reported on stderr and counted by the caller.
static bool Save(QWidget* w, const QString& file) {
    w->show();
    QApplication::processEvents();
    const bool ok = w->grab().save(file);
    if (!ok) std::fprintf(stderr, "net-screenshots: cannot write %s\n", qPrintable(file));
    return ok;
}

int main(int argc, char** argv) {
    // A platform already chosen in the environment is kept; otherwise offscreen is used, so no
    // display is needed. This has to happen before QApplication is built.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: net-screenshots OUTDIR [LANG [IMAGE]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList languages{QStringLiteral("EN"), QStringLiteral("DE")};
    // A given language replaces the English and German pair. It is upper-cased, so "de" gives DE
    // and files ending in "_de.png".
    if (argc > 2) languages = QStringList{QString::fromLocal8Bit(argv[2]).toUpper()};
    QDir().mkpath(out);
    QTemporaryDir tmp;
    // Settings live in a fresh INI file inside a temporary directory that is removed when tmp goes
    // out of scope, so the user's configuration is not touched.
    auto store = SettingsStore::OpenIniFile(tmp.filePath(QStringLiteral("settings.ini")));
    Settings config(store.get());
    config.ForceSave = false;
    OverrideDataDir(QStringLiteral(UNDELIX_SOURCE_DATA));

    int failures = 0;
    for (const QString& lang : languages) {
        InstallTranslators(app, lang);
        config.Language = lang;
        const QString suffix = QLatin1Char('_') + lang.toLower() + QStringLiteral(".png");
        {
            // Each block builds its dialog from the settings as they stand, so setting the address
            // and statistics flag first decides which state the page shows.
            config.ServiceBaseUrl.clear();
            config.SendUsageStatistics = false;
            net::OptionsDialog page(&config);
            page.adjustSize();
            failures += !Save(&page, out + QStringLiteral("/options_off") + suffix);
        }
        {
            config.ServiceBaseUrl = QStringLiteral("https://updates.example.org");
            config.SendUsageStatistics = true;
            net::OptionsDialog page(&config);
            page.adjustSize();
            failures += !Save(&page, out + QStringLiteral("/options_on") + suffix);
        }
        // Context 100 gives the search page and 1 the main page; each gets its own window.
        for (const int context : {1, 100}) {
            net::HelpWindow help;
            help.OpenPage(net::LocalHelpPage(DataDir() + QStringLiteral("help/"), lang, context));
            failures += !Save(&help, out + (context == 100 ? QStringLiteral("/help_search") : QStringLiteral("/help_main")) + suffix);
        }
        {
            net::UpdateWindow update;
            // 42 of 100 puts the bar at 42 percent.
            update.SetProgress(42, 100);
            failures += !Save(&update, out + QStringLiteral("/update_progress") + suffix);
        }
    }
    // The exit status is 1 when any image could not be written, 2 for a missing argument and 0
    // otherwise.
    return failures ? 1 : 0;
}
