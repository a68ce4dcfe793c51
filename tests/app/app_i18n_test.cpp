// The German texts of the main window, the preview and the search: every text the sources
// hand to tr() (as lupdate finds it) has a finished German translation that keeps its
// placeholders.
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One message of a catalog. `finished` is true only when a translation element exists, is not
// typed "unfinished", and holds more than whitespace. An empty or unfinished translation therefore
// counts as missing.
struct TMessage {
    QString translation;
    bool finished = false;
};
using TCatalog = QHash<QString, TMessage>;  // "context\x1fsource"

// Reads a Qt Linguist .ts file and adds each message under "context name, U+001F, source text". It
// returns false only when the file cannot be opened or parsed as XML. Because `insert` overwrites,
// a later file's entry with the same key replaces an earlier one.
bool Load(const QString& file, TCatalog* out) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QDomDocument doc;
    if (!doc.setContent(&f)) return false;
    const QDomNodeList contexts = doc.elementsByTagName(QStringLiteral("context"));
    for (int c = 0; c < contexts.size(); ++c) {
        const QDomElement ctx = contexts.at(c).toElement();
        const QString name = ctx.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement m = ctx.firstChildElement(QStringLiteral("message")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("message"))) {
            const QDomElement t = m.firstChildElement(QStringLiteral("translation"));
            const QString type = t.attribute(QStringLiteral("type"));
            // Vanished and obsolete messages are texts the sources no longer use, so they neither
            // fill nor satisfy the catalog.
            if (type == QLatin1String("vanished") || type == QLatin1String("obsolete")) continue;
            TMessage msg{t.text(), !t.isNull() && type != QLatin1String("unfinished") && !t.text().trimmed().isEmpty()};
            out->insert(name + QChar(0x1f) + m.firstChildElement(QStringLiteral("source")).text(), msg);
        }
    }
    return true;
}

}  // namespace

class AppI18nTest : public QObject {
    Q_OBJECT
private slots:
    void germanComplete_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("ts");
        // The scan wizard's sources live in app/ too, with their own file.
        // The Recycle Bin node's texts are kept with the recycle-bin reader.
        QTest::newRow("app") << QStringLiteral(SOURCE_DIR "/app")
                             << QStringLiteral("app_de.ts;wizard_de.ts;../../recyclebin/i18n/recyclebin_de.ts");
        QTest::newRow("preview") << QStringLiteral(SOURCE_DIR "/preview") << QStringLiteral("preview_de.ts");
        QTest::newRow("search") << QStringLiteral(SOURCE_DIR "/search") << QStringLiteral("search_de.ts");
    }
    void germanComplete() {
        QFETCH(QString, folder);
        QFETCH(QString, ts);
        TCatalog committed;
        // The catalogs of a row are joined into one map; each path is taken relative to the
        // folder's i18n directory, so the "../../recyclebin" entry reaches another module's file.
        for (const QString& file : ts.split(u';')) QVERIFY(Load(folder + QStringLiteral("/i18n/") + file, &committed));
        // A catalog that parses but holds almost nothing fails here, before the comparison could
        // pass trivially against a small scratch file.
        QVERIFY(committed.size() > 10);
        // What the sources ask for today, extracted into a scratch file.
        QTemporaryDir tmp;
        const QString scratch = tmp.filePath(QStringLiteral("scratch_de.ts"));
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        // lupdate scans the folder's .cpp and .h files into a fresh file in the temporary
        // directory, leaving the committed catalogs untouched; merged channels put its errors into
        // the failure text below.
        lupdate.start(QStringLiteral(LUPDATE_PATH), {QStringLiteral("-silent"), QStringLiteral("-extensions"),
                                                     QStringLiteral("cpp,h"), folder, QStringLiteral("-ts"), scratch});
        QVERIFY(lupdate.waitForFinished(60000));
        QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());
        TCatalog wanted;
        QVERIFY(Load(scratch, &wanted));
        QVERIFY(!wanted.isEmpty());
        QStringList missing;
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            // The separator is shown as ": ", e.g. "MainWindow: Open", so a failure names context
            // and text readably.
            const QString shown = QString(it.key()).replace(QChar(0x1f), QStringLiteral(": "));
            const auto c = committed.constFind(it.key());
            if (c == committed.cend() || !c->finished) {
                missing << shown;
                continue;
            }
            const QString source = it.key().section(QChar(0x1f), 1);
            // Only %1 to %3 are checked. A source "%1 items" whose translation lacks "%1" is
            // reported as "context: %1 items (%1)".
            for (int n = 1; n <= 3; ++n) {
                const QString arg = QStringLiteral("%%1").arg(n);
                if (source.contains(arg) && !c->translation.contains(arg)) missing << shown + QStringLiteral(" (") + arg + u')';
            }
        }
        // All gaps are collected first, so one run lists every missing or broken text instead of
        // stopping at the first.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(" | "))));
    }
};

QTEST_GUILESS_MAIN(AppI18nTest)
#include "app_i18n_test.moc"
