// The online services as the program uses them: update check, statistics, notice page and
// help.  Off until the settings name a service address; network work runs on a worker thread
// and its answers come back to the GUI thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "help_window.h"
#include "notice_window.h"
#include "update_window.h"
#include "service_requests.h"

class QSettings;
class QToolBar;
class Settings;

namespace undelix::net {


// The questions and windows of the services; tests answer them without dialogs.
struct ServiceUi {
    std::function<bool(QWidget* parent, const QString& text)> confirm;  // Yes / No
    std::function<void(QWidget* parent, const QString& text, bool warning)> message;
    std::function<bool(const QUrl& url)> openUrl;  // the system's handler
    std::function<void(const QString& html, const QUrl& url)> showNotice;  // modal
};
ServiceUi DefaultServiceUi();

// The local help page of a help context (100: search dialog, anything else: main.html) and a
// language, below `helpDir` (DataDir + "help/"); English when the language has none.  Empty
// when neither exists.
QString LocalHelpPage(const QString& helpDir, const QString& language, int helpContext);

class OnlineServices : public QObject {
    Q_OBJECT
public:
    // `config`: where the address, the consent and the language come from (null: the program's
    // settings object, read at each call).  The user store holds AppID and IHash.
    explicit OnlineServices(Settings* config = nullptr, QObject* parent = nullptr);
    ~OnlineServices() override;

    void SetUi(ServiceUi ui) { ui_ = std::move(ui); }
    // The machine-wide settings with the partner id AID (default: the system scope store).
    void SetMachineStore(QSettings* store) { machine_ = store; }
    // Replaces the operating-system text (tests).
    void SetOperatingSystem(const QString& os) { os_ = os; }
    // The help folder (default DataDir + "help/").
    void SetHelpDir(const QString& dir) { helpDir_ = dir; }

    // Whether an address is set and usable (otherwise nothing is ever sent).
    bool Enabled() const;
    // The values of the next request, read now.
    ServiceValues Values() const;

    // At start, when no other instance ran before: the update check, then the notice page.
    void CheckForUpdate(QWidget* parent = nullptr);
    // At every start: makes sure AppID exists; sends the statistics request only with an
    // address and the user's consent.  `done(sent)` runs on the request's thread.
    void SendStatistics(std::function<void(bool sent)> done = {});
    // Shows the page at `url` if its content is new.
    void ShowNotice(const QString& url);
    // Help for the window `form` (its object name) at `helpContext`: the online help when the
    // service answers (tested every time), else the local pages.  Empty language: current.
    void ShowHelp(QWidget* parent, const QString& form, int helpContext, const QString& language = QString());

    // The help window (created on first use).
    HelpWindow* helpWindow() const { return help_; }

signals:
    // 0 offline or off, 1 no new version, 2 new version.
    void UpdateCheckFinished(int result);
    void DownloadFinished(bool ok, const QString& file, const QString& error);
    void NoticeFinished(bool shown);
    // Online: the help address; offline: the local page (empty when none).
    void HelpShown(bool online, const QString& target);

private:
    void RunOnWorker(std::function<void()> job);
    void ShowNoticeThen(const QString& url, std::function<void()> next);
    void Install(QWidget* parent, const QString& noticeUrl);
    void ShowLocalHelp(QWidget* parent, const QString& language, int helpContext);
    Settings* config() const;
    QSettings* userStore() const;

    Settings* config_;
    QSettings* machine_ = nullptr;  // not owned
    std::unique_ptr<QSettings> ownMachine_;
    QString os_;
    QString helpDir_;
    ServiceUi ui_;
    QThread worker_;
    QObject* workerContext_ = nullptr;
    QPointer<HelpWindow> help_;
    QPointer<UpdateWindow> updateWindow_;
    std::shared_ptr<std::atomic<bool>> stopStatistics_ = std::make_shared<std::atomic<bool>>(false);
    QList<QPointer<QThread>> statistics_;
};

// The program's services object (created on first use, owned by the application object).
OnlineServices* Services();
void SetOnlineServices(OnlineServices* services);

// F1 anywhere in the program opens the help of the active window: its "helpContext" property
// (default 1; -1: none) and its object name.  Installed once on the application.
void InstallHelpKey();

// The form name the help server knows `window` by: its object name looked up in the table of
// data/help_forms.tsv; a window missing there sends its object name (else its class name).
QString HelpFormName(const QWidget* window);
// That table: window object name → form name.
const QHash<QString, QString>& HelpForms();

// The main window's "Options" and "Help" actions, added to `bar` (translated on language
// change).  Returns the two actions.
QList<QAction*> AddServiceActions(QWidget* window, QToolBar* bar, int helpContext = 1);

}  // namespace undelix::net
