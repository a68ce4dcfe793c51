/*
 * Fetches and checks program updates and shows their progress. ParseUpdateDescription turns the
 * JSON at the update address into an UpdateDescription. RefuseReason checks that description's
 * checksum and address. DownloadAndVerify then streams the body through a sink that writes each
 * chunk to the file and hashes it, and compares the digest with the described one, deleting the
 * file on any failure. UpdateWindow does not touch the download itself; the caller passes it
 * positions through SetProgress.
 */
#include "update_window.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "common_funcs.h"
#include "service_requests.h"

namespace undelix::net {

namespace {

// A JSON value as text: strings as they are, numbers without a fraction as integers.
QString Text(const QJsonValue& v) {
    // Strings are trimmed. A number counts only when it is whole, non-negative and below 9e15,
    // where a double still holds every integer exactly. So 101 gives "101", while 1.5, -3, true or
    // null give empty text.
    if (v.isString()) return v.toString().trimmed();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d >= 0 && d < 9e15 && std::floor(d) == d) return QString::number(static_cast<qint64>(d));
    }
    return QString();
}

// A write-only device that sits in front of the file. Each chunk goes to the file first, and only
// the bytes the file accepted are added to the SHA-256, so the digest covers exactly what reached
// the disk.
class HashingSink : public QIODevice {
public:
    // Opened in the constructor because QIODevice rejects writes to a device that is not open.
    explicit HashingSink(QFile* file) : file_(file), hash_(QCryptographicHash::Sha256) { open(QIODevice::WriteOnly); }
    QString hex() const { return QString::fromLatin1(hash_.result().toHex()); }

protected:
    // Reading is unsupported; -1 is QIODevice's error result.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 n = file_->write(data, len);
        if (n > 0) hash_.addData(QByteArrayView(data, n));
        return n;
    }

private:
    QFile* file_;
    QCryptographicHash hash_;
};

}  // namespace

UpdateDescription ParseUpdateDescription(const QByteArray& json) {
    UpdateDescription d;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Broken JSON and well-formed JSON that is not an object, such as an array, give the same
    // error.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        d.error = QStringLiteral("not a JSON object");
        return d;
    }
    const QJsonObject o = doc.object();
    d.version = Text(o.value(QLatin1String("version")));
    d.url = Text(o.value(QLatin1String("url")));
    // Notes are kept untrimmed and only when they are a JSON string; any other type gives empty
    // text.
    d.notes = o.value(QLatin1String("notes")).toString();
    // An upper-case checksum is accepted after lowering. Anything other than exactly 64 hex digits
    // leaves sha256 empty, yet the description stays valid; RefuseReason turns that into a refusal
    // later.
    const QString hash = Text(o.value(QLatin1String("sha256"))).toLower();
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    if (hex64.match(hash).hasMatch()) d.sha256 = hash;
    // Only a missing or non-textual version makes the description invalid; a missing url or
    // checksum is left to RefuseReason.
    if (d.version.isEmpty()) {
        d.error = QStringLiteral("no version");
        return d;
    }
    d.valid = true;
    return d;
}

// Both sides must parse as unsigned decimal integers after trimming, or the result is false. "101"
// against "100" is newer, while "1.0.1" is never newer than anything.
bool IsNewerVersion(const QString& candidate, const QString& current) {
    bool okA = false, okB = false;
    const qulonglong a = candidate.trimmed().toULongLong(&okA);
    const qulonglong b = current.trimmed().toULongLong(&okB);
    return okA && okB && a > b;
}

// The checksum is tested before the address, so a description lacking both reports the checksum.
QString RefuseReason(const UpdateDescription& d) {
    if (d.sha256.isEmpty())
        return QCoreApplication::translate("undelix::net::Update",
                                           "The update description gives no SHA-256 checksum, so the download cannot be "
                                           "checked. The update was not downloaded.");
    const QUrl u(d.url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QCoreApplication::translate("undelix::net::Update",
                                           "The update description gives no valid download address. The update was not "
                                           "downloaded.");
    return QString();
}

QString DownloadFileName(const QString& url) {
    QString name = QUrl(url).fileName();
    QString safe;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.unicode() == 0x7f)
            continue;
        safe += c;
    }
    while (safe.startsWith(QLatin1Char('.'))) safe.remove(0, 1);
    // A name longer than 200 UTF-8 bytes is cut to its first 100 characters.
    if (safe.toUtf8().size() > 200) safe = safe.left(100);
    return safe.isEmpty() ? QStringLiteral("undelix-update") : safe;
}

