// The online services against a local HTTP server on 127.0.0.1; the help pages; the Options page.
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include "settings.h"
#include "options_dialog.h"
#include "program_state.h"
#include "notice_window.h"
#include "update_window.h"
#include "service_requests.h"
#include "online_services.h"
#include "local_http_server.h"
#ifdef UNDELIX_HAVE_SEARCH
#include "search_dialog.h"
#endif
#include <QToolBar>

using namespace undelix::net;
using undelix::test::LocalHttpServer;

namespace {

// Runs `f` on a thread of its own while this thread keeps serving.
template <class F>
auto InThread(F f) {
    // Default-constructed, written by the thread, and read only after wait(), so no lock guards
    // it.
    decltype(f()) result{};
    // The lambda captures result and f by reference. Both stay alive because this function does
    // not return until the thread has finished.
    QThread* t = QThread::create([&] { result = f(); });
    // While the thread runs, this thread keeps handling events in 10 ms slices. The local HTTP
    // server answers through these events, so a plain blocking wait would leave the thread's
    // requests unanswered.
    t->start();
    while (!t->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Returns at once because the thread has finished, and it joins the thread so the QThread
    // object can be deleted.
    t->wait();
    delete t;
    return result;
}

// The raw (still encoded) values of a query, in order.
QList<QPair<QString, QString>> RawQuery(const QByteArray& target) {
    QList<QPair<QString, QString>> out;
    // With no '?', indexOf gives -1 and mid(0) takes the whole target as the query.
    const QByteArray query = target.mid(target.indexOf('?') + 1);
    for (const QByteArray& part : query.split('&')) {
        // For a part with no '=', eq is -1: left(-1) returns the whole part as the key and mid(0)
        // returns it again as the value. Values stay percent-encoded, so the tests compare the
        // exact encoding the code produced.
        const int eq = part.indexOf('=');
        out << qMakePair(QString::fromLatin1(part.left(eq)), QString::fromLatin1(part.mid(eq + 1)));
    }
    return out;
}

}  // namespace

// Each test slot that needs services calls Setup, which builds a fresh Env and local server.
// cleanup tears both down after every slot, so no cache, settings file or hook carries over from
// one test to the next.
class NetServicesTest : public QObject {
    Q_OBJECT

    struct Env {
        // Holds the two ini files and the tmp folder that TMPDIR is pointed at, and is removed
        // together with Env.
        QTemporaryDir dir;
        // User and machine settings are kept in separate files: the installation id is read back
        // from user and the partner id is put into machine (see statistics).
        std::unique_ptr<QSettings> user, machine;
        std::unique_ptr<Settings> config;
        std::unique_ptr<OnlineServices> services;
        // What each ServiceUi hook received, in order. These recorders replace the real UI, so no
        // dialog or browser opens during the tests.
        QStringList confirms, messages, warnings, opened, notices, noticeTitles;
        // The value confirm returns; true accepts the offered download.
        bool answer = true;
        // Guards fetched, which the request observer appends to from whatever thread sends the
        // request.
        QMutex lock;
        QList<QUrl> fetched;
    };

    // env is reset before server in cleanup, so the services inside env are gone before the server
    // they may still be talking to.
    std::unique_ptr<Env> env;
    std::unique_ptr<LocalHttpServer> server;

    // The base "server" stands for the local server's own address, which is only known once the
    // server exists. Any other text becomes the service address as given, and an empty one turns
    // the online services off.
    void Setup(const QString& base, bool consent) {
        env = std::make_unique<Env>();
        server = std::make_unique<LocalHttpServer>();
        env->user = SettingsStore::OpenIniFile(env->dir.filePath(QStringLiteral("user.ini")));
        env->machine = SettingsStore::OpenIniFile(env->dir.filePath(QStringLiteral("machine.ini")));
        env->config = std::make_unique<Settings>(env->user.get());
        env->config->ForceSave = false;
        env->config->ServiceBaseUrl = base == QLatin1String("server") ? server->base() : base;
        env->config->SendUsageStatistics = consent;
        env->config->Language = QStringLiteral("EN");
        env->services = std::make_unique<OnlineServices>(env->config.get());
        env->services->SetMachineStore(env->machine.get());
        env->services->SetHelpDir(QStringLiteral(UNDELIX_HELP_DIR));
        // A fixed operating system text, so the encoded OS value of the statistics request can be
        // compared exactly.
        env->services->SetOperatingSystem(QStringLiteral("Debian GNU/Linux 12 (bookworm) 6.1.0-x86_64"));
        ServiceUi ui;
        // The hooks capture a raw pointer to env. They live inside env->services, and the request
        // observer is cleared in cleanup before env is reset.
        Env* e = env.get();
        ui.confirm = [e](QWidget*, const QString& text) {
            e->confirms << text;
            return e->answer;
        };
        ui.message = [e](QWidget*, const QString& text, bool warning) { (warning ? e->warnings : e->messages) << text; };
        ui.openUrl = [e](const QUrl& url) {
            e->opened << url.toString();
            return true;
        };
        ui.showNotice = [e](const QString& html, const QUrl&) {
            // The real window, not shown: its caption and what it loads are checked.
            NoticeWindow w;
            w.SetPage(html, QUrl());
            e->notices << html;
            e->noticeTitles << w.windowTitle();
        };
        env->services->SetUi(ui);
        // A global hook that records every requested address from whatever thread sends it, hence
        // the lock. cleanup sets it back to empty before env goes away.
        SetRequestObserver([e](const QUrl& url) {
            QMutexLocker l(&e->lock);
            e->fetched << url;
        });
        // Downloads land in the system temporary folder. Pointing TMPDIR into dir lets
        // updateInstall list exactly what was kept, and the folder disappears with the test.
        qputenv("TMPDIR", env->dir.filePath(QStringLiteral("tmp")).toLocal8Bit());
        QDir().mkpath(env->dir.filePath(QStringLiteral("tmp")));
    }

