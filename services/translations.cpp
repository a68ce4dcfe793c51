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

QStringList InstallTranslators(QCoreApplication& app, const QString& lang) {
    for (auto& t : Installed()) app.removeTranslator(t.get());
    Installed().clear();

    QStringList loaded;
    const QString code = lang.trimmed().toLower();
    // Dates and numbers follow the interface language when the system speaks another one;
    // a system already in that language keeps its own country's forms, and
    // English keeps the system's forms.
    const QLocale wanted(code);
    const bool own = !code.isEmpty() && code != QLatin1String("en") && wanted.language() != QLocale::system().language();
    QLocale::setDefault(own ? wanted : QLocale::system());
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
