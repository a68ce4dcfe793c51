/*
 * Builds the service addresses from a copied ServiceValues and fetches them with a blocking GET
 * that runs its own event loop on the calling worker thread. Each address is the normalised base
 * plus a path pattern filled by Fill, and the update, notice and statistics addresses also get the
 * partner suffix. HttpGet refuses the GUI thread, reports each address it fetches to an optional
 * observer under a mutex, and keeps the body in memory up to a limit or streams it to a sink.
 * IsOnline wraps HttpGet into a connectivity test whose answer is cached per thread.
 */
#include "service_requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "product_info.h"

Q_LOGGING_CATEGORY(lcNet, "undelix.net")

namespace undelix::net {
namespace {

// Guards g_observer, which SetRequestObserver may replace while worker threads are calling it.
QMutex g_observerLock;
std::function<void(const QUrl&)> g_observer;

// IsOnline's cache: valid says an answer exists, and age times it against kOnlineCacheMs.
struct OnlineCache {
    bool valid = false;
    bool result = false;
    QElapsedTimer age;
};
// Being thread_local, each thread keeps its own answer, and ResetOnlineCache forgets only the
// calling thread's.
thread_local OnlineCache t_online;

// Replaces %1..%9 in a Latin-1 pattern by the values in order; %0 or a digit with no value inserts
// nothing. Only one digit is read, so "%12" is value 1 followed by "2". Example: Fill("a=%1&b=%2",
// {"x", "%1"}) gives "a=x&b=%1".
QString Fill(const char* pattern, const QStringList& values) {
    const QString s = QString::fromLatin1(pattern);
    // Values are inserted one after the other, so a value holding "%2" is not expanded again.
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('%') && i + 1 < s.size() && s[i + 1].isDigit()) {
            const int n = s[i + 1].digitValue() - 1;
            out += (n >= 0 && n < values.size()) ? values[n] : QString();
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

QString NormaliseBase(const QString& base) {
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/'))) b.chop(1);
    return b;
}

bool IsServiceBaseUsable(const QString& base) {
    const QString b = NormaliseBase(base);
    if (b.isEmpty()) return false;
    // StrictMode makes QUrl reject malformed text instead of repairing it, so a typo leaves the
    // services off.
    const QUrl u(b, QUrl::StrictMode);
    if (!u.isValid()) return false;
    const QString scheme = u.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty() &&
           !u.hasQuery() && !u.hasFragment() && u.userInfo().isEmpty();
}

QString PercentEncode(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString PartnerSuffix(const QString& aid) {
    if (aid.isEmpty()) return QString();
    // Starts with '&' because every pattern it is appended to already has a query.
    return QStringLiteral("&AID=") + PercentEncode(aid);
}

// The online-check address carries no values and no partner suffix.
QString OnlineCheckUrl(const ServiceValues& v) { return NormaliseBase(v.baseUrl) + QLatin1String(kOnlineCheckPath); }

// The update and notice values are our own constants, the GUID and the language code, inserted
// as they are.
QString UpdateUrl(const ServiceValues& v) {
    return NormaliseBase(v.baseUrl) +
           Fill(kUpdatePath, {QString::fromLatin1(undelix::ProductCode), v.clientId, v.appId, QString::fromLatin1(undelix::VersionID)}) +
           PartnerSuffix(v.aid);
}

QString NoticeUrl(const ServiceValues& v) {
    return NormaliseBase(v.baseUrl) +
           Fill(kNoticePath, {v.programVersion, QStringLiteral("0"), v.language, QString::fromLatin1(undelix::ProductCode)}) +
           PartnerSuffix(v.aid);
}

// Every statistics value but the client identifier is encoded.
QString StatisticsUrl(const ServiceValues& v) {
    return NormaliseBase(v.baseUrl) +
           Fill(kStatisticsPath, {v.clientId, PercentEncode(QString::fromLatin1(undelix::ProductCode)), PercentEncode(v.appId),
                                  PercentEncode(v.programVersion), PercentEncode(v.os)}) +
           PartnerSuffix(v.aid);
}

// The help address gets no partner suffix, and all four of its values are encoded.
QString HelpUrl(const ServiceValues& v, const QString& form) {
    return NormaliseBase(v.baseUrl) + Fill(kHelpPath, {PercentEncode(v.programFile), PercentEncode(form),
                                                       PercentEncode(QString::fromLatin1(undelix::ProductCode)),
                                                       PercentEncode(v.language)});
}

QString EnsureAppId(QSettings* userStore) {
    if (!userStore) return QString();
    // A stored id of only blanks counts as missing and is replaced by a new one.
    const QString stored = userStore->value(QStringLiteral("AppID")).toString().trimmed();
    if (!stored.isEmpty()) return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    userStore->setValue(QStringLiteral("AppID"), id);
    // sync writes the id at once; a failed store is only logged and the new id is still returned,
    // so a later start may create a different one.
    userStore->sync();
    if (userStore->status() != QSettings::NoError) qCWarning(lcNet) << "AppID could not be stored";
    return id;
}

QString ReadPartnerId(QSettings* machineStore) {
    if (!machineStore) return QString();
    const QVariant v = machineStore->value(QStringLiteral("AID"));
    // Only a string counts; a value of any other type under AID gives an empty id and thus no
    // suffix.
    return v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
}

QString OperatingSystemText() { return QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion(); }

void SetRequestObserver(std::function<void(const QUrl&)> observer) {
    QMutexLocker lock(&g_observerLock);
    g_observer = std::move(observer);
}

HttpReply HttpGet(const QUrl& url, const HttpOptions& options) {
    HttpReply r;
    // Refused on the GUI thread because the call blocks until the request ends; without an
    // application object the check is skipped.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        qCWarning(lcNet) << "network request on the GUI thread refused:" << url.toDisplayString();
        r.error = QStringLiteral("GUI thread");
        return r;
    }
    const QString scheme = url.scheme().toLower();
    // Checked again since callers may pass any QUrl; a refused address never reaches the observer.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        r.error = QStringLiteral("not an http address");
        return r;
    }
    {
        QMutexLocker lock(&g_observerLock);
        // The observer runs while the lock is held, so it must not call SetRequestObserver.
        if (g_observer) g_observer(url);
    }

    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    // NoLessSafeRedirectPolicy follows redirects but not from https to http, here at most five.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    if (!options.userAgent.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, options.userAgent);
    QNetworkReply* reply = nam.get(request);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    bool sinkFailed = false;
    QTimer::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    // The connect time-out covers the time until the request is sent; requestSent and each
    // readyRead restart the timer with the read time-out, so it limits silence, not total time.
    timer.start(options.connectTimeoutMs);
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&] { timer.start(options.readTimeoutMs); });
    // Moves what has arrived into the sink or the body; a short write or passing maxBody aborts
    // the reply, which finishes and ends the loop. Example: maxBody 4096, 3000 bytes held and a
    // 2000-byte chunk: 5000 > 4096, so the answer fails.
    auto take = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) return;
        if (options.sink) {
            if (options.sink->write(chunk) != chunk.size()) {
                sinkFailed = true;
                reply->abort();
            }
        } else if (r.body.size() + chunk.size() > options.maxBody) {
            tooLarge = true;
            reply->abort();
        } else {
            r.body += chunk;
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        timer.start(options.readTimeoutMs);
        take();
    });
    // Qt reports an unknown size as 0 or -1; callers get -1 for both.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (options.progress) options.progress(received, total > 0 ? total : -1);
    });
    QTimer cancelPoll;
    if (options.cancel) {
        // The cancel flag cannot signal the loop, so it is polled every 50 ms.
        QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
            if (options.cancel->load()) reply->abort();
        });
        cancelPoll.start(50);
    }
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished would never emit finished into the loop, so exec is skipped then.
    if (!reply->isFinished()) loop.exec();
    timer.stop();
    // Data that came with the end is taken only when no abort cause is set.
    if (!timedOut && !tooLarge && !sinkFailed) take();  // what arrived with the end

    // The status stays 0 when no HTTP answer arrived.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The first matching cause wins: time-out, size, sink, cancel, then a network error without an
    // HTTP status.
    if (timedOut)
        r.error = QStringLiteral("time-out");
    else if (tooLarge)
        r.error = QStringLiteral("answer too large");
    else if (sinkFailed)
        r.error = QStringLiteral("cannot write the download");
    else if (options.cancel && options.cancel->load())
        r.error = QStringLiteral("cancelled");
    else if (reply->error() != QNetworkReply::NoError && r.status == 0)
        r.error = reply->errorString();
    // An HTTP error status is still a complete answer (404 means something to the notice page).
    r.completed = r.error.isEmpty() && r.status > 0;
    // A failed request never returns a partial body.
    if (!r.completed) r.body.clear();
    reply->deleteLater();
    return r;
}

