/*
 * Starts the program: parses arguments, loads settings and translations, loads the undelfs library
 * and keeps one instance per user. InstanceGuard does the last through a per-user local socket. A
 * new start first tries ForwardToRunning and calls Listen only when no instance took its
 * arguments; the listener replies "ok" and emits the arguments it received. RunProgram then builds
 * the windows, runs the event loop, destroys the main window's contents while the wizard still
 * holds the volume, and saves the settings.
 */
#include "startup.h"

#include <unistd.h>

#include <QApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include "settings.h"
#include "recover_status_window.h"
#include "main_window.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "product_info.h"
#include "splash_screen.h"
#include "online_services.h"
#include "star_delegate.h"
#include "translations.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

// Index 0, the program name, is skipped. Later arguments win: of two paths the last is kept, and
// the last unknown "--" option becomes the error.
StartOptions ParseArguments(const QStringList& args) {
    StartOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--no-splash")) {
            o.noSplash = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            o.error = a;
        } else {
            o.path = a;
        }
    }
    return o;
}

QString InstanceGuard::DefaultName() {
    // The user id keeps each user's socket apart: uid 1000 gives "undelix-1000".
    return QStringLiteral("undelix-%1").arg(static_cast<qulonglong>(::getuid()));
}

InstanceGuard::InstanceGuard(const QString& name, QObject* parent) : QObject(parent), name_(name) {
    // UserAccessOption limits the socket to the user who created it.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                QDataStream in(s);
                // The transaction lets a list that arrives in pieces be read once it is complete;
                // a partial read rolls back and waits for the next readyRead.
                in.startTransaction();
                QStringList args;
                in >> args;
                if (!in.commitTransaction()) return;  // wait for the rest
                // The reply ends the sender's wait in ForwardToRunning.
                s->write("ok");
                s->flush();
                emit ArgumentsReceived(args);
            });
        }
    });
}

InstanceGuard::~InstanceGuard() { server_.close(); }

bool InstanceGuard::ForwardToRunning(const QStringList& args, int timeoutMs) const {
    QLocalSocket s;
    s.connectToServer(name_);
    // No listener within the timeout means no instance is running, so the caller goes on to start
    // one.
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

bool InstanceGuard::Listen(bool* otherWasRunning) {
    if (otherWasRunning) *otherWasRunning = false;
    // AddressInUseError is the only failure retried; any other error leaves the guard without a
    // listener.
    if (server_.listen(name_)) return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;
    // Nobody answered (ForwardToRunning came first): a socket left by an ended process.
    if (otherWasRunning) *otherWasRunning = true;
    // Removes the leftover socket so listening on the same name can succeed.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

namespace {

void ShowStartError(const QString& text) {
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
    const StartOptions options = ParseArguments(QCoreApplication::arguments());
    if (options.help || !options.error.isEmpty()) {
        std::fprintf(options.help ? stdout : stderr, "%s",
                     "Usage: undelix [--no-splash] [IMAGE-OR-DEVICE]\n");
        // Help prints the usage to stdout and exits with 0; an unknown option prints it to stderr
        // and exits with 2.
        return options.help ? 0 : 2;
    }

    Settings config;
    config.LoadFromRegistry();  // the stored choices (language, services) hold from the start
    // The global pointer is cleared on every return below, before `config` goes out of scope.
    undelix::SetGlobalConfig(&config);
    const QString language = undelix::GetCurrentLanguage();
    undelix::InstallTranslators(app, language);

    std::string error;
    const undelix::cli::UndelfsApi* api = undelix::cli::LoadUndelfs(&error);
    if (!api) {
        ShowStartError(QCoreApplication::translate("undelix::app::RunProgram", "Undelix cannot start: %1")
                           .arg(QString::fromStdString(error)));
        undelix::SetGlobalConfig(nullptr);
        return 1;
    }
    SetApi(api);
    StarDelegate::SetGraphicsDir(undelix::GraphicsDir());

    // One instance per user: a second start hands its arguments over and ends.
    InstanceGuard guard;
    const QStringList forwarded = QCoreApplication::arguments().mid(1);
    // Forwarding is tried before listening. When a running instance takes the arguments, this
    // start clears ForceSave and ends without building any window.
    if (guard.ForwardToRunning(forwarded, 1500)) {
        config.ForceSave = false;
        undelix::SetGlobalConfig(nullptr);
        return 0;
    }
    bool otherWasRunning = false;
    // The result is ignored: when listening fails, the program still runs but receives no
    // forwarded arguments.
    guard.Listen(&otherWasRunning);
    // A leftover socket means an earlier process just ended or crashed; then both the splash and
    // the update check are skipped.
    if (!otherWasRunning && !options.noSplash) {
        undelix::ShowSplash(language, undelix::DefaultSplashImage());
        undelix::CloseSplash(5000);
    }
    // Both answer later on the event loop; without a service address nothing is sent.
    if (!otherWasRunning) undelix::net::Services()->CheckForUpdate();
    undelix::net::Services()->SendStatistics();

    int code;
    {
        // The windows, in their order: main window, scan wizard, (preview), recovery status.
        MainWindow fmMain(&config);
        // Destroyed in reverse order at the end of the block: the status window first, then the
        // wizard, then the main window.
        undelix::ScanWizard fmnewscan(api, &config, &fmMain);
        RecoverStatusWindow frmRecoverStatus(&fmMain);
        fmMain.SetScanWizard(&fmnewscan);
        fmMain.SetRecoverStatus(&frmRecoverStatus);
        if (!options.path.isEmpty()) fmnewscan.setPreselectedPath(options.path);
        QObject::connect(&guard, &InstanceGuard::ArgumentsReceived, &fmMain, &MainWindow::ForwardedArguments);
        // The zero-delay timer runs WMAfterCreate once the event loop has started.
        QTimer::singleShot(0, &fmMain, &MainWindow::WMAfterCreate);
        code = app.exec();
        fmMain.FormDestroy();  // while the wizard still holds the volume
    }
    // Saved after the windows' block has ended.
    config.SaveToRegistry();
    undelix::SetGlobalConfig(nullptr);
    return code;
}

}  // namespace undelix::app
