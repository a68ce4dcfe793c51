/*
 * Reads and writes the program's settings as text values through QSettings. SettingsStore wraps
 * either a user-scope INI store that it owns or a store the caller supplies. Its typed helpers
 * turn values into text and parse them back, logging failures instead of throwing. Settings lists
 * every value name once in LoadFromRegistry and once in SaveToRegistry, then flushes, and its
 * destructor saves again while ForceSave is set.
 */
#include "settings.h"

#include <QLoggingCategory>
#include <QSettings>

#include "product_info.h"

// The category is enabled from warnings up, so the debug messages in this file stay silent unless
// the logging rules enable them.
Q_LOGGING_CATEGORY(lcSettings, "undelix.settings", QtWarningMsg)

namespace {

void LoadFailed(const QString& name, const QString& why) {
    qCDebug(lcSettings).noquote() << "EX COULD NOT LOAD VALUE FROM REGISTRY:" << name << why;
}

}  // namespace

SettingsStore::SettingsStore(const QString& organisation, const QString& application)
    : owned_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organisation, application)) {
    // store_ points at the owned store, so every helper works through store_ whichever constructor
    // ran.
    store_ = owned_.get();
}

// owned_ stays empty here, so the caller's store must outlive this object.
SettingsStore::SettingsStore(QSettings* store) : store_(store) {}

std::unique_ptr<QSettings> SettingsStore::OpenIniFile(const QString& path) {
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

// Only plain text is taken: a list (a hand-edited value with commas) or any other type is
// ignored, as values of a foreign type are.
static bool StoredText(const QSettings* s, const QString& name, QString& text) {
    // A missing value returns false without logging; only a value of the wrong type is logged.
    if (!s || !s->contains(name)) return false;
    const QVariant v = s->value(name);
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray) {
        LoadFailed(name, QStringLiteral("not a text value"));
        return false;
    }
    text = v.toString();
    return true;
}

bool SettingsStore::ReadBool(const QString& name, bool& value) const {
    QString text;
    if (!StoredText(store_, name, text)) return false;
    const QString t = text.trimmed();
    // Accepts "True" or " TRUE "; "1" or "yes" is logged and leaves the value unchanged.
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    LoadFailed(name, QStringLiteral("Not a valid value for this type"));
    return false;
}

bool SettingsStore::ReadInt(const QString& name, qint64& value) const {
    QString text;
    if (!StoredText(store_, name, text)) return false;
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    // Unlike ReadBool, text that is not a number still counts as taken: "abc" sets 0 and returns
    // true.
    value = ok ? v : 0;  // text that is not a number gives 0
    return true;
}

bool SettingsStore::ReadInt(const QString& name, int& value) const {
    qint64 v = value;
    if (!ReadInt(name, v)) return false;
    // Values outside the int range also become 0: "3000000000" gives 0.
    value = (v < INT_MIN || v > INT_MAX) ? 0 : static_cast<int>(v);
    return true;
}

bool SettingsStore::ReadText(const QString& name, QString& value) const {
    QString text;
    if (!StoredText(store_, name, text)) return false;
    value = text;
    return true;
}

void SettingsStore::WriteBool(const QString& name, bool value) {
    // Written as "True"/"False", which ReadBool reads back because it ignores case.
    if (store_) store_->setValue(name, value ? QStringLiteral("True") : QStringLiteral("False"));
}

void SettingsStore::WriteInt(const QString& name, qint64 value) {
    // Integers are stored as decimal text, the form ReadInt parses.
    if (store_) store_->setValue(name, QString::number(value));
}

void SettingsStore::WriteText(const QString& name, const QString& value) {
    if (store_) store_->setValue(name, value);
}

bool SettingsStore::Flush() {
    if (!store_) return false;
    store_->sync();
    // sync writes first, and only the status afterwards shows whether the write failed.
    if (store_->status() != QSettings::NoError) {
        qCDebug(lcSettings).noquote() << "EX COULD NOT SAVE VALUE TO REGISTRY:" << store_->fileName();
        return false;
    }
    return true;
}

