/*
 * Runs the online services: the update check and download, the notice page, usage statistics,
 * online or local help, the F1 key and the toolbar actions. Network jobs go to a worker thread
 * through workerContext_. Each job first tests connectivity and then posts its result back to the
 * services object's thread with a queued call. Every question, message and opened address goes
 * through the replaceable ServiceUi callbacks. The update path runs CheckForUpdate, then
 * ShowNoticeThen, then the confirmation, then Install, which ends with another ShowNoticeThen.
 * Services() hands out one shared instance.
 */
#include "online_services.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSettings>
#include <QStringDecoder>
#include <QToolBar>

#include "settings.h"
#include "common_funcs.h"
#include "options_dialog.h"
#include "program_state.h"
#include "product_info.h"
#include "notice_window.h"

namespace undelix::net {

namespace {

// Set by Services() on first use or by SetOnlineServices; a destroyed instance clears it only if
// it is the one stored.
OnlineServices* g_services = nullptr;

// The window → form name table of the help server (data/help_forms.tsv, built in: the server's
// names must go out even without a data folder).
QHash<QString, QString> LoadHelpForms() {
    // Each line holds a window name and a form name separated by one tab. Blank lines, lines
    // starting with '#', and lines without exactly two non-empty fields are skipped. For a
    // repeated window name the later line wins. A missing resource gives an empty table.
    QHash<QString, QString> forms;
    QFile file(QStringLiteral(":/undelix/net/help_forms.tsv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return forms;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 2 && !fields[0].isEmpty() && !fields[1].isEmpty()) forms.insert(fields[0], fields[1]);
    }
    return forms;
}

}  // namespace

const QHash<QString, QString>& HelpForms() {
    // Read once, on the first call.
    static const QHash<QString, QString> forms = LoadHelpForms();
    return forms;
}

// A named widget's name is mapped through the form table, and names absent from it go out
// unchanged. An unnamed widget gives its class name after the last ':', with a leading 'T' dropped
// when a lowercase letter follows.
QString HelpFormName(const QWidget* w) {
    if (!w) return QString();
    if (!w->objectName().isEmpty()) return HelpForms().value(w->objectName(), w->objectName());
    QString name = QString::fromLatin1(w->metaObject()->className());
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    if (name.size() > 1 && name.startsWith(QLatin1Char('T')) && name[1].isLower()) name.remove(0, 1);
    return name;
}

namespace {

// The text of a notice page: the charset its header or meta tag names, else UTF-8.
QString DecodeHtml(const QByteArray& body) {
    // Picks the codec from a byte-order mark or a charset meta tag. When none is found, the bytes
    // are read as UTF-8.
    auto decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid()) return QString::fromUtf8(body);
    return decoder.decode(body);
}

class HelpKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees key presses for every object. Only plain F1 is
    // taken. The window's helpContext property chooses the help page, with 1 when the property is
    // unset. A negative value lets the key pass on, and returning true consumes it.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_F1 || k->modifiers() != Qt::NoModifier) return false;
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        QWidget* win = w->window();
        const QVariant ctx = win->property("helpContext");
        const int context = ctx.isValid() ? ctx.toInt() : 1;
        if (context < 0) return false;
        Services()->ShowHelp(win, HelpFormName(win), context);
        return true;
    }
};

// Keeps the two actions' texts in the current language.
class ActionTexts : public QObject {
public:
    // Owned by the window, so it goes with it; its filter on the window catches LanguageChange.
    ActionTexts(QWidget* window, QAction* options, QAction* help) : QObject(window), options_(options), help_(help) {
        window->installEventFilter(this);
        Retranslate();
    }
    void Retranslate() {
        options_->setText(QCoreApplication::translate("undelix::net::Actions", "Options"));
        options_->setToolTip(QCoreApplication::translate("undelix::net::Actions", "Online services and language"));
        help_->setText(QCoreApplication::translate("undelix::net::Actions", "Help"));
        help_->setToolTip(QCoreApplication::translate("undelix::net::Actions", "Open the help (F1)"));
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Returns false so the window still handles the event itself.
        if (o == parent() && e->type() == QEvent::LanguageChange) Retranslate();
        return false;
    }

private:
    QAction* options_;
    QAction* help_;
};

}  // namespace

