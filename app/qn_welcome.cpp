/*
 * Starts the program: it parses the command line, sets up the global config and translations,
 * loads the filesystem library, and then either renders screenshots or runs the windows. A
 * per-user local socket keeps a single instance. A second start first tries to forward its
 * arguments to a running one and ends if that works; otherwise it listens itself so later starts
 * can reach it. The global config is set first and reset to null on every return after that point,
 * and the windows are destroyed before the config is saved.
 */
#include "qn_welcome.h"

#include <unistd.h>

#include <QApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include "GlobalSettings.h"
#include "formrecoverstatus.h"
#include "frmmain.h"
#include "globalvars_undelix.h"
#include "new_scan.h"
#include "qn_common_consts.h"
#include "qn_fmSplash.h"
#include "screenshots.h"
#include "stardelegate.h"
#include "translations.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

// args[0], the program name, is skipped. A value option with nothing after it falls through, so a
// final "--lang" matches the "--" branch and becomes the error. The last unknown option and the
// last plain word win.
TStartOptions ParseArguments(const QStringList& args) {
    TStartOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--no-splash")) {
            o.noSplash = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--screenshots") && i + 1 < args.size()) {
            o.screenshots = args[++i];
            // Screenshot mode never shows the splash.
            o.noSplash = true;
        } else if (a == QLatin1String("--preview-image") && i + 1 < args.size()) {
            o.previewImage = args[++i];
        } else if (a == QLatin1String("--lang") && i + 1 < args.size()) {
            // Codes are upper-cased, so "--lang de" gives "DE".
            o.language = args[++i].toUpper();
        } else if (a.startsWith(QLatin1String("--"))) {
            o.error = a;
        } else {
            o.path = a;
        }
    }
    return o;
}

QString TInstanceGuard::DefaultName() {
    // The name carries the user ID, so each user gets their own instance; for example, uid 1000
    // gives "undelix-1000".
    return QStringLiteral("undelix-%1").arg(static_cast<qulonglong>(::getuid()));
}

TInstanceGuard::TInstanceGuard(const QString& name, QObject* parent) : QObject(parent), name_(name) {
    // UserAccessOption restricts the socket to the same user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // Every pending connection is drained, and each socket deletes itself once it disconnects.
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                QDataStream in(s);
                // The transaction lets a list split over several readyRead signals be read whole:
                // a short read rolls back, and the next signal retries from the start.
                in.startTransaction();
                QStringList args;
                in >> args;
                if (!in.commitTransaction()) return;  // wait for the rest
                // The reply goes out before the signal, so the sender's wait ends as soon as the
                // list is complete.
                s->write("ok");
                s->flush();
                emit ArgumentsReceived(args);
            });
        }
    });
}

TInstanceGuard::~TInstanceGuard() { server_.close(); }

// Returns true once connected and written, whether or not a reply comes, and false only when no
// server accepts or writing times out. Each wait may take the whole timeout, so the call can last
// up to three times timeoutMs.
bool TInstanceGuard::ForwardToRunning(const QStringList& args, int timeoutMs) const {
    QLocalSocket s;
    s.connectToServer(name_);
    if (!s.waitForConnected(timeoutMs)) return false;
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << args;
    s.write(data);
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    // The answer says the arguments arrived; an instance that hangs still counts as running.
    s.waitForReadyRead(timeoutMs);
    s.disconnectFromServer();
    return true;
}

