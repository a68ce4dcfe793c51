// The persisted user settings.  Every value is stored as text under its own name and read back
// tolerantly: a damaged or hand-edited value never stops the program, it keeps its default.
#pragma once

#include <QString>
#include <memory>

#include <QSettings>

// Reads and writes named values of a QSettings store as text.  Errors are logged on the
// debug channel (category "undelix.settings") and never thrown.
class SettingsStore {
public:
    // The user-scope store of organisation/application.
    SettingsStore(const QString& organisation, const QString& application);
    // A store of the caller (tests: an INI file); not owned.
    explicit SettingsStore(QSettings* store);
    // An INI file of its own.
    static std::unique_ptr<QSettings> OpenIniFile(const QString& path);

    virtual ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    virtual void LoadFromRegistry() = 0;
    virtual void SaveToRegistry() = 0;

    // Save when the object is destroyed (default true).
    bool ForceSave = true;

    QSettings* store() const { return store_; }

protected:
    // Each returns whether the stored text was taken; `value` keeps its default otherwise.
    bool ReadBool(const QString& name, bool& value) const;       // "true"/"false", any case
    bool ReadInt(const QString& name, qint64& value) const;      // not a number gives 0
    bool ReadInt(const QString& name, int& value) const;
    bool ReadText(const QString& name, QString& value) const;
    void WriteBool(const QString& name, bool value);
    void WriteInt(const QString& name, qint64 value);
    void WriteText(const QString& name, const QString& value);
    // Writes the store out; logs when it could not be written.
    bool Flush();

private:
    QSettings* store_ = nullptr;
    std::unique_ptr<QSettings> owned_;
};

// The program's settings object.  Value names are those of the store on disk; keep them.
class Settings : public SettingsStore {
public:
    Settings();                           // user scope: "Ferrowyn" / "Undelix"
    explicit Settings(QSettings* store);  // tests
    ~Settings() override;

    void LoadFromRegistry() override;
    void SaveToRegistry() override;

    bool LastPreviewVisible = true;
    int LastPreviewWidth = 200;
    QString LastRecycleDir;
    bool LastRecycleOption_ALL = false;
    // Recovery from a list keeps each file's folders below the volume root (off: all files
    // land in the destination itself).
    bool RecoverKeepFolders = true;
    // Recovered files get the times they had on the volume.
    bool RecoverRestoreTimes = false;
    // The search dialog's "Search in subfolders", as last left.
    bool SearchSubfolders = true;
    // The main window as last left: geometry, the tree's splitter and the list's columns
    // (each the Base64 text of Qt's saved state; empty before the first end).
    QString WindowGeometry;
    QString TreeSplitter;
    QString ListColumns;
    // FAT scans: place deleted files around the clusters others hold (the library's smart
    // placement), and the OEM code page of short names (0: the library's default, 437).
    bool SmartFatPlacement = false;
    int FatCodePage = 0;
    // Two-letter upper-case code chosen by the user; empty: follow the system locale.
    QString Language;
    // Scheme and host of the online services; empty (the default): the services are off and
    // nothing is sent.
    QString ServiceBaseUrl;
    // The address of the project's issue tracker the about box offers for reporting a problem
    // (http or https); empty (the default): the about box offers none.
    QString IssueTrackerUrl;
    // The user's consent to the start-up statistics request (off by default).
    bool SendUsageStatistics = false;

    // The preview width the main window applies: the stored one, never below 100.
    int PreviewWidthToApply() const { return LastPreviewWidth < kMinPreviewWidth ? kMinPreviewWidth : LastPreviewWidth; }
    static constexpr int kMinPreviewWidth = 100;
};
