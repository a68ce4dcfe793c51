// The program's pictures (embedded resources under :/undelix/app), by name.
#pragma once

#include <QIcon>
#include <QString>

namespace undelix::app {

inline QIcon Picture(const char* name) { return QIcon(QStringLiteral(":/undelix/app/%1.svg").arg(QLatin1String(name))); }

}  // namespace undelix::app