Settings::Settings() : SettingsStore(undelix::OrganisationName, undelix::SettingsApplication) {}

Settings::Settings(QSettings* store) : SettingsStore(store) {}

Settings::~Settings() {
    // ForceSave defaults to true, so destroying the object saves it; setting it to false leaves
    // the store unchanged on destruction.
    if (ForceSave) SaveToRegistry();
}

// In order of name, as the values are listed.
void Settings::LoadFromRegistry() {
    ReadInt(QStringLiteral("FatCodePage"), FatCodePage);
    ReadText(QStringLiteral("IssueTrackerUrl"), IssueTrackerUrl);
    ReadText(QStringLiteral("Language"), Language);
    ReadBool(QStringLiteral("LastPreviewVisible"), LastPreviewVisible);
    ReadInt(QStringLiteral("LastPreviewWidth"), LastPreviewWidth);
    ReadText(QStringLiteral("LastRecycleDir"), LastRecycleDir);
    ReadBool(QStringLiteral("LastRecycleOption_ALL"), LastRecycleOption_ALL);
    ReadText(QStringLiteral("ListColumns"), ListColumns);
    ReadBool(QStringLiteral("RecoverKeepFolders"), RecoverKeepFolders);
    ReadBool(QStringLiteral("RecoverRestoreTimes"), RecoverRestoreTimes);
    ReadBool(QStringLiteral("SearchSubfolders"), SearchSubfolders);
    ReadBool(QStringLiteral("SendUsageStatistics"), SendUsageStatistics);
    ReadText(QStringLiteral("ServiceBaseUrl"), ServiceBaseUrl);
    ReadBool(QStringLiteral("SmartFatPlacement"), SmartFatPlacement);
    ReadText(QStringLiteral("TreeSplitter"), TreeSplitter);
    ReadText(QStringLiteral("WindowGeometry"), WindowGeometry);
    // The reads keep the raw text, so the codes and addresses are normalised here afterwards: " de
    // " becomes "DE".
    Language = Language.trimmed().toUpper();
    ServiceBaseUrl = ServiceBaseUrl.trimmed();
    IssueTrackerUrl = IssueTrackerUrl.trimmed();
}

void Settings::SaveToRegistry() {
    WriteInt(QStringLiteral("FatCodePage"), FatCodePage);
    WriteText(QStringLiteral("IssueTrackerUrl"), IssueTrackerUrl);
    WriteText(QStringLiteral("Language"), Language);
    WriteBool(QStringLiteral("LastPreviewVisible"), LastPreviewVisible);
    WriteInt(QStringLiteral("LastPreviewWidth"), LastPreviewWidth);
    WriteText(QStringLiteral("LastRecycleDir"), LastRecycleDir);
    WriteBool(QStringLiteral("LastRecycleOption_ALL"), LastRecycleOption_ALL);
    WriteText(QStringLiteral("ListColumns"), ListColumns);
    WriteBool(QStringLiteral("RecoverKeepFolders"), RecoverKeepFolders);
    WriteBool(QStringLiteral("RecoverRestoreTimes"), RecoverRestoreTimes);
    WriteBool(QStringLiteral("SearchSubfolders"), SearchSubfolders);
    WriteBool(QStringLiteral("SendUsageStatistics"), SendUsageStatistics);
    WriteText(QStringLiteral("ServiceBaseUrl"), ServiceBaseUrl);
    WriteBool(QStringLiteral("SmartFatPlacement"), SmartFatPlacement);
    WriteText(QStringLiteral("TreeSplitter"), TreeSplitter);
    WriteText(QStringLiteral("WindowGeometry"), WindowGeometry);
    // The result of Flush is dropped; a failure only shows in the log.
    Flush();
}