ServiceUi DefaultServiceUi() {
    ServiceUi ui;
    ui.confirm = [](QWidget* parent, const QString& text) {
        return QMessageBox::question(parent, QString::fromLatin1(undelix::ProductName), text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    ui.message = [](QWidget* parent, const QString& text, bool warning) {
        if (warning)
            QMessageBox::warning(parent, QString::fromLatin1(undelix::ProductName), text);
        else
            QMessageBox::information(parent, QString::fromLatin1(undelix::ProductName), text);
    };
    ui.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    ui.showNotice = [](const QString& html, const QUrl& url) {
        // exec blocks in its own event loop until the user closes the notice, so whatever follows
        // in ShowNoticeThen waits for that.
        NoticeWindow w;  // no owner window
        w.SetPage(html, url);
        w.exec();
    };
    return ui;
}

// Help context 100 selects search.html and any other context main.html. The requested language is
// tried lowercased, then "en". A language containing '/' or '.' is skipped, so it cannot leave
// helpDir. For "DE" it tries helpDir/de/main.html, then helpDir/en/main.html. The result is an
// absolute path, or empty when neither file exists.
QString LocalHelpPage(const QString& helpDir, const QString& language, int helpContext) {
    const QString page = helpContext == 100 ? QStringLiteral("search.html") : QStringLiteral("main.html");
    const QDir dir(helpDir);
    for (const QString& lang : {language.trimmed().toLower(), QStringLiteral("en")}) {
        if (lang.isEmpty() || lang.contains(QLatin1Char('/')) || lang.contains(QLatin1Char('.'))) continue;
        const QString file = dir.filePath(lang + QLatin1Char('/') + page);
        if (QFileInfo(file).isFile()) return QFileInfo(file).absoluteFilePath();
    }
    return QString();
}

OnlineServices::OnlineServices(Settings* config, QObject* parent) : QObject(parent), config_(config), ui_(DefaultServiceUi()) {
    worker_.setObjectName(QStringLiteral("undelix-net"));
    workerContext_ = new QObject;
    // The worker's thread owns this object, so queued calls to it, as RunOnWorker makes, run on
    // the worker.
    workerContext_->moveToThread(&worker_);
    worker_.start();
}

OnlineServices::~OnlineServices() {
    if (g_services == this) g_services = nullptr;
    // wait blocks until a job that is running returns and the thread's loop has ended.
    worker_.quit();
    worker_.wait();
    // Its thread has ended: nothing else can touch it now (a deferred delete was not always run).
    delete workerContext_;
    workerContext_ = nullptr;
    // Nothing waits for the statistics request, but it must not outlive the application object:
    // it is cut short (within 50 ms) when the program ends.
    stopStatistics_->store(true);
    // Threads already finished have deleted themselves and show up as null here.
    for (const QPointer<QThread>& t : std::as_const(statistics_))
        if (t) t->wait();
    // The help and update windows have no owner window: they go with the services.
    delete help_.data();
    delete updateWindow_.data();
}

// Without a configuration of its own it uses the program's global one.
Settings* OnlineServices::config() const { return config_ ? config_ : undelix::GlobalConfig(); }

QSettings* OnlineServices::userStore() const {
    Settings* c = config();
    return c ? c->store() : nullptr;
}

bool OnlineServices::Enabled() const {
    const Settings* c = config();
    return c && IsServiceBaseUsable(c->ServiceBaseUrl);
}

// A snapshot taken on the calling thread; jobs capture it by value, so the worker never reads
// settings itself.
ServiceValues OnlineServices::Values() const {
    ServiceValues v;
    const Settings* c = config();
    v.baseUrl = c && IsServiceBaseUsable(c->ServiceBaseUrl) ? NormaliseBase(c->ServiceBaseUrl) : QString();
    if (QSettings* s = userStore()) v.appId = s->value(QStringLiteral("AppID")).toString().trimmed();
    // An injected machine store wins. Otherwise a system-scope store is made on first need and
    // kept, which is why the const method casts its constness away.
    QSettings* machine = machine_;
    if (!machine) {
        auto* self = const_cast<OnlineServices*>(this);
        if (!self->ownMachine_)
            self->ownMachine_ = std::make_unique<QSettings>(QSettings::SystemScope, QString::fromLatin1(undelix::OrganisationName),
                                                            QString::fromLatin1(undelix::SettingsApplication));
        machine = ownMachine_.get();
    }
    v.aid = ReadPartnerId(machine);
    v.language = c ? undelix::GetCurrentLanguage(c, QLocale::system().name()) : undelix::GetCurrentLanguage();
    v.programVersion = undelix::ProgramVersionText();
    v.os = os_.isEmpty() ? OperatingSystemText() : os_;
    v.programFile = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return v;
}

void OnlineServices::RunOnWorker(std::function<void()> job) {
    // Jobs run one after another on the worker thread, in the order they were posted.
    QMetaObject::invokeMethod(workerContext_, std::move(job), Qt::QueuedConnection);
}

// The result is 0 when disabled or offline, 1 when online but the description was missing, invalid
// or not newer, and 2 when a newer version exists. When online, the notice comes first, and only
// after it the user is asked to download.
void OnlineServices::CheckForUpdate(QWidget* parent) {
    if (!Enabled()) {
        emit UpdateCheckFinished(0);
        return;
    }
    // The installation's id is made when a service first sends it, never with the services off.
    EnsureAppId(userStore());
    const ServiceValues v = Values();
    // Held as a QPointer, so a parent window closed meanwhile reaches the dialogs as null instead
    // of dangling.
    QPointer<QWidget> owner(parent);
    RunOnWorker([this, v, owner] {
        int result = 0;
        UpdateDescription d;
        if (IsOnline(OnlineCheckUrl(v), false)) {
            result = 1;
            HttpOptions o;
            o.connectTimeoutMs = 5000;
            o.readTimeoutMs = 10000;
            // The update description may be at most 64 KiB.
            o.maxBody = 64 * 1024;
            o.userAgent = "TWebUpdate";
            const HttpReply r = HttpGet(QUrl(UpdateUrl(v)), o);
            if (r.completed && r.status == 200) {
                d = ParseUpdateDescription(r.body);
                if (d.valid && IsNewerVersion(d.version, QString::fromLatin1(undelix::VersionID))) result = 2;
            }
        }
        // Queued on the services object, so signals and dialogs happen on its thread and not on
        // the worker.
        QMetaObject::invokeMethod(this, [this, v, owner, result] {
            emit UpdateCheckFinished(result);
            if (result == 0) return;  // offline: no notice either
            const QString notice = NoticeUrl(v);
            ShowNoticeThen(notice, [this, owner, result, notice] {
                if (result != 2) return;
                const QString text =
                    tr("A new version of %1 is available. We recommend installing this important update.")
                        .arg(QString::fromLatin1(undelix::ProductName)) +
                    QStringLiteral("\n\n") + tr("Would you like to download this free update?");
                // Install fetches and checks the description again itself instead of reusing this
                // one.
                if (ui_.confirm && ui_.confirm(owner, text)) Install(owner, notice);
            });
        }, Qt::QueuedConnection);
    });
}

// Runs the download on the worker. A non-empty refusal reason still counts as attempted and is
// reported without downloading. The progress window is made and updated only through queued calls
// on the services thread. A progress report is posted only when the whole percentage changes: with
// 1,000,000 bytes, 15,000 gives 1%, and later reports up to 19,999 are dropped.
void OnlineServices::Install(QWidget* parent, const QString& noticeUrl) {
    const ServiceValues v = Values();
    const QString folder = undelix::GetTempFolder();
    QPointer<QWidget> owner(parent);
    RunOnWorker([this, v, owner, folder, noticeUrl] {
        DownloadResult result;
        bool attempted = false;
        if (IsOnline(OnlineCheckUrl(v), false)) {
            HttpOptions o;
            o.connectTimeoutMs = 5000;
            o.readTimeoutMs = 10000;
            o.maxBody = 64 * 1024;
            o.userAgent = "TWebUpdate";
            const HttpReply r = HttpGet(QUrl(UpdateUrl(v)), o);
            const UpdateDescription d = r.completed && r.status == 200 ? ParseUpdateDescription(r.body) : UpdateDescription{};
            if (d.valid && IsNewerVersion(d.version, QString::fromLatin1(undelix::VersionID))) {
                attempted = true;
                result.error = RefuseReason(d);
                if (result.error.isEmpty()) {
                    QMetaObject::invokeMethod(this, [this] {
                        if (!updateWindow_) updateWindow_ = new UpdateWindow();
                        updateWindow_->show();
                    }, Qt::QueuedConnection);
                    int lastPercent = -1;
                    result = DownloadAndVerify(d, folder, [this, &lastPercent](qint64 pos, qint64 size) {
                        // An unknown or zero size sends no progress, which also avoids dividing by
                        // zero.
                        if (size <= 0) return;
                        const int percent = static_cast<int>(pos * 100 / size);
                        if (percent == lastPercent) return;
                        lastPercent = percent;
                        QMetaObject::invokeMethod(this, [this, pos, size] {
                            if (updateWindow_) updateWindow_->SetProgress(pos, size);
                        }, Qt::QueuedConnection);
                    });
                }
            }
        }
        // Back on the services thread, the progress window is always closed. Only an attempted
        // download is reported, and the notice follows in every case.
        QMetaObject::invokeMethod(this, [this, owner, result, attempted, noticeUrl] {
            if (updateWindow_) {
                updateWindow_->close();
                updateWindow_->deleteLater();
                updateWindow_ = nullptr;
            }
            if (attempted) {
                emit DownloadFinished(result.ok, result.file, result.error);
                if (result.ok) {
                    ui_.message(owner,
                                tr("The update was downloaded and its SHA-256 checksum verified:\n%1\n\n"
                                   "Undelix does not run downloaded files. Close Undelix and install the update from "
                                   "this folder.")
                                    .arg(QDir::toNativeSeparators(result.file)),
                                false);
                    // Opens the folder holding the downloaded file, never the file itself.
                    ui_.openUrl(QUrl::fromLocalFile(QFileInfo(result.file).absolutePath()));
                } else {
                    ui_.message(owner, result.error, true);
                }
            }
            ShowNoticeThen(noticeUrl, {});
        }, Qt::QueuedConnection);
    });
}

void OnlineServices::ShowNotice(const QString& url) { ShowNoticeThen(url, {}); }

// With the services off, NoticeFinished(false) is emitted and next runs at once, before this
// returns. Otherwise next runs after the notice window, if any, has been closed. A page is shown
// only when its content differs from the last one shown. A 404, an incomplete reply, an empty
// body, or a body starting with "gif" in any case after trimming shows nothing.
void OnlineServices::ShowNoticeThen(const QString& url, std::function<void()> next) {
    if (!Enabled()) {
        emit NoticeFinished(false);
        if (next) next();
        return;
    }
    const ServiceValues v = Values();
    RunOnWorker([this, v, url, next] {
        HttpReply r;
        // The connectivity test asks the test address: the notice page never answers "ONLINE".
        const bool online = IsOnline(OnlineCheckUrl(v), false);
        if (online) {
            HttpOptions o;
            o.connectTimeoutMs = 5000;
            o.readTimeoutMs = 10000;
            // A notice page may be up to 1 MiB, more than an update description.
            o.maxBody = 1 << 20;
            r = HttpGet(QUrl(url), o);
        }
        QMetaObject::invokeMethod(this, [this, online, r, url, next] {
            bool shown = false;
            if (online && r.status != 404) {
                const QByteArray content = r.completed ? r.body : QByteArray();
                const QByteArray trimmed = content.trimmed();
                if (!trimmed.isEmpty() && trimmed.left(3).toLower() != "gif") {
                    const QString digest =
                        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()).toUpper();
                    QSettings* store = userStore();
                    const QString seen = store ? store->value(QStringLiteral("IHash")).toString() : QString();
                    if (seen != digest) {
                        if (store) {
                            // The hash is stored and written out before the window opens, so the
                            // same page is not offered again even if showing it fails.
                            store->setValue(QStringLiteral("IHash"), digest);
                            store->sync();
                        }
                        shown = true;
                        if (ui_.showNotice) ui_.showNotice(DecodeHtml(content), QUrl(url));
                    }
                }
            }
            emit NoticeFinished(shown);
            if (next) next();
        }, Qt::QueuedConnection);
    });
}

// Runs only when the services are on and usage statistics are allowed; otherwise done(false) is
// called before returning. The request runs on a thread of its own, not the worker, so it never
// waits behind worker jobs. done is called on that thread with whether any of up to three attempts
// completed.
void OnlineServices::SendStatistics(std::function<void(bool)> done) {
    const Settings* c = config();
    if (!Enabled() || !c || !c->SendUsageStatistics) {
        if (done) done(false);
        return;
    }
    EnsureAppId(userStore());
    const QUrl url(StatisticsUrl(Values()));
    // The thread holds its own copy of the flag, so the raw cancel pointer given to HttpGet stays
    // valid for as long as the thread runs.
    std::shared_ptr<std::atomic<bool>> stop = stopStatistics_;
    QThread* t = QThread::create([url, done, stop] {
        HttpOptions o;
        o.connectTimeoutMs = 1000;
        o.readTimeoutMs = 5000;
        o.maxBody = 64 * 1024;
        o.cancel = stop.get();
        bool sent = false;
        for (int attempt = 0; attempt < 3 && !sent && !stop->load(); ++attempt) sent = HttpGet(url, o).completed;
        if (done) done(sent);
    });
    t->setObjectName(QStringLiteral("undelix-statistics"));
    // The thread deletes itself when done; removeIf then drops the pointers that have gone null.
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    statistics_.removeIf([](const QPointer<QThread>& p) { return p.isNull(); });
    statistics_ << t;
    t->start();
}

void OnlineServices::ShowHelp(QWidget* parent, const QString& form, int helpContext, const QString& language) {
    // A given language is uppercased; none means the configured one. LocalHelpPage lowercases it
    // again to find the folder.
    const QString lang = language.isEmpty() ? Values().language : language.toUpper();
    if (!Enabled()) {
        ShowLocalHelp(parent, lang, helpContext);
        return;
    }
    ServiceValues v = Values();
    v.language = lang;
    const QString address = HelpUrl(v, form);
    QPointer<QWidget> owner(parent);
    RunOnWorker([this, v, address, owner, lang, helpContext] {
        const bool online = IsOnline(OnlineCheckUrl(v), true);
        QMetaObject::invokeMethod(this, [this, online, address, owner, lang, helpContext] {
            if (online) {
                // Online help opens in the system's browser; HelpShown reports true with the
                // address.
                ui_.openUrl(QUrl(address));
                emit HelpShown(true, address);
            } else {
                ShowLocalHelp(owner, lang, helpContext);
            }
        }, Qt::QueuedConnection);
    });
}

void OnlineServices::ShowLocalHelp(QWidget* parent, const QString& language, int helpContext) {
    // An explicit help folder wins over the data folder's help subfolder.
    const QString dir = helpDir_.isEmpty() ? undelix::DataDir() + QStringLiteral("help/") : helpDir_;
    const QString page = LocalHelpPage(dir, language, helpContext);
    if (page.isEmpty()) {
        ui_.message(parent, tr("No help pages were found in %1.").arg(QDir::toNativeSeparators(dir)), true);
        emit HelpShown(false, QString());
        return;
    }
    // Under a modal dialog only its own child windows take input.
    QWidget* owner = QApplication::activeModalWidget();
    // A help window owned by a different modal dialog, or by none, is replaced. The new one is
    // owned by the current modal dialog, so it still takes input there.
    if (help_ && help_->parentWidget() != owner) {
        help_->deleteLater();
        help_ = nullptr;
    }
    if (!help_) {
        help_ = new HelpWindow(owner);
        // Closing only hides the window, so help_ stays valid for reuse.
        help_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    help_->OpenPage(page);
    help_->show();
    help_->raise();
    help_->activateWindow();
    emit HelpShown(false, page);
}

OnlineServices* Services() {
    // Owned by the application object, so it is deleted with it.
    if (!g_services) g_services = new OnlineServices(nullptr, QCoreApplication::instance());
    return g_services;
}

// The previous instance is neither deleted nor told.
void SetOnlineServices(OnlineServices* services) { g_services = services; }

void InstallHelpKey() {
    // The filter is installed once per application object; after that object and its filter are
    // gone, a new call installs another.
    static QPointer<QObject> filter;
    if (filter || !QCoreApplication::instance()) return;
    filter = new HelpKeyFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

// Both actions are owned by the window, and ActionTexts keeps their texts translated. A
// helpContext already set on the window is kept, so F1 may use a different context than the Help
// action, which always passes the one given here. The toolbar is optional. The F1 filter is
// installed as well.
QList<QAction*> AddServiceActions(QWidget* window, QToolBar* bar, int helpContext) {
    auto* options = new QAction(QIcon(QStringLiteral(":/undelix/net/options.svg")), QString(), window);
    auto* help = new QAction(QIcon(QStringLiteral(":/undelix/net/help.svg")), QString(), window);
    options->setObjectName(QStringLiteral("act_options"));
    help->setObjectName(QStringLiteral("act_help"));
    new ActionTexts(window, options, help);
    if (!window->property("helpContext").isValid()) window->setProperty("helpContext", helpContext);
    QObject::connect(options, &QAction::triggered, window, [window] {
        OptionsDialog dlg(nullptr, window);
        dlg.exec();
    });
    QObject::connect(help, &QAction::triggered, window, [window, helpContext] {
        Services()->ShowHelp(window, HelpFormName(window), helpContext);
    });
    if (bar) {
        bar->addAction(options);
        bar->addAction(help);
    }
    InstallHelpKey();
    return {options, help};
}

}  // namespace undelix::net