    // Every fetched address went to the local server, one connection each.
    void CheckAllLocal() {
        // Every address the observer saw must be local, and the counts must match: one connection
        // and one request at the server for each observed fetch.
        QMutexLocker l(&env->lock);
        for (const QUrl& u : env->fetched) QCOMPARE(u.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(server->connections, env->fetched.size());
        QCOMPARE(server->requests.size(), env->fetched.size());
    }

    // Builds the update description the server hands out: a version, a download address on the
    // local server and, when asked, the payload's SHA-256. For a wrong hash only the first hex
    // digit changes (for example 'a' becomes 'b'), so the value keeps its length and form and only
    // the comparison can fail.
    QByteArray UpdateJson(const QString& version, const QByteArray& payload, bool withHash, bool rightHash) {
        QByteArray hash = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
        if (!rightHash) hash[0] = hash[0] == 'a' ? 'b' : 'a';
        QByteArray json = "{\"version\": \"" + version.toLatin1() + "\", \"url\": \"" + server->base().toLatin1() +
                          "/files/undelix-1.0.1.tar.gz\", \"notes\": \"Fixes\"";
        if (withHash) json += ", \"sha256\": \"" + hash + "\"";
        return json + "}";
    }

private slots:
    // Runs after every slot. The observer is cleared first because its lambda points into env.
    void cleanup() {
        SetRequestObserver({});
        env.reset();
        server.reset();
    }

    // Builds addresses from fixed values, with no network involved.
    void addresses() {
        ServiceValues v;
        v.baseUrl = QStringLiteral("http://svc.example:8080/");
        v.appId = QStringLiteral("{0A1B2C3D-0000-4000-8000-ABCDEF012345}");
        v.language = QStringLiteral("DE");
        v.programVersion = QStringLiteral("0.1.0.0");
        // Spaces, '&', parentheses and '/' in the OS text: the statistics address must
        // percent-encode every one of them.
        v.os = QStringLiteral("Debian 12 (a&b)/x");
        v.programFile = QStringLiteral("undelix");
        const QString b = QStringLiteral("http://svc.example:8080");
        QCOMPARE(OnlineCheckUrl(v), b + QStringLiteral("/onlinecheck.html"));
        // The update and notice addresses carry the id and version as given, braces included. The
        // statistics address percent-encodes every value, so the braces become %7B and %7D.
        QCOMPARE(UpdateUrl(v), b + QStringLiteral("/updates/?productid=VX_Undelix&serialhash=&installguid="
                                                  "{0A1B2C3D-0000-4000-8000-ABCDEF012345}&versionid=100"));
        QCOMPARE(NoticeUrl(v), b + QStringLiteral("/ad/ad.php?versionflag=0.1.0.0&isdemo=0&lang=DE&productad=VX_Undelix"));
        QCOMPARE(StatisticsUrl(v), b + QStringLiteral("/statistics/?SerialHash=&ProductCode=VX_Undelix&InstallID="
                                                      "%7B0A1B2C3D-0000-4000-8000-ABCDEF012345%7D&Version=0.1.0.0"
                                                      "&OS=Debian%2012%20%28a%26b%29%2Fx"));
        QCOMPARE(HelpUrl(v, QStringLiteral("frmExtensionForm")),
                 b + QStringLiteral("/help.php?moduleexe=undelix&form=frmExtensionForm&productcode=VX_Undelix&lang=DE"));
        // The partner id: update, notice and statistics; encoded, so it cannot add query keys.
        v.aid = QStringLiteral("P 7&x=1");
        for (const QString& url : {UpdateUrl(v), NoticeUrl(v), StatisticsUrl(v)})
            QVERIFY2(url.endsWith(QStringLiteral("&AID=P%207%26x%3D1")), qPrintable(url));
        QVERIFY(!HelpUrl(v, QStringLiteral("f")).contains(QStringLiteral("AID")));

        const struct {
            const char* base;
            bool usable;
        } bases[] = {{"", false},          {"   ", false},          {"ftp://h.example", false}, {"http://", false},
                     {"file:///etc", false}, {"http://u:p@h.example", false}, {"h.example", false},
                     {"http://h.example/?x=1", false}, {"https://h.example", true}, {"http://127.0.0.1:80/", true},
                     {"https://h.example/base/", true}};
        for (const auto& c : bases) QVERIFY2(IsServiceBaseUsable(QString::fromLatin1(c.base)) == c.usable, c.base);
    }

    // EnsureAppId creates an id once, upper-case hex in braces in the 8-4-4-4-12 form, stores it
    // under AppID and returns the same id on later calls. Reopening the file shows the id was
    // written to disk.
    void installationId() {
        QTemporaryDir dir;
        auto store = SettingsStore::OpenIniFile(dir.filePath(QStringLiteral("s.ini")));
        const QString id = EnsureAppId(store.get());
        QVERIFY2(QRegularExpression(QStringLiteral("^[{][0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}[}]$"))
                     .match(id)
                     .hasMatch(),
                 qPrintable(id));
        QCOMPARE(EnsureAppId(store.get()), id);
        auto again = SettingsStore::OpenIniFile(dir.filePath(QStringLiteral("s.ini")));
        QCOMPARE(again->value(QStringLiteral("AppID")).toString(), id);
    }

    void connectivityTest() {
        Setup(QStringLiteral("server"), false);
        const QString url = server->base() + QStringLiteral("/onlinecheck.html");
        // Cached per thread for 25 s; force asks again; another thread asks on its own.
        const int asked = InThread([&] {
            int results = 0;
            results += IsOnline(url, false);
            results += IsOnline(url, false);
            results += IsOnline(url, true);
            return results;
        });
        QCOMPARE(asked, 3);
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 2);
        // A new thread starts with an empty cache and makes the third request.
        QVERIFY(InThread([&] { return IsOnline(url, false); }));
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 3);
        // Any other answer is a failed try: three tries, then false.
        server->routes[QStringLiteral("/onlinecheck.html")].body = "ONLINE?";
        // A forced check that receives a wrong body tries three times, taking the count from 3 to
        // 6.
        QVERIFY(!InThread([&] { return IsOnline(url, true); }));
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 6);
        // No usable address: false without a request.
        for (const QString& bad : {QString(), QStringLiteral("/onlinecheck.html"), QStringLiteral("file:///etc/passwd")})
            QVERIFY(!InThread([&] { return IsOnline(bad, true); }));
        // Still 6: none of those addresses reached the server.
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 6);
        // The GUI thread never waits for the network.
        QVERIFY(!HttpGet(QUrl(url), HttpOptions{}).completed);
        // The GUI-thread request returned without completing and never reached the server.
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 6);
        CheckAllLocal();
    }

    // With an empty service address every call still finishes at once with its "nothing" answer:
    // update result 0, a notice signal, statistics false, and help from the local pages, with
    // false as its first argument.
    void nothingSentWithoutAddress() {
        Setup(QString(), true);
        QSignalSpy update(env->services.get(), &OnlineServices::UpdateCheckFinished);
        QSignalSpy notice(env->services.get(), &OnlineServices::NoticeFinished);
        QSignalSpy help(env->services.get(), &OnlineServices::HelpShown);
        env->services->CheckForUpdate();
        env->services->ShowNotice(server->base() + QStringLiteral("/ad/ad.php"));
        // -1 means the callback has not run. It is atomic because the callback may be called from
        // another thread.
        std::atomic<int> sent{-1};
        env->services->SendStatistics([&](bool s) { sent = s; });
        env->services->ShowHelp(nullptr, QStringLiteral("fmMain"), 1);
        // Gives any stray asynchronous request time to appear before the counts are checked.
        QTest::qWait(300);
        QCOMPARE(update.size(), 1);
        QCOMPARE(update[0][0].toInt(), 0);
        QCOMPARE(notice.size(), 1);
        QCOMPARE(sent.load(), 0);
        QCOMPARE(help.size(), 1);
        QCOMPARE(help[0][0].toBool(), false);
        QVERIFY(help[0][1].toString().endsWith(QStringLiteral("en/main.html")));
        QCOMPARE(server->connections, 0);
        QVERIFY(env->fetched.isEmpty());
        // No installation id is made while the services are off: nothing needs one.
        QVERIFY(!env->user->contains(QStringLiteral("AppID")));
    }

    void statistics() {
        Setup(QStringLiteral("server"), false);
        server->routes[QStringLiteral("/statistics/")] = {200, "text/plain", "OK"};
        // The partner id comes from the machine store and is sent, percent-encoded, as the last
        // query value.
        env->machine->setValue(QStringLiteral("AID"), QStringLiteral("partner 1"));
        std::atomic<int> sent{-1};
        env->services->SendStatistics([&](bool s) { sent = s; });
        // Without consent the callback runs at once with false, before any thread or request
        // starts.
        QCOMPARE(sent.load(), 0);  // no consent: nothing
        QCOMPARE(server->connections, 0);

        env->config->SendUsageStatistics = true;
        env->services->SendStatistics([&](bool s) { sent = s; });
        QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 1, 5000);
        QCOMPARE(server->requests.size(), 1);
        const QString appId = env->user->value(QStringLiteral("AppID")).toString();
        // Both order and raw encoding are checked. InstallID is the stored id with its braces
        // encoded (mid(1, 36) takes the 36 characters between them), and OS is the Setup text,
        // encoded.
        const QList<QPair<QString, QString>> expected = {
            {QStringLiteral("SerialHash"), QString()},
            {QStringLiteral("ProductCode"), QStringLiteral("VX_Undelix")},
            {QStringLiteral("InstallID"), QStringLiteral("%7B") + appId.mid(1, 36) + QStringLiteral("%7D")},
            {QStringLiteral("Version"), undelix::ProgramVersionText()},
            {QStringLiteral("OS"), QStringLiteral("Debian%20GNU%2FLinux%2012%20%28bookworm%29%206.1.0-x86_64")},
            {QStringLiteral("AID"), QStringLiteral("partner%201")}};
        QVERIFY(server->requests[0].startsWith("/statistics/?"));
        QCOMPARE(RawQuery(server->requests[0]), expected);
        CheckAllLocal();

        // A server that does not answer: three attempts, then the thread gives up.
        env->config->ServiceBaseUrl = QStringLiteral("http://127.0.0.1:1");
        // Port 1 on the local host normally refuses connections, so every attempt fails.
        sent = -1;
        env->services->SendStatistics([&](bool s) { sent = s; });
        QTRY_COMPARE_WITH_TIMEOUT(sent.load(), 0, 20000);
        // Four addresses in all: the single request from the earlier send plus three attempts at
        // the refused port.
        QCOMPARE(env->fetched.size(), 4);

        // A server that takes the request and never answers: the end of the program cuts the
        // request short instead of leaving a thread behind.
        QTcpServer silent;
        // Port 0 lets the system choose a free port. This server accepts connections but never
        // reads from them or answers.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        env->config->ServiceBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        sent = -1;
        env->services->SendStatistics([&](bool s) { sent = s; });
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 5000);
        QElapsedTimer t;
        t.start();
        // Destroying the services must cut the hanging request short and call back with false in
        // under two seconds.
        env->services.reset();
        QCOMPARE(sent.load(), 0);
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    }

    // result 2 means a newer version was offered and 1 means it was not. downloaded means the file
    // was fetched, and installed means it was kept and its folder opened. Without a hash the file
    // is not even fetched.
    void updateInstall_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("withHash");
        QTest::addColumn<bool>("rightHash");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("downloaded");
        QTest::newRow("verified") << "101" << true << true << 2 << true << true;
        QTest::newRow("wrong hash") << "101" << true << false << 2 << false << true;
        QTest::newRow("no hash") << "101" << false << false << 2 << false << false;
        QTest::newRow("not newer") << "100" << true << true << 1 << false << false;
    }

    void updateInstall() {
        QFETCH(QString, version);
        QFETCH(bool, withHash);
        QFETCH(bool, rightHash);
        QFETCH(int, result);
        QFETCH(bool, installed);
        QFETCH(bool, downloaded);
        Setup(QStringLiteral("server"), false);
        // A script-like text repeated 5000 times, 125000 bytes. The test checks it is stored byte
        // for byte and without any execute permission.
        const QByteArray payload = QByteArray("#!/bin/sh\necho never run\n").repeated(5000);
        server->routes[QStringLiteral("/updates/")] = {200, "application/json", UpdateJson(version, payload, withHash, rightHash)};
        server->routes[QStringLiteral("/files/undelix-1.0.1.tar.gz")] = {200, "application/octet-stream", payload};
        server->routes[QStringLiteral("/ad/ad.php")] = {200, "text/html", "<html><head><title>News</title></head><body>Hi</body></html>"};
        QSignalSpy check(env->services.get(), &OnlineServices::UpdateCheckFinished);
        QSignalSpy download(env->services.get(), &OnlineServices::DownloadFinished);
        QSignalSpy notice(env->services.get(), &OnlineServices::NoticeFinished);
        env->services->CheckForUpdate();
        QVERIFY(check.wait(5000));
        QCOMPARE(check[0][0].toInt(), result);
        // When an update is offered the notice is fetched twice, once after the check and once
        // after the install step, otherwise once. env->notices later shows it was displayed only
        // once.
        const int notices = result == 2 ? 2 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(notice.size(), notices, 10000);

        const QString tmp = env->dir.filePath(QStringLiteral("tmp"));
        const QStringList files = QDir(tmp).entryList(QDir::Files);
        if (result == 2) {
            // When an update is offered, the user is asked exactly once, with this exact question,
            // before anything is downloaded.
            QCOMPARE(env->confirms.size(), 1);
            QCOMPARE(env->confirms[0], QStringLiteral("A new version of Undelix is available. We recommend installing this "
                                                      "important update.\n\nWould you like to download this free update?"));
            QCOMPARE(download.size(), 1);
            QCOMPARE(download[0][0].toBool(), installed);
        } else {
            QVERIFY(env->confirms.isEmpty());
            QCOMPARE(download.size(), 0);
        }
        // The file is fetched only when there is a hash to check it against, whether or not that
        // hash matches.
        QCOMPARE(server->count(QStringLiteral("/files/undelix-1.0.1.tar.gz")), downloaded ? 1 : 0);
        if (installed) {
            QCOMPARE(files, QStringList{QStringLiteral("undelix-1.0.1.tar.gz")});
            QFile f(QDir(tmp).filePath(files[0]));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), payload);
            QVERIFY(!(f.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
            // What is opened is the folder holding the download, not the file itself.
            QCOMPARE(env->opened, QStringList{QUrl::fromLocalFile(QDir(tmp).absolutePath()).toString()});
            QCOMPARE(env->messages.size(), 1);
            QVERIFY(env->warnings.isEmpty());
        } else {
            QVERIFY(files.isEmpty());  // nothing kept that was not verified
            QVERIFY(env->opened.isEmpty());
            QCOMPARE(env->warnings.size(), result == 2 ? 1 : 0);
            if (result == 2 && !withHash) QVERIFY(env->warnings[0].contains(QStringLiteral("SHA-256")));
            if (result == 2 && withHash) QVERIFY(env->warnings[0].contains(QStringLiteral("does not match")));
        }
        // The update request field by field; one connectivity test for the whole run (25 s cache).
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 1);
        // Two update requests when an update is offered, one otherwise.
        QCOMPARE(server->count(QStringLiteral("/updates/")), result == 2 ? 2 : 1);
        QByteArray updateRequest;
        // If several update requests were made, the last one is the one checked.
        for (const QByteArray& t : server->requests)
            if (t.startsWith("/updates/")) updateRequest = t;
        const auto q = RawQuery(updateRequest);
        // Exactly four keys in this order. The installation id is compared after decoding, so its
        // encoded braces do not matter.
        QCOMPARE(q.size(), 4);
        QCOMPARE(q[0], qMakePair(QStringLiteral("productid"), QStringLiteral("VX_Undelix")));
        QCOMPARE(q[1], qMakePair(QStringLiteral("serialhash"), QString()));
        QCOMPARE(q[2].first, QStringLiteral("installguid"));
        QCOMPARE(QUrl::fromPercentEncoding(q[2].second.toLatin1()), env->user->value(QStringLiteral("AppID")).toString());
        QCOMPARE(q[3], qMakePair(QStringLiteral("versionid"), QStringLiteral("100")));
        // The same notice after the install step is not shown twice.
        QCOMPARE(env->notices.size(), 1);
        QCOMPARE(env->noticeTitles, QStringList{QStringLiteral("News")});
        CheckAllLocal();
    }

    // The check page answers with a wrong body, so three tries are made and the result is 0.
    // Nothing else is fetched, yet the installation id exists afterwards.
    void updateOffline() {
        Setup(QStringLiteral("server"), false);
        server->routes[QStringLiteral("/onlinecheck.html")].body = "maintenance";
        QSignalSpy check(env->services.get(), &OnlineServices::UpdateCheckFinished);
        QSignalSpy notice(env->services.get(), &OnlineServices::NoticeFinished);
        env->services->CheckForUpdate();
        QVERIFY(check.wait(10000));
        QCOMPARE(check[0][0].toInt(), 0);
        QTest::qWait(200);
        QCOMPARE(notice.size(), 0);
        QCOMPARE(server->paths(), QList<QString>(3, QStringLiteral("/onlinecheck.html")));
        QVERIFY(!env->user->value(QStringLiteral("AppID")).toString().isEmpty());
    }

    void notices() {
        Setup(QStringLiteral("server"), false);
        // The notice address built from the services' own values, so it points at the local
        // server.
        const QString url = NoticeUrl(env->services->Values());
        auto& route = server->routes[QStringLiteral("/ad/ad.php")];
        QSignalSpy done(env->services.get(), &OnlineServices::NoticeFinished);
        const QByteArray first = "<html><head><title>Spring offer</title></head><body><p>News</p>"
                                 "<img src=\"" + server->base().toLatin1() + "/pixel.gif\"></body></html>";
        const QByteArray changed = "<html><body>Other news</body></html>";
        const struct {
            const char* name;
            int status;
            QByteArray body;
            bool shown;
        } cases[] = {
            {"html", 200, first, true},
            {"same content again", 200, first, false},
            {"gif instead of a page", 200, QByteArray("GIF89a\x01\x00\x01\x00", 10), false},
            {"gif after white space", 200, "  gif...", false},
            {"404", 404, "<html><title>Missing</title></html>", false},
            {"empty", 200, " \r\n", false},
            {"changed content", 200, changed, true},
        };
        // IHash holds the upper-case MD5 hex of the last page shown. Pages that are not shown
        // leave it as it was, so repeating identical content is recognised and skipped.
        QString lastHash;
        int shownCount = 0;
        for (const auto& c : cases) {
            route = {c.status, "text/html", c.body};
            done.clear();
            env->services->ShowNotice(url);
            QVERIFY2(done.wait(5000), c.name);
            QVERIFY2(done[0][0].toBool() == c.shown, c.name);
            if (c.shown) {
                ++shownCount;
                lastHash = QString::fromLatin1(QCryptographicHash::hash(c.body, QCryptographicHash::Md5).toHex()).toUpper();
            }
            QVERIFY2(env->user->value(QStringLiteral("IHash")).toString() == lastHash, c.name);
            QCOMPARE(env->notices.size(), shownCount);
        }
        // The changed page has no title, and its window shows "Info" instead.
        QCOMPARE(env->noticeTitles, (QStringList{QStringLiteral("Spring offer"), QStringLiteral("Info")}));
        // The page's picture was never fetched; one connectivity test for all of it.
        QCOMPARE(server->count(QStringLiteral("/pixel.gif")), 0);
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 1);
        // One request per case, including the cases that were not shown.
        QCOMPARE(server->count(QStringLiteral("/ad/ad.php")), int(std::size(cases)));
        CheckAllLocal();
    }

    void helpOnlineAndOffline() {
        Setup(QStringLiteral("server"), false);
        QSignalSpy help(env->services.get(), &OnlineServices::HelpShown);
        // Online: the help address; every request tests the connection anew (forced).
        for (int i = 0; i < 2; ++i) env->services->ShowHelp(nullptr, QStringLiteral("formAdvancedSearch"), 100, QStringLiteral("DE"));
        QTRY_COMPARE_WITH_TIMEOUT(help.size(), 2, 5000);
        QCOMPARE(server->count(QStringLiteral("/onlinecheck.html")), 2);
        // moduleexe is this program's executable file name, read at run time.
        const QString expected = server->base() + QStringLiteral("/help.php?moduleexe=") +
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                                 QStringLiteral("&form=formAdvancedSearch&productcode=VX_Undelix&lang=DE");
        QCOMPARE(help[0][0].toBool(), true);
        QCOMPARE(help[0][1].toString(), expected);
        // Both requests open the same address through openUrl.
        QCOMPARE(env->opened, QStringList(2, QUrl(expected).toString()));
        // The service does not answer "ONLINE": the local page.
        server->routes[QStringLiteral("/onlinecheck.html")].body = "down";
        help.clear();
        env->services->ShowHelp(nullptr, QStringLiteral("formAdvancedSearch"), 100, QStringLiteral("DE"));
        QVERIFY(help.wait(10000));
        QCOMPARE(help[0][0].toBool(), false);
        // Offline, context 100 in the asked language falls back to the local search page.
        QVERIFY(help[0][1].toString().endsWith(QStringLiteral("/de/search.html")));
        CheckAllLocal();
    }

    // Context 1 maps to main.html and context 100 to search.html. An unknown language falls back
    // to the English pages.
    void localHelpPages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("EN main") << "EN" << 1 << "en/main.html" << "Undelix Help";
        QTest::newRow("EN search") << "EN" << 100 << "en/search.html" << "Searching";
        QTest::newRow("DE main") << "DE" << 1 << "de/main.html" << "Undelix-Hilfe";
        QTest::newRow("DE search") << "DE" << 100 << "de/search.html" << "Suchen";
        QTest::newRow("unknown language") << "PL" << 1 << "en/main.html" << "Undelix Help";
    }

    void localHelpPages() {
        QFETCH(QString, language);
        QFETCH(int, context);
        QFETCH(QString, page);
        QFETCH(QString, title);
        // An empty address means the local pages are used and the network is never touched.
        Setup(QString(), false);
        QSignalSpy help(env->services.get(), &OnlineServices::HelpShown);
        env->services->ShowHelp(nullptr, QStringLiteral("fmMain"), context, language);
        QCOMPARE(help.size(), 1);
        QVERIFY(help[0][1].toString().endsWith(QLatin1Char('/') + page));
        HelpWindow* w = env->services->helpWindow();
        QVERIFY(w && w->isVisible());
        QVERIFY(w->currentFile().endsWith(page));
        QCOMPARE(w->windowTitle(), title);
        // More than 500 characters of text, so the page really loaded rather than an empty or
        // error page.
        QVERIFY(w->browser()->toPlainText().size() > 500);
        // Local files of the help folder only: nothing from the web, nothing from elsewhere.
        QVERIFY(w->browser()->IsAllowed(QUrl::fromLocalFile(QFileInfo(help[0][1].toString()).absolutePath() + QStringLiteral("/cli.html"))));
        // The viewer refuses web addresses, files outside the help folder and relative paths that
        // climb out of it.
        QVERIFY(!w->browser()->IsAllowed(QUrl(QStringLiteral("http://127.0.0.1/x.png"))));
        QVERIFY(!w->browser()->IsAllowed(QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))));
        QVERIFY(!w->browser()->IsAllowed(QUrl(QStringLiteral("../../../etc/passwd"))));
        // Even an explicit load of a web image yields nothing.
        QVERIFY(w->browser()->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://127.0.0.1/x.png"))).isNull());
        w->close();
        QCOMPARE(server->connections, 0);
    }

    void helpPagesLinksResolve() {
        // Every relative link of every page names a page that exists.
        const QDir root(QStringLiteral(UNDELIX_HELP_DIR));
        for (const QString& lang : {QStringLiteral("en"), QStringLiteral("de")}) {
            const QDir dir(root.filePath(lang));
            const QStringList pages = dir.entryList({QStringLiteral("*.html")}, QDir::Files);
            QVERIFY(pages.contains(QStringLiteral("main.html")) && pages.contains(QStringLiteral("search.html")));
            // Both languages must have exactly the same set of pages.
            QCOMPARE(pages, QDir(root.filePath(QStringLiteral("en"))).entryList({QStringLiteral("*.html")}, QDir::Files));
            // Captures the target before any '#'. Fragment-only links give an empty target and are
            // skipped, as are absolute web links.
            const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)(#[^\"]*)?\""));
            for (const QString& p : pages) {
                QFile f(dir.filePath(p));
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QString html = QString::fromUtf8(f.readAll());
                for (auto it = href.globalMatch(html); it.hasNext();) {
                    const QString target = it.next().captured(1);
                    if (target.isEmpty() || target.startsWith(QLatin1String("http"))) continue;
                    QVERIFY2(QFileInfo::exists(dir.filePath(target)), qPrintable(lang + QLatin1Char('/') + p + QStringLiteral(" -> ") + target));
                }
            }
        }
    }

    // InstallHelpKey makes F1 ask for help using the active window's helpContext property. A
    // dialog without that property gets the main page.
    void helpKey() {
        Setup(QString(), false);
        // A global registration the F1 handler uses. It is cleared at the end because env is
        // destroyed in cleanup.
        SetOnlineServices(env->services.get());
        QSignalSpy help(env->services.get(), &OnlineServices::HelpShown);
        InstallHelpKey();
        QDialog search;
        search.setObjectName(QStringLiteral("searchDialog"));
        search.setProperty("helpContext", 100);
        auto* edit = new QLineEdit(&search);
        search.show();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_F1);
        QCOMPARE(help.size(), 1);
        QVERIFY(help[0][1].toString().endsWith(QStringLiteral("en/search.html")));
        QDialog other;
        other.show();
        QTest::keyClick(&other, Qt::Key_F1);
        QCOMPARE(help.size(), 2);
        QVERIFY(help[1][1].toString().endsWith(QStringLiteral("en/main.html")));
        // F1 in the help window itself opens nothing more.
        QTest::keyClick(env->services->helpWindow(), Qt::Key_F1);
        QCOMPARE(help.size(), 2);
        SetOnlineServices(nullptr);
    }

    void mainWindowActions() {
        Setup(QString(), false);
        SetOnlineServices(env->services.get());
        QSignalSpy help(env->services.get(), &OnlineServices::HelpShown);
        QWidget window;
        window.setObjectName(QStringLiteral("mainWindow"));
        auto* bar = new QToolBar(&window);
        // AddServiceActions puts Options and Help on the toolbar and sets the window's helpContext
        // to the number it is given, here 1.
        const QList<QAction*> actions = AddServiceActions(&window, bar, 1);
        QCOMPARE(actions.size(), 2);
        QCOMPARE(bar->actions(), actions);
        QCOMPARE(actions[0]->text(), QStringLiteral("Options"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Help"));
        QCOMPARE(window.property("helpContext").toInt(), 1);
        actions[1]->trigger();
        QCOMPARE(help.size(), 1);
        QVERIFY(help[0][1].toString().endsWith(QStringLiteral("en/main.html")));
#ifdef UNDELIX_HAVE_SEARCH
        // The search dialog asks for help context 100 under its own name.
        undelix::search::SearchOptions options;
        undelix::search::SearchDialog search(&options, nullptr);
        QCOMPARE(search.property("helpContext").toInt(), 100);
        // HelpFormName gives the name sent with online help requests for this dialog.
        QCOMPARE(HelpFormName(&search), QStringLiteral("formAdvancedSearch"));
        search.show();
        QTest::keyClick(search.ed_wildmask, Qt::Key_F1);
        QCOMPARE(help.size(), 2);
        QVERIFY(help[1][1].toString().endsWith(QStringLiteral("en/search.html")));
#endif
        SetOnlineServices(nullptr);
    }

    void optionsPage() {
        QTemporaryDir dir;
        auto store = SettingsStore::OpenIniFile(dir.filePath(QStringLiteral("o.ini")));
        Settings config(store.get());
        config.ForceSave = false;
        config.Language = QStringLiteral("EN");
        OptionsDialog page(&config);
        // Messages are not shown as boxes but are still emitted through messageShown, which the
        // spy counts.
        page.setShowMessages(false);
        QSignalSpy messages(&page, &OptionsDialog::messageShown);
        // Off by default, and it says so.
        QVERIFY(page.ed_serviceurl->text().isEmpty());
        QVERIFY(!page.cb_statistics->isChecked());
        QVERIFY(!page.cb_statistics->isEnabled());
        QVERIFY(page.lb_servicestate->text().contains(QStringLiteral("nothing is sent")));
        // Not a web address: refused, the dialog stays.
        page.ed_serviceurl->setText(QStringLiteral("ftp://updates.example.org"));
        QVERIFY(!page.ApplyAndClose());
        QCOMPARE(messages.size(), 1);
        QVERIFY(config.ServiceBaseUrl.isEmpty());
        // Surrounding spaces and the trailing slash are removed when applied, as the stored value
        // below shows. Entering an address also enables the consent box.
        page.ed_serviceurl->setText(QStringLiteral(" https://updates.example.org/ "));
        QVERIFY(page.cb_statistics->isEnabled());
        page.cb_statistics->setChecked(true);
        page.cb_language->setCurrentIndex(page.cb_language->findData(QStringLiteral("DE")));
        QVERIFY(page.ApplyAndClose());
        QCOMPARE(messages.size(), 2);
        // Changing the language gives a second message asking for a restart.
        QCOMPARE(messages[1][0].toString(), QStringLiteral("Please restart to change language"));
        QCOMPARE(config.ServiceBaseUrl, QStringLiteral("https://updates.example.org"));
        QVERIFY(config.SendUsageStatistics);
        // Stored, and read back by a new settings object.
        Settings reread(store.get());
        reread.ForceSave = false;
        reread.LoadFromRegistry();
        QCOMPARE(reread.ServiceBaseUrl, QStringLiteral("https://updates.example.org"));
        QVERIFY(reread.SendUsageStatistics);
        QCOMPARE(reread.Language, QStringLiteral("DE"));
        // Clearing the address withdraws the consent too.
        OptionsDialog again(&config);
        again.setShowMessages(false);
        again.ed_serviceurl->clear();
        QVERIFY(again.ApplyAndClose());
        QVERIFY(config.ServiceBaseUrl.isEmpty());
        QVERIFY(!config.SendUsageStatistics);
    }

    // A description is valid with a version (string or number) and a url. The hash is kept only
    // when it has 64 hex digits and is stored in lower case, so "aaaa" is dropped and the
    // upper-case form becomes 64 'a'.
    void updateDescriptionParsing() {
        const QString hash(64, QLatin1Char('a'));
        const struct {
            const char* json;
            bool valid;
            bool hasHash;
        } cases[] = {
            {"{\"version\":\"101\",\"url\":\"https://x/y.tgz\",\"sha256\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"}", true, true},
            {"{\"version\":101,\"url\":\"https://x/y.tgz\",\"sha256\":\"aaaa\"}", true, false},
            {"{\"url\":\"https://x/y.tgz\"}", false, false},
            {"[1,2]", false, false},
            {"not json", false, false},
        };
        for (const auto& c : cases) {
            const UpdateDescription d = ParseUpdateDescription(c.json);
            QVERIFY2(d.valid == c.valid, c.json);
            QVERIFY2(!d.sha256.isEmpty() == c.hasHash, c.json);
            if (c.hasHash) QCOMPARE(d.sha256, hash);
        }
        // Versions compare as whole numbers, and equal is not newer. A dotted version text is not
        // taken as newer than "100".
        QVERIFY(IsNewerVersion(QStringLiteral("101"), QStringLiteral("100")));
        QVERIFY(!IsNewerVersion(QStringLiteral("100"), QStringLiteral("100")));
        QVERIFY(!IsNewerVersion(QStringLiteral("1.0.1"), QStringLiteral("100")));
        // The download's file name never leaves the temporary folder.
        QCOMPARE(DownloadFileName(QStringLiteral("https://x/a/..%2F..%2Fevil.sh")), QStringLiteral("evil.sh"));
        // With nothing after the last '/', a fixed fallback name is used.
        QCOMPARE(DownloadFileName(QStringLiteral("https://x/")), QStringLiteral("undelix-update"));
        // A leading dot is dropped, so the download never becomes a hidden file.
        QCOMPARE(DownloadFileName(QStringLiteral("https://x/.bashrc")), QStringLiteral("bashrc"));
    }

    // Every message of the translation file must have a non-empty translation with no type
    // attribute, for example not marked unfinished.
    void germanTextsComplete() {
        QFile f(QStringLiteral(NETSERVICES_TS));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QVERIFY(doc.setContent(&f));
        const QDomNodeList messages = doc.elementsByTagName(QStringLiteral("message"));
        // More than 20 messages, so an empty or wrong file cannot pass trivially.
        QVERIFY(messages.size() > 20);
        for (int i = 0; i < messages.size(); ++i) {
            const QDomElement m = messages.at(i).toElement();
            const QDomElement t = m.firstChildElement(QStringLiteral("translation"));
            const QString source = m.firstChildElement(QStringLiteral("source")).text();
            QVERIFY2(!t.text().isEmpty() && t.attribute(QStringLiteral("type")).isEmpty(), qPrintable(source));
        }
    }
};

// Creates the application object and runs every private slot in order, with cleanup after each.
QTEST_MAIN(NetServicesTest)
#include "netservices_test.moc"
