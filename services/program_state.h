// Process-wide state of the desktop program: the settings object, the program's folders and the
// user-interface language.
#pragma once

#include <QString>

#include "settings.h"
#include "product_info.h"

namespace undelix {

// The one settings object of the program; null until SetGlobalConfig.  Not owned.
Settings* GlobalConfig();
void SetGlobalConfig(Settings* config);

// Folders, each ending in '/'.  ProgramDir: the executable's folder.  DataDir: the first of
// <exe>/data/, <exe>/../share/undelix/ (installed) and the source tree's data/ (build tree)
// that exists, else <exe>/data/.  GraphicsDir: DataDir + "graphics/".
QString ProgramDir();
QString DataDir();
QString GraphicsDir();
// The rule of DataDir over given folders (tests).
QString ResolveDataDir(const QString& programDir, const QString& sourceDataDir);
// Tests and tools point the data folder elsewhere; empty restores the rule.
void OverrideDataDir(const QString& dir);

// The code in effect: the stored `Language` of the settings object, else the system locale
// ("de*" gives DE, anything else EN).  Read anew on every call.
QString GetCurrentLanguage();
QString GetCurrentLanguage(const Settings* config, const QString& systemLocaleName);
// Stores a code for the next start and saves the settings at once.
void SetProgramLanguage(Settings* config, const QString& code);
void SetProgramLanguage(const QString& code);

// The display name of a known two-letter code ("German", "English", ...), translated.
QString LanguageDisplayName(const QString& code);

// The program file's version as major.minor.release.build.
QString ProgramVersionText();

}  // namespace undelix
