// F1 in each window of the program asks the online help for the form name the help server
// has always known that window by, whatever the window's own name is now.
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>
#include <functional>
#include <memory>

#include "about_box.h"
#include "extensions_dialog.h"
#include "folder_picker_dialog.h"
#include "local_http_server.h"
#include "main_window.h"
#include "help_window.h"
#include "notice_window.h"
#include "online_services.h"
#include "options_dialog.h"
#include "program_state.h"
#include "recover_status_window.h"
#include "recycle_options_dialog.h"
#include "scan_wizard.h"
#include "search_dialog.h"
#include "settings.h"
#include "splash_screen.h"
#include "update_window.h"
#include "volume_calls.h"

using namespace undelix::net;

// Checks that pressing F1 in each window makes the online help open exactly one URL whose "form"
// query item is the form name listed beside that window, not the window's object name.
// initTestCase loads the undelfs API, stores settings in an INI file inside a temporary directory,
// points the service base URL at a local HTTP server, and replaces the services' openUrl hook with
// one that records URLs in opened_. The single test walks a table of window factories, shows each
// window, presses F1 and waits for HelpShown. It then calls HelpFormName directly for the help
// window and for a window the table lacks. cleanupTestCase unregisters the services and the config
// before the members holding them are destroyed.
class AppHelpFormsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<Settings> config_;
    std::unique_ptr<undelix::test::LocalHttpServer> server_;
    std::unique_ptr<OnlineServices> services_;
    // Filled only by the openUrl hook and cleared before each F1 press, so a correct press leaves
    // exactly one URL here.
    QStringList opened_;
    // Loaded once and shared with the global app state and with the ScanWizard factory.
    const undelix::cli::UndelfsApi* api_ = nullptr;

private slots:
    void initTestCase() {
        std::string error;
        api_ = undelix::cli::LoadUndelfs(&error, REAL_UNDELFS_PATH);
        QVERIFY2(api_, error.c_str());
        undelix::app::SetApi(api_);
        store_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("undelix.ini")), QSettings::IniFormat);
        config_ = std::make_unique<Settings>(store_.get());
        config_->ForceSave = false;
        config_->LastPreviewVisible = false;
        undelix::SetGlobalConfig(config_.get());
        server_ = std::make_unique<undelix::test::LocalHttpServer>();
        // Help requests resolve against the local server, so no remote host is contacted.
        config_->ServiceBaseUrl = server_->base();
        services_ = std::make_unique<OnlineServices>(config_.get());
        ServiceUi ui = DefaultServiceUi();
        // Returning true reports the URL as opened while launching nothing, so the test can read
        // the URL afterwards.
        ui.openUrl = [this](const QUrl& url) {
            opened_ << url.toString();
            return true;
        };
        services_->SetUi(ui);
        SetOnlineServices(services_.get());
        // Called once, after the services are registered; every F1 press below depends on it.
        InstallHelpKey();
    }

    void cleanupTestCase() {
        // The global pointers are cleared before services_ is freed, so neither refers to a
        // destroyed object.
        SetOnlineServices(nullptr);
        services_.reset();
        undelix::SetGlobalConfig(nullptr);
    }

    void f1SendsTheServersFormName() {
        undelix::app::MainWindow main(config_.get());
        undelix::search::SearchOptions searchOptions;
        QStandardItemModel folders;
        folders.appendRow(new QStandardItem(QStringLiteral("C:")));
        // The names as the help server has them, written out: the table in data/ must keep them.
        const struct {
            const char* form;
            // Builds the window with main as owner; a null result means main itself is tested, as
            // for fmMain.
            std::function<QWidget*(QWidget* owner)> make;
        } windows[] = {
            {"fmMain", [&](QWidget*) -> QWidget* { return nullptr; }},
            {"fmnewscan", [&](QWidget* o) -> QWidget* { return new undelix::ScanWizard(api_, config_.get(), o); }},
            {"frmRecoverStatus", [](QWidget* o) -> QWidget* { return new undelix::app::RecoverStatusWindow(o); }},
            {"formRecycleOptions", [](QWidget* o) -> QWidget* { return new undelix::app::RecycleOptionsDialog(o); }},
            {"formAdvancedSearch",
             [&](QWidget* o) -> QWidget* { return new undelix::search::SearchDialog(&searchOptions, nullptr, o); }},
            {"formfolders",
             [&](QWidget* o) -> QWidget* {
                 // Index (0,0) is the single "C:" row appended above.
                 return new undelix::search::FolderPickerDialog(&folders, folders.index(0, 0), o);
             }},
            {"frmExtensionForm",
             [](QWidget* o) -> QWidget* {
                 return new undelix::preview::ExtensionsDialog(QStringLiteral(UNDELIX_DATA_DIR), QStringLiteral("EN"), o);
             }},
            {"frmOptions_qn", [&](QWidget* o) -> QWidget* { return new OptionsDialog(config_.get(), o); }},
            {"frmInfo_qn", [](QWidget* o) -> QWidget* { return new undelix::AboutBox(o); }},
            {"frmSplash_qn", [](QWidget*) -> QWidget* { return new undelix::SplashScreen(QString(), QStringLiteral("EN")); }},
            {"frmUpdate_qn", [](QWidget* o) -> QWidget* { return new UpdateWindow(o); }},
            {"frmHTMLNotify_qn", [](QWidget* o) -> QWidget* { return new NoticeWindow(o); }},
        };
        // One spy spans all windows, so each pass compares against the count taken before its own
        // key press.
        QSignalSpy shown(services_.get(), &OnlineServices::HelpShown);
        for (const auto& w : windows) {
            // Deletes each created window when its pass ends; for fmMain it holds null and main
            // stays alive.
            std::unique_ptr<QWidget> own(w.make(&main));
            QWidget* window = own ? own.get() : &main;
            QVERIFY2(window->isWindow(), w.form);
            // Its own name no longer says how the server knows it.
            QVERIFY2(window->objectName() != QLatin1String(w.form), w.form);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            opened_.clear();
            // With twelve rows the spy should end at twelve emissions, one per pass.
            const qsizetype before = shown.size();
            QTest::keyClick(window, Qt::Key_F1);
            // Polls the event loop for up to 10000 ms until this window's emission arrives.
            QTRY_VERIFY2_WITH_TIMEOUT(shown.size() == before + 1, w.form, 10000);
            // The first signal argument must be true, meaning online help was used.
            QVERIFY2(shown.last()[0].toBool(), w.form);  // online
            QCOMPARE(opened_.size(), 1);
            const QUrlQuery query{QUrl(opened_[0])};
            QCOMPARE(query.queryItemValue(QStringLiteral("form")), QString::fromLatin1(w.form));
            window->hide();
        }
        // The help window answers F1 with nothing, but the server knows it too.
        HelpWindow help;
        // The mapping is checked directly because F1 in this window sends nothing.
        QCOMPARE(HelpFormName(&help), QStringLiteral("frmHelp_qn"));
        // A window the table does not name sends its own name, as before.
        QWidget other;
        other.setObjectName(QStringLiteral("someDialog"));
        // Any unlisted widget falls back to its objectName unchanged.
        QCOMPARE(HelpFormName(&other), QStringLiteral("someDialog"));
    }
};

// Creates the application object and runs each private slot in declaration order.
QTEST_MAIN(AppHelpFormsTest)
#include "app_help_forms_test.moc"
