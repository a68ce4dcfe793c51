// The flag of the current language; clicking it stores the other language for the next start.
#pragma once

#include <QLabel>

#include "settings.h"

namespace undelix {

class LanguageFlag : public QLabel {
    Q_OBJECT
public:
    // `restartMessage`: the text of the box shown after the switch (already translated).
    // `config`: where the choice is stored; null uses the program's settings object.
    explicit LanguageFlag(QWidget* parent = nullptr, Settings* config = nullptr);
    void setRestartMessage(const QString& text) { message_ = text; }
    // "DE" or "EN": the flag shown.
    QString shownLanguage() const { return shown_; }
    // Switches as a click does, without the message box (tests).
    void toggle();
    // Whether a click shows the message box (off in tests).
    void setShowMessage(bool on) { showMessage_ = on; }

signals:
    void languageChanged(const QString& code);

protected:
    void mousePressEvent(QMouseEvent*) override;

private:
    void showFlag(const QString& code);
    Settings* config() const;
    Settings* config_ = nullptr;
    QString shown_;
    QString message_;
    bool showMessage_ = true;
};

}  // namespace undelix