bool TInstanceGuard::Listen(bool* otherWasRunning) {
    // Any listen failure other than the name being in use returns false at once; a name in use
    // leads to removing it and one more try.
    if (otherWasRunning) *otherWasRunning = false;
    if (server_.listen(name_)) return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered (ForwardToRunning came first): a socket left by an ended process.
    if (otherWasRunning) *otherWasRunning = true;
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

namespace {

void ShowStartError(const QString& text) {
    // The text goes to stderr as well as to a modal box.
    std::fprintf(stderr, "undelix: %s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("undelix::app::RunProgram", "Error"), text);
    box.exec();
}

}  // namespace

int RunProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(undelix::ProductName));
    QApplication::setOrganizationName(QString::fromLatin1(undelix::OrganisationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(undelix::ProductName));
    const TStartOptions options = ParseArguments(QCoreApplication::arguments());
    // Help prints the usage to stdout and exits with 0. An unknown option prints it to stderr and
    // exits with 2, before any config or library is set up.
    if (options.help || !options.error.isEmpty()) {
        std::fprintf(options.help ? stdout : stderr, "%s",
                     "Usage: undelix [--no-splash] [IMAGE-OR-DEVICE]\n"
                     "       undelix --screenshots FOLDER [--lang EN|DE] [--preview-image IMAGE] IMAGE\n");
        return options.help ? 0 : 2;
    }

    // The config lives on this stack frame, and the global pointer to it is reset before each
    // return below.
    TGlobalConfig config;
    undelix::SetGlobalConfig(&config);
    // A --lang value overrides the saved language.
    const QString language = options.language.isEmpty() ? undelix::GetCurrentLanguage() : options.language;
    undelix::InstallTranslators(app, language);

    std::string error;
    const undelix::cli::UndelfsApi* api = undelix::cli::LoadUndelfs(&error);
    // Without the library, the error text is shown and the program exits with 1.
    if (!api) {
        ShowStartError(QCoreApplication::translate("undelix::app::RunProgram", "Undelix cannot start: %1")
                           .arg(QString::fromStdString(error)));
        undelix::SetGlobalConfig(nullptr);
        return 1;
    }
    SetApi(api);
    TStarDelegate::SetGraphicsDir(undelix::GraphicsDir());

    if (!options.screenshots.isEmpty()) {
        // ForceSave is cleared again after RunScreenshots, so anything the run sets there is
        // undone before returning.
        config.ForceSave = false;
        config.Language = language;  // the flag shows the language rendered; nothing is stored
        const int code = RunScreenshots(app, api, &config, options.screenshots, options.path, language,
                                        options.previewImage);
        config.ForceSave = false;
        undelix::SetGlobalConfig(nullptr);
        return code;
    }

    // One instance per user: a second start hands its arguments over and ends.
    TInstanceGuard guard;
    // The arguments go over without the program name, with 1500 ms for each wait.
    const QStringList forwarded = QCoreApplication::arguments().mid(1);
    if (guard.ForwardToRunning(forwarded, 1500)) {
        config.ForceSave = false;
        undelix::SetGlobalConfig(nullptr);
        return 0;
    }
    bool otherWasRunning = false;
    // Listen's result is not checked, so the program runs on even when it cannot receive forwarded
    // arguments.
    guard.Listen(&otherWasRunning);
    // The splash is skipped after a stale socket was found and when --no-splash was given.
    if (!otherWasRunning && !options.noSplash) {
        undelix::ShowSplash(language, undelix::DefaultSplashImage());
        undelix::CloseSplash(5000);
    }

    int code;
    {
        // The windows, in their order: main window, scan wizard, (preview), recovery status.
        TfmMain fmMain(&config);
        undelix::Tfmnewscan fmnewscan(api, &config, &fmMain);
        TfrmRecoverStatus frmRecoverStatus(&fmMain);
        fmMain.SetScanWizard(&fmnewscan);
        fmMain.SetRecoverStatus(&frmRecoverStatus);
        if (!options.path.isEmpty()) fmnewscan.setPreselectedPath(options.path);
        QObject::connect(&guard, &TInstanceGuard::ArgumentsReceived, &fmMain, &TfmMain::ForwardedArguments);
        // WMAfterCreate runs once the event loop has started.
        QTimer::singleShot(0, &fmMain, &TfmMain::WMAfterCreate);
        code = app.exec();
        fmMain.FormDestroy();  // while the wizard still holds the volume
    }
    config.SaveToRegistry();
    undelix::SetGlobalConfig(nullptr);
    return code;
}

}  // namespace undelix::app
