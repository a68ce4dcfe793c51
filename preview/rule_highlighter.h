// The text preview's highlighter: a small rule table per language (keywords, comments,
// strings, numbers, preprocessor lines) read from a definition file.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <memory>
#include <vector>

namespace undelix::preview {

struct HighlighterDefinition {
    QString name;    // language name shown in the "Text" menu
    QString filter;  // "description|*.ext;*.ext"
    bool caseSensitive = true;
    QSet<QString> keywords;  // lower-cased when not case-sensitive
    QStringList lineComments;
    QList<QPair<QString, QString>> blockComments;
    struct StringRule {
        QString delimiter;
        QChar escape;
    };
    QList<StringRule> strings;
    QString preprocessor;       // a line whose first non-blank text starts with this
    bool markup = false;        // <tags> and attribute names
    bool sections = false;      // [section] and key= lines
    QString commandPrefix;      // \command words
    int codeStartColumn = 0;    // 1-based; text left of it is a sequence area (0 = none)
    int codeEndColumn = 0;      // 1-based last column of code (0 = none)
    int commentColumn = 0;      // a line with commentChar at this column is a comment
    QChar commentChar;

    // Parses one definition; false with a reason when the text is not one.
    static bool parse(const QString& text, HighlighterDefinition* out, QString* error);
    // Every definition found under a folder (*.hl), sorted by name ignoring case; falls back
    // to the definitions built into the program when the folder holds none.
    static std::vector<std::shared_ptr<const HighlighterDefinition>> loadAll(const QString& folder = {});

    // True when the lower-cased extension (with its dot) is the first occurrence in the
    // filter's pattern part and is followed by its end or by ';'.
    bool matchesExtension(const QString& extension) const;
};

using HighlighterPtr = std::shared_ptr<const HighlighterDefinition>;

// The highlighter for an extension: the first definition, in list order, that matches.
HighlighterPtr HighlighterForExtension(const std::vector<HighlighterPtr>& list, const QString& extension);

class RuleHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit RuleHighlighter(QObject* parent = nullptr);
    void setDefinition(HighlighterPtr def);
    HighlighterPtr definition() const { return def_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    HighlighterPtr def_;
    QTextCharFormat keyword_, comment_, string_, number_, preprocessor_, tag_, attribute_;
};

}  // namespace undelix::preview
