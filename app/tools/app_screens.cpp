// Renders the program's main states on a scanned image to PNG files, each name ending in
// "-<language>.png" (make screenshots):
//   undelix-screenshots OUTDIR LANG IMAGE [PREVIEW-IMAGE]
// With PREVIEW-IMAGE, the preview pane and the search are shown on that volume's files.  The
// settings are read as the program reads them and never stored.
#include <QApplication>
#include <cstdio>
#include <string>

#include "program_state.h"
#include "product_info.h"
#include "screenshots.h"
#include "settings.h"
#include "star_delegate.h"
#include "translations.h"
#include "volume_calls.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(undelix::ProductName));
    QApplication::setOrganizationName(QString::fromLatin1(undelix::OrganisationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(undelix::ProductName));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4 || args.size() > 5) {
        std::fprintf(stderr, "usage: undelix-screenshots OUTDIR LANG IMAGE [PREVIEW-IMAGE]\n");
        return 2;
    }
    const QString folder = args[1];
    const QString language = args[2].toUpper();
    const QString image = args[3];
    const QString previewImage = args.size() > 4 ? args[4] : QString();

    Settings config;
    config.LoadFromRegistry();
    undelix::SetGlobalConfig(&config);
    undelix::InstallTranslators(app, language);

    std::string error;
    const undelix::cli::UndelfsApi* api = undelix::cli::LoadUndelfs(&error);
    if (!api) {
        std::fprintf(stderr, "undelix-screenshots: %s\n", error.c_str());
        undelix::SetGlobalConfig(nullptr);
        return 1;
    }
    undelix::app::SetApi(api);
    undelix::app::StarDelegate::SetGraphicsDir(undelix::GraphicsDir());

    config.ForceSave = false;
    config.Language = language;  // the flag shows the language rendered; nothing is stored
    const int code = undelix::app::RunScreenshots(app, api, &config, folder, image, language, previewImage);
    undelix::SetGlobalConfig(nullptr);
    return code;
}
