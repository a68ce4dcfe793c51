// Loading the embedded translations of every module of the program.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace undelix {

// Installs every embedded ":/i18n/*_<lang>.qm" and Qt's own texts for `lang` (a two-letter
// code, any case).  English needs none.  Returns the names of the loaded files.  Installing
// again first removes the translators installed before.
QStringList InstallTranslators(QCoreApplication& app, const QString& lang);

}  // namespace undelix
