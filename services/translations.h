// Loading the embedded translations of every module of the program.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace undelix {

// Installs every embedded ":/i18n/*_<lang>.qm" and Qt's own texts for `lang` (a two-letter
// code, any case).  English needs none.  Returns the names of the loaded files.  Installing
// again first removes the translators installed before.  Numbers, dates and the type names of
// files then follow the language too (InterfaceLocale with `system`).
QStringList InstallTranslators(QCoreApplication& app, const QString& lang, const QLocale& system = QLocale::system());

// The locale of the interface language `lang`: the system's own when it speaks that language
// (its country's forms kept; the C locale counts as English), else the language's own.
QLocale InterfaceLocale(const QString& lang, const QLocale& system);

}  // namespace undelix
