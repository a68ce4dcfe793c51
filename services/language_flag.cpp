/*
 * A clickable label showing the flag of the interface language. A left click stores the other of
 * DE and EN in the settings, swaps the flag, emits languageChanged and can show a restart notice.
 * The settings come from the object passed in, else the global one looked up at each use.
 */
#include "language_flag.h"

#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>

#include "program_state.h"
#include "frameless_window.h"

namespace undelix {

LanguageFlag::LanguageFlag(QWidget* parent, Settings* config) : QLabel(parent), config_(config) {
    setCursor(Qt::PointingHandCursor);
    message_ = tr("Please restart to change language");
    // Any code other than "de", such as "FR", shows the English flag.
    const QString current = GetCurrentLanguage(this->config(), QLocale::system().name());
    showFlag(current.toLower() == QLatin1String("de") ? QStringLiteral("DE") : QStringLiteral("EN"));
}

// Looked up on each call, so a settings object installed later with SetGlobalConfig is used.
Settings* LanguageFlag::config() const { return config_ ? config_ : GlobalConfig(); }

void LanguageFlag::showFlag(const QString& code) {
    shown_ = code;
    setObjectName(code == QLatin1String("DE") ? QStringLiteral("germanFlag") : QStringLiteral("englishFlag"));
    setPixmap(LoadGraphic(code == QLatin1String("DE") ? QStringLiteral("flag_de.png") : QStringLiteral("flag_en.png"),
                          QSize(30, 20)));
    setToolTip(tr("Language: %1 (click to switch; takes effect at the next start)").arg(LanguageDisplayName(code)));
    adjustSize();
}

void LanguageFlag::toggle() {
    const QString next = shown_ == QLatin1String("DE") ? QStringLiteral("EN") : QStringLiteral("DE");
    SetProgramLanguage(config(), next);
    showFlag(next);
    emit languageChanged(next);
}

void LanguageFlag::mousePressEvent(QMouseEvent* e) {
    // Other buttons keep QLabel's own handling and do not switch.
    if (e->button() != Qt::LeftButton) return QLabel::mousePressEvent(e);
    toggle();
    // The box is parented to the top-level window, not to the flag label.
    if (showMessage_) QMessageBox::information(window(), tr("Language"), message_);
}

}  // namespace undelix
