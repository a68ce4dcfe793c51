// The table of file-type categories (pictures, documents, ...) read from fileextensions.xml,
// with display texts in the user's language.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace undelix::preview {

struct LangId {
    QString ID;
    QString Text;
};

class FileTypeList {
public:
    QString Description;
    // As written in the file, without a leading dot; may hold empty entries.
    QStringList Extensions;
    bool HasExtension(const QString& extension) const;

private:
    friend class FileTypeCategories;
    QSet<QString> lowered_;  // lower-cased Extensions, for cheap membership tests
};

class FileTypeCategory {
public:
    QString Name;
    int ItemCount() const { return int(items_.size()); }
    const FileTypeList* Items(int index) const { return items_.at(size_t(index)).get(); }
    const FileTypeList* GetItemByExtension(const QString& extension) const;

private:
    friend class FileTypeCategories;
    std::vector<std::unique_ptr<FileTypeList>> items_;
};

class FileTypeCategories {
public:
    // (Re)loads the table.  On a missing, unreadable or malformed file it returns false with
    // a message naming the file and the reason, and the table keeps what it held.
    bool LoadFromFile(const QString& fname, const QString& langid, QString* error = nullptr);

    int ItemCount() const { return int(categories_.size()); }
    const FileTypeCategory* Items(int index) const { return categories_.at(size_t(index)).get(); }
    const FileTypeCategory* GetCategoryByExtension(const QString& extension) const;
    QString LookupLanguageText(const QString& key) const;
    const std::vector<LangId>& LangIds() const { return langIds_; }

    // The extension list of a type as written in the file: split at ';' and blanks, quoted
    // parts taken whole, empty parts kept.
    static QStringList SplitExtensions(const QString& text);

private:
    std::vector<std::unique_ptr<FileTypeCategory>> categories_;
    std::vector<LangId> langIds_;
};

}  // namespace undelix::preview
