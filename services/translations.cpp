#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <vector>

namespace undelix {
namespace {

std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> list;
    return list;
}

}  // namespace

QLocale InterfaceLocale(const QString& lang, const QLocale& system) {
    const QString code = lang.trimmed().toLower();
    const QLocale wanted(code);
    if (code.isEmpty() || wanted.language() == QLocale::C) return system;
    const QLocale::Language spoken = system.language() == QLocale::C ? QLocale::English : system.language();
    return spoken == wanted.language() ? system : wanted;
}

QStringList InstallTranslators(QCoreApplication& app, const QString& lang, const QLocale& system) {
    for (auto& t : Installed()) app.removeTranslator(t.get());
    Installed().clear();

    QStringList loaded;
    const QString code = lang.trimmed().toLower();
    // Counts, sizes, dates and the shared MIME database's type names follow the interface
    // language: an English window on a German system shows no German type name.
    QLocale::setDefault(InterfaceLocale(code, system));
    if (code.isEmpty() || code == QLatin1String("en")) return loaded;

    auto install = [&](const QString& file) {
        auto t = std::make_unique<QTranslator>();
        if (t->load(file) && app.installTranslator(t.get())) {
            loaded << file;
            Installed().push_back(std::move(t));
        }
    };
    // Every module's own texts, embedded by its build.
    const QDir embedded(QStringLiteral(":/i18n"));
    for (const QString& name : embedded.entryList({QStringLiteral("*_") + code + QStringLiteral(".qm")}, QDir::Files, QDir::Name))
        install(embedded.filePath(name));
    // Qt's own texts (standard buttons, file dialog), where the system has them.
    const QString qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString qtbase = QDir(qtDir).filePath(QStringLiteral("qtbase_") + code + QStringLiteral(".qm"));
    if (QFile::exists(qtbase)) install(qtbase);
    return loaded;
}

}  // namespace undelix