// The steps are refuse check, file creation, download, then checksum, so no request is made for a
// description that would be refused.
DownloadResult DownloadAndVerify(const UpdateDescription& d, const QString& folder,
                                  const std::function<void(qint64, qint64)>& progress, const std::atomic<bool>* cancel) {
    DownloadResult r;
    const QString refused = RefuseReason(d);
    if (!refused.isEmpty()) {
        r.error = refused;
        return r;
    }
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString path = undelix::MakeUniqueFileName(dir + DownloadFileName(d.url));
    QFile file(path);
    // NewOnly makes the open fail when the path already exists, so an existing file is never
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        r.error = QCoreApplication::translate("undelix::net::Update", "The update cannot be saved as %1: %2")
                      .arg(QDir::toNativeSeparators(path), file.errorString());
        return r;
    }
    // Group and others get no access at all.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // never executable
    HashingSink sink(&file);
    HttpOptions o;
    o.connectTimeoutMs = 10000;
    o.readTimeoutMs = 30000;
    o.sink = &sink;
    o.progress = progress;
    o.cancel = cancel;
    o.userAgent = "TWebUpdate";
    const HttpReply reply = HttpGet(QUrl(d.url), o);
    // Closing flushes QFile's buffer before the file is deleted or handed back.
    file.close();
    // A cancelled or broken transfer and any status other than 200 delete the partial file. An
    // incomplete reply reports its own error text; a completed one reports "HTTP 404" and the
    // like.
    if (!reply.completed || reply.status != 200) {
        QFile::remove(path);
        const QString why = reply.completed ? QStringLiteral("HTTP %1").arg(reply.status) : reply.error;
        r.error = QCoreApplication::translate("undelix::net::Update", "The update could not be downloaded from %1: %2")
                      .arg(d.url, why);
        return r;
    }
    r.actualSha256 = sink.hex();
    // Both sides are lower-case hex: the expected value was lowered while parsing, and toHex
    // produces lower case. A plain comparison is therefore enough.
    if (r.actualSha256 != d.sha256) {
        QFile::remove(path);
        r.error = QCoreApplication::translate("undelix::net::Update",
                                              "The downloaded update does not match its SHA-256 checksum and was deleted.\n"
                                              "Expected: %1\nReceived: %2")
                      .arg(d.sha256, r.actualSha256);
        return r;
    }
    r.ok = true;
    r.file = path;
    return r;
}

UpdateWindow::UpdateWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("updateWindow"));
    setFixedSize(372, 65);
    // 200 of 255 makes the window about 78 % opaque.
    setWindowOpacity(200.0 / 255.0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    lb_downloading = new QLabel(this);
    QFont bold = lb_downloading->font();
    bold.setBold(true);
    lb_downloading->setFont(bold);
    pb_Status = new QProgressBar(this);
    pb_Status->setObjectName(QStringLiteral("pb_Status"));
    pb_Status->setRange(0, 100);
    pb_Status->setValue(0);
    layout->addWidget(lb_downloading);
    layout->addWidget(pb_Status);
    Retranslate();
    PlaceAtBottomRight();
}

void UpdateWindow::PlaceAtBottomRight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect s = screen->geometry();
    // The right edge sits flush with the screen and the bottom edge 30 pixels above it, using the
    // full screen geometry. On a 1920x1080 screen the 372x65 window lands at 1548, 985.
    move(s.width() - width(), s.height() - height() - 30);
}

void UpdateWindow::SetProgress(qint64 position, qint64 size) {
    // A zero or unknown size leaves the bar as it is. Otherwise the value is rounded: 1 of 3 bytes
    // gives 33 and 2 of 3 gives 67.
    if (size <= 0) return;
    pb_Status->setValue(static_cast<int>(std::lround(static_cast<double>(position) * 100.0 / static_cast<double>(size))));
}

void UpdateWindow::changeEvent(QEvent* e) {
    // The texts are set again when the application's translators change, so an open window follows
    // a language switch.
    if (e->type() == QEvent::LanguageChange) Retranslate();
    QDialog::changeEvent(e);
}

void UpdateWindow::Retranslate() {
    setWindowTitle(tr("Update available"));
    lb_downloading->setText(tr("Downloading Update..."));
}

}  // namespace undelix::net