bool IsOnline(const QString& url, bool force) {
    // A cached answer younger than kOnlineCacheMs returns without a request unless forced.
    // Example: asked at 0 s and again at 20 s, the second call sends nothing; at 26 s it asks
    // again.
    if (!force && t_online.valid && t_online.age.elapsed() <= kOnlineCacheMs) return t_online.result;
    bool online = false;
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    // No usable address stands for "no connection configured": nothing is sent.
    if (u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        HttpOptions o;
        o.connectTimeoutMs = 1000;
        o.readTimeoutMs = 1000;
        o.maxBody = 4096;
        // Up to three attempts, stopping at the first success, so a failing server is tried three
        // times before the answer is false.
        for (int attempt = 0; attempt < 3 && !online; ++attempt) {
            const HttpReply r = HttpGet(u, o);
            // Only a 2xx answer whose trimmed body is exactly "ONLINE" counts; any other page
            // reads as offline.
            online = r.completed && r.status >= 200 && r.status < 300 && r.body.trimmed() == "ONLINE";
        }
    }
    // Negative answers, including those for an unusable address, are cached as well.
    t_online.valid = true;
    t_online.result = online;
    t_online.age.start();
    return online;
}

void ResetOnlineCache() { t_online.valid = false; }

}  // namespace undelix::net
