/*
 * Keeps process-wide state in file-level variables: a pointer to the settings object, which it
 * does not own, and an optional override for the data folder. The folder functions build on
 * ProgramDir, and DataDir uses the override before the search in ResolveDataDir. The language
 * functions read and write the Language field of a settings object and fall back to the system
 * locale.
 */
#include "program_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace undelix {
namespace {

Settings* g_config = nullptr;
QString g_dataOverride;

// Only non-empty paths get the slash: "/opt/x" becomes "/opt/x/", while an empty path stays empty
// so the isEmpty checks below still see it.
QString WithSlash(QString dir) {
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

}  // namespace

Settings* GlobalConfig() { return g_config; }
void SetGlobalConfig(Settings* config) { g_config = config; }

QString ProgramDir() {
    // Without an application object, the working directory stands in for the executable's folder.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return WithSlash(dir);
}

QString ResolveDataDir(const QString& programDir, const QString& sourceDataDir) {
    const QString beside = WithSlash(programDir) + QStringLiteral("data/");
    // cleanPath resolves the "..": "/usr/bin/" gives "/usr/share/undelix".
    const QString installed = QDir::cleanPath(WithSlash(programDir) + QStringLiteral("../share/undelix"));
    for (const QString& d : {beside, WithSlash(installed), WithSlash(sourceDataDir)}) {
        // An empty source folder is skipped, and the first folder that exists wins.
        if (!d.isEmpty() && QFileInfo(d).isDir()) return d;
    }
    // Returned even when it does not exist.
    return beside;
}

// An empty dir stays empty through WithSlash, which turns the override off and restores the
// search.
void OverrideDataDir(const QString& dir) { g_dataOverride = WithSlash(dir); }

QString DataDir() {
    if (!g_dataOverride.isEmpty()) return g_dataOverride;
#ifdef UNDELIX_SOURCE_DATA_DIR
    return ResolveDataDir(ProgramDir(), QStringLiteral(UNDELIX_SOURCE_DATA_DIR));
#else
    return ResolveDataDir(ProgramDir(), QString());
#endif
}

QString GraphicsDir() { return DataDir() + QStringLiteral("graphics/"); }

QString GetCurrentLanguage(const Settings* config, const QString& systemLocaleName) {
    if (config) {
        const QString stored = config->Language.trimmed().toUpper();
        // Only exactly two letters count: " fr " gives "FR", while "ENG" or an empty value falls
        // through to the locale.
        if (stored.size() == 2 && stored.at(0).isLetter() && stored.at(1).isLetter()) return stored;
    }
    return systemLocaleName.startsWith(QLatin1String("de"), Qt::CaseInsensitive) ? QStringLiteral("DE")
                                                                                 : QStringLiteral("EN");
}

QString GetCurrentLanguage() { return GetCurrentLanguage(g_config, QLocale::system().name()); }

void SetProgramLanguage(Settings* config, const QString& code) {
    // With no settings object, nothing is stored or saved.
    if (!config) return;
    // Normalised the same way LoadFromRegistry normalises the value it reads.
    config->Language = code.trimmed().toUpper();
    config->SaveToRegistry();
}

void SetProgramLanguage(const QString& code) { SetProgramLanguage(g_config, code); }

QString LanguageDisplayName(const QString& code) {
    const QString c = code.toUpper();
    if (c == QLatin1String("DE")) return QCoreApplication::translate("undelix::Language", "German");
    if (c == QLatin1String("EN")) return QCoreApplication::translate("undelix::Language", "English");
    if (c == QLatin1String("JP")) return QCoreApplication::translate("undelix::Language", "Japanese");
    if (c == QLatin1String("IT")) return QCoreApplication::translate("undelix::Language", "Italian");
    if (c == QLatin1String("PL")) return QCoreApplication::translate("undelix::Language", "Polish");
    if (c == QLatin1String("FR")) return QCoreApplication::translate("undelix::Language", "French");
    if (c == QLatin1String("ES")) return QCoreApplication::translate("undelix::Language", "Spanish");
    // An unknown code comes back upper-cased and untranslated.
    return c;
}

QString ProgramVersionText() {
#ifdef UNDELIX_VERSION_TEXT
    return QStringLiteral(UNDELIX_VERSION_TEXT);
#else
    return QStringLiteral("0.0.0.0");
#endif
}

}  // namespace undelix
