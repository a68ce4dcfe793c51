// The maker's web service: addresses, the blocking HTTP client of the worker threads and the
// connectivity test.  Nothing here shows a window; nothing here may run on the GUI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>

class QIODevice;
class QSettings;

namespace undelix::net {

// Paths below the base address; %1.. are the values in order.
inline constexpr const char* kOnlineCheckPath = "/onlinecheck.html";
inline constexpr const char* kUpdatePath = "/updates/?productid=%1&serialhash=%2&installguid=%3&versionid=%4";
inline constexpr const char* kNoticePath = "/ad/ad.php?versionflag=%1&isdemo=%2&lang=%3&productad=%4";
inline constexpr const char* kStatisticsPath = "/statistics/?SerialHash=%1&ProductCode=%2&InstallID=%3&Version=%4&OS=%5";
inline constexpr const char* kHelpPath = "/help.php?moduleexe=%1&form=%2&productcode=%3&lang=%4";

// The connectivity test's answer stays valid this long on the thread that asked.
inline constexpr int kOnlineCacheMs = 25000;

// Everything a request is built from, copied, so a worker never touches the settings.
struct ServiceValues {
    QString baseUrl;          // scheme and host, no trailing '/'; empty: services off
    QString clientId;         // sent as serialhash / SerialHash (we send nothing that names anyone)
    QString appId;            // installation id, {GUID}
    QString aid;              // partner id of the machine settings; empty: no suffix
    QString language;         // "EN", "DE"
    QString programVersion;   // major.minor.release.build
    QString os;               // system name, a blank, the kernel version
    QString programFile;      // the running program's file name
};

// Whether `base` can serve: an http or https address with a host.  Anything else (empty,
// file:, a typo) leaves the services off.
bool IsServiceBaseUsable(const QString& base);
// The base without trailing slashes (and trimmed).
QString NormaliseBase(const QString& base);

// Query value encoding: every byte but A-Z a-z 0-9 - . _ ~ as %XX of its UTF-8.
QString PercentEncode(const QString& value);
// "&AID=" and the (encoded) partner id, or nothing.
QString PartnerSuffix(const QString& aid);

QString OnlineCheckUrl(const ServiceValues& v);
QString UpdateUrl(const ServiceValues& v);
QString NoticeUrl(const ServiceValues& v);
QString StatisticsUrl(const ServiceValues& v);
QString HelpUrl(const ServiceValues& v, const QString& form);

// The installation id: the stored `AppID`, or a new {GUID} in upper case, stored first.
QString EnsureAppId(QSettings* userStore);
// The partner id `AID` of the machine-wide settings; empty when there is none.
QString ReadPartnerId(QSettings* machineStore);
// The system's name and kernel version.
QString OperatingSystemText();

struct HttpReply {
    bool completed = false;  // an HTTP answer arrived in full (any status)
    int status = 0;          // HTTP status, 0 without an answer
    QByteArray body;         // the answer (empty when written to a sink)
    QString error;           // why it did not complete
};

struct HttpOptions {
    int connectTimeoutMs = 1000;
    int readTimeoutMs = 1000;         // longest silence once the request is out
    qint64 maxBody = 1 << 20;         // larger answers are cut off and fail
    QIODevice* sink = nullptr;        // the body goes here instead (no size limit)
    std::function<void(qint64 received, qint64 total)> progress;  // total -1 when unknown
    const std::atomic<bool>* cancel = nullptr;
    QByteArray userAgent;
};

// One GET with redirects followed (never from https to http).  Blocks its thread; refuses to
// run on the GUI thread.  Only http and https addresses are fetched.
HttpReply HttpGet(const QUrl& url, const HttpOptions& options);

// Connectivity test: GET `url` up to three times (1 s connect and read time-outs) until the
// trimmed answer is "ONLINE".  Unless `force`, an answer of this thread younger than 25 s is
// returned without asking.  False at once for an address that cannot serve.
bool IsOnline(const QString& url, bool force);
// Forgets this thread's cached answer (tests).
void ResetOnlineCache();

// Tests see every address the client fetches (called on the fetching thread).
void SetRequestObserver(std::function<void(const QUrl&)> observer);

}  // namespace undelix::net
