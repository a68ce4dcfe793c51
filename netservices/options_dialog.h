// "Options": the online services' address, the consent to usage statistics and the language.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Settings;

namespace undelix::net {

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // `config`: the settings edited (null: the program's settings object).
    explicit OptionsDialog(Settings* config = nullptr, QWidget* parent = nullptr);

    // OK: checks the address ("The service address ..." keeps the dialog open), stores
    // everything and saves the settings.  Returns whether the dialog closed.
    bool ApplyAndClose();

    // Controls, for the tests and screenshots.
    QLineEdit* ed_serviceurl;
    QLabel* lb_servicestate;
    QCheckBox* cb_statistics;
    QComboBox* cb_language;
    QPushButton* btn_ok;
    QPushButton* btn_cancel;

    // Whether a box is shown after a change of language (off in tests).
    void setShowMessages(bool on) { showMessages_ = on; }

signals:
    // A message the dialog shows the user (also emitted for tests).
    void messageShown(const QString& text);

protected:
    void changeEvent(QEvent* e) override;

private:
    void Retranslate();
    void UpdateState();
    void Message(const QString& text, bool warning);
    Settings* config_;
    QGroupBox* gb_online;
    QGroupBox* gb_language;
    QLabel* lb_serviceurl;
    QLabel* lb_statisticsnote;
    QLabel* lb_language;
    QLabel* lb_languagenote;
    bool showMessages_ = true;
};

}  // namespace undelix::net
