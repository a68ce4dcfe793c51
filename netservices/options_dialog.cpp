/*
 * Builds the Options dialog that edits the service address, the statistics consent and the
 * language of a Settings object, and writes them back only through ApplyAndClose. The constructor
 * creates the widgets with empty texts, loads the current values, then calls Retranslate and
 * UpdateState. Retranslate fills every visible text and runs again on each language change, so
 * texts belong there rather than in the constructor. UpdateState follows each edit of the address,
 * and Message always emits messageShown but shows a box only while showMessages_ is on.
 */
#include "options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings.h"
#include "program_state.h"
#include "product_info.h"
#include "service_requests.h"

namespace undelix::net {

OptionsDialog::OptionsDialog(Settings* config, QWidget* parent)
    : QDialog(parent), config_(config ? config : undelix::GlobalConfig()) {
    setObjectName(QStringLiteral("optionsDialog"));
    // The F1 handler reads this property to pick the help context of the dialog.
    setProperty("helpContext", 1);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    gb_online = new QGroupBox(this);
    auto* online = new QVBoxLayout(gb_online);
    lb_serviceurl = new QLabel(gb_online);
    ed_serviceurl = new QLineEdit(gb_online);
    ed_serviceurl->setObjectName(QStringLiteral("ed_serviceurl"));
    ed_serviceurl->setPlaceholderText(QStringLiteral("https://"));
    ed_serviceurl->setClearButtonEnabled(true);
    lb_serviceurl->setBuddy(ed_serviceurl);
    lb_servicestate = new QLabel(gb_online);
    lb_servicestate->setObjectName(QStringLiteral("lb_servicestate"));
    lb_servicestate->setWordWrap(true);
    cb_statistics = new QCheckBox(gb_online);
    cb_statistics->setObjectName(QStringLiteral("cb_statistics"));
    lb_statisticsnote = new QLabel(gb_online);
    lb_statisticsnote->setWordWrap(true);
    // The 22-pixel left margin indents the note beneath the check box it explains.
    lb_statisticsnote->setContentsMargins(22, 0, 0, 0);
    QPalette muted = lb_statisticsnote->palette();
    muted.setColor(QPalette::WindowText, QColor(90, 90, 90));
    lb_statisticsnote->setPalette(muted);
    online->addWidget(lb_serviceurl);
    online->addWidget(ed_serviceurl);
    online->addWidget(lb_servicestate);
    online->addSpacing(6);
    online->addWidget(cb_statistics);
    online->addWidget(lb_statisticsnote);
    layout->addWidget(gb_online);

    gb_language = new QGroupBox(this);
    auto* lang = new QFormLayout(gb_language);
    lb_language = new QLabel(gb_language);
    cb_language = new QComboBox(gb_language);
    cb_language->setObjectName(QStringLiteral("cb_language"));
    // Item 0 carries empty data and stands for the system language; its text is set in
    // Retranslate.
    cb_language->addItem(QString(), QString());
    cb_language->addItem(QStringLiteral("English"), QStringLiteral("EN"));
    cb_language->addItem(QStringLiteral("Deutsch"), QStringLiteral("DE"));
    lb_language->setBuddy(cb_language);
    lb_languagenote = new QLabel(gb_language);
    lb_languagenote->setWordWrap(true);
    lb_languagenote->setPalette(muted);
    lang->addRow(lb_language, cb_language);
    lang->addRow(lb_languagenote);
    layout->addWidget(gb_language);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    // The buttons start with empty texts; Retranslate labels them.
    btn_ok = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    btn_cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    btn_ok->setDefault(true);
    layout->addWidget(buttons);
    // OK goes through ApplyAndClose instead of accept, so an unusable address can keep the dialog
    // open.
    connect(btn_ok, &QPushButton::clicked, this, [this] { ApplyAndClose(); });
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ed_serviceurl, &QLineEdit::textChanged, this, &OptionsDialog::UpdateState);

    if (config_) {
        ed_serviceurl->setText(config_->ServiceBaseUrl);
        cb_statistics->setChecked(config_->SendUsageStatistics);
        const int i = cb_language->findData(config_->Language);
        // findData gives -1 for a stored language matching no item, for example "FR", which then
        // selects item 0, "As the system".
        cb_language->setCurrentIndex(i < 0 ? 0 : i);
    }
    Retranslate();
    UpdateState();
    setMinimumWidth(500);
}

void OptionsDialog::Retranslate() {
    setWindowTitle(tr("Options"));
    gb_online->setTitle(tr("Online services"));
    lb_serviceurl->setText(tr("&Service address (update check, notices, online help):"));
    cb_statistics->setText(tr("Send anonymous usage statistics"));
    lb_statisticsnote->setText(
        tr("Once per start: product, version, a random installation number and the operating system. No file "
           "names, no drive contents."));
    gb_language->setTitle(tr("Language"));
    lb_language->setText(tr("&Language:"));
    cb_language->setItemText(0, tr("As the system"));
    lb_languagenote->setText(tr("A new language takes effect at the next start."));
    btn_ok->setText(tr("OK"));
    btn_cancel->setText(tr("Cancel"));
    // Run again because the status line is also translated text and depends on the current
    // address.
    UpdateState();
}

void OptionsDialog::UpdateState() {
    // Only the trimmed text decides, so an address of blanks counts as empty and the services as
    // off.
    const QString text = ed_serviceurl->text().trimmed();
    if (text.isEmpty())
        lb_servicestate->setText(tr("Online services are off: no address is set, so nothing is sent."));
    else if (IsServiceBaseUsable(text))
        lb_servicestate->setText(tr("Online services are on: update check, notices and online help use this address."));
    else
        lb_servicestate->setText(tr("This is not an http:// or https:// address; online services stay off."));
    // Any non-empty text enables the box, even an unusable one; ApplyAndClose clears the consent
    // when the saved address is empty.
    cb_statistics->setEnabled(!text.isEmpty());
    lb_statisticsnote->setEnabled(!text.isEmpty());
}

void OptionsDialog::Message(const QString& text, bool warning) {
    // Emitted before any box, so tests see the text even with messages turned off.
    emit messageShown(text);
    if (!showMessages_) return;
    if (warning)
        QMessageBox::warning(this, windowTitle(), text);
    else
        QMessageBox::information(this, windowTitle(), text);
}

bool OptionsDialog::ApplyAndClose() {
    const QString address = NormaliseBase(ed_serviceurl->text());
    // An empty address is accepted and turns the services off; only a non-empty unusable one keeps
    // the dialog open and returns false.
    if (!address.isEmpty() && !IsServiceBaseUsable(address)) {
        Message(tr("The service address must start with http:// or https:// and name a server, for example "
                   "https://updates.example.org."),
                true);
        ed_serviceurl->setFocus();
        return false;
    }
    if (config_) {
        const QString language = cb_language->currentData().toString();
        // Compared before the assignment below overwrites the stored language.
        const bool languageChanged = language != config_->Language;
        config_->ServiceBaseUrl = address;
        // Consent is stored only together with an address, so clearing the address also clears the
        // consent.
        config_->SendUsageStatistics = cb_statistics->isChecked() && !address.isEmpty();
        config_->Language = language;
        config_->SaveToRegistry();
        if (languageChanged) Message(tr("Please restart to change language"), false);
    }
    accept();
    return true;
}

void OptionsDialog::changeEvent(QEvent* e) {
    // The test on btn_ok guards Retranslate, which writes to every widget the constructor creates.
    if (e->type() == QEvent::LanguageChange && btn_ok) Retranslate();
    QDialog::changeEvent(e);
}

}  // namespace undelix::net
