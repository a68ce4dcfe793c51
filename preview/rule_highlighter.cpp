/*
 * Applies per-language highlighting rules read from small key=value definition files to a text
 * preview. `parse` turns one file into a `HighlighterDefinition`, `loadAll` gathers a folder's
 * files (or the built-in ones) into a name-sorted list, and `HighlighterForExtension` picks the
 * first definition whose filter names the extension. `RuleHighlighter` holds one shared definition
 * and colours each line in `highlightBlock`. The block state carries an open block comment from
 * one line to the next.
 */
#include "rule_highlighter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace undelix::preview {

// Reads every line before it checks for a name and filter, so keys may come in any order. Failure
// leaves *out untouched and sets *error only when error is non-null.
bool HighlighterDefinition::parse(const QString& text, HighlighterDefinition* out, QString* error) {
    HighlighterDefinition d;
    QStringList keywords;
    const QStringList lines = text.split(u'\n');
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(u'\r')) line.chop(1);
        // Only a '#' in the first column marks a comment line; an indented '#' is parsed as a key
        // line.
        if (line.trimmed().isEmpty() || line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        // A line with no '=', or one that starts with '=', is rejected (eq is -1 or 0).
        if (eq <= 0) {
            if (error) *error = QStringLiteral("line %1: no key=value").arg(n + 1);
            return false;
        }
        // Keys ignore case and surrounding blanks. The value keeps its blanks, and each key trims
        // the value only where it needs to.
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1);
        const QStringList parts = value.split(u' ', Qt::SkipEmptyParts);
        // Single-valued keys such as name or filter take their last occurrence; keywords, comment,
        // block and string lines add up.
        if (key == u"name") d.name = value.trimmed();
        else if (key == u"filter") d.filter = value.trimmed();
        else if (key == u"casesensitive") d.caseSensitive = value.trimmed() == u"yes";
        else if (key == u"keywords") keywords << parts;
        else if (key == u"comment" && !value.isEmpty()) d.lineComments << value;  // may end in a blank
        else if (key == u"block" && parts.size() == 2) d.blockComments.append({parts[0], parts[1]});
        else if (key == u"string" && !parts.isEmpty())
            d.strings.append({parts[0], parts.size() > 1 ? parts[1].at(0) : QChar()});
        else if (key == u"preprocessor") d.preprocessor = value.trimmed();
        else if (key == u"markup") d.markup = value.trimmed() == u"yes";
        else if (key == u"sections") d.sections = value.trimmed() == u"yes";
        else if (key == u"commands") d.commandPrefix = value.trimmed();
        else if (key == u"columns" && parts.size() == 3) {
            // The middle part is skipped, so "columns=7 - 72" gives start 7 and end 72.
            d.codeStartColumn = parts[0].toInt();
            d.codeEndColumn = parts[2].toInt();
        } else if (key == u"columncomment" && parts.size() == 2) {
            d.commentColumn = parts[0].toInt();
            // "columncomment=7 *" makes a line with '*' in column 7 a whole-line comment.
            d.commentChar = parts[1].at(0);
        } else {
            // Any key not listed above, or a listed key with the wrong number of parts, fails the
            // whole definition.
            if (error) *error = QStringLiteral("line %1: unknown or incomplete key \"%2\"").arg(n + 1).arg(key);
            return false;
        }
    }
    // A filter needs the '|' because matchesExtension only searches the text after it.
    if (d.name.isEmpty() || !d.filter.contains(u'|')) {
        if (error) *error = QStringLiteral("a definition needs a name and a filter \"description|*.ext\"");
        return false;
    }
    // Keywords are folded here, after all lines are read, so casesensitive may come after the
    // keyword lines.
    for (const QString& k : keywords) d.keywords.insert(d.caseSensitive ? k : k.toLower());
    *out = std::move(d);
    return true;
}

// Each definition is parsed into its own shared object, and the finished list is sorted by name.
std::vector<HighlighterPtr> HighlighterDefinition::loadAll(const QString& folder) {
    std::vector<HighlighterPtr> list;
    QSet<QString> names;
    auto loadFrom = [&](const QString& dir) {
        // Files are visited in file-name order, which decides which one wins when two define the
        // same language name.
        const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.hl")}, QDir::Files, QDir::Name);
        for (const QFileInfo& fi : files) {
            QFile f(fi.filePath());
            if (!f.open(QIODevice::ReadOnly)) continue;
            auto def = std::make_shared<HighlighterDefinition>();
            // A file that fails to parse is skipped silently, with no error text.
            if (!parse(QString::fromUtf8(f.readAll()), def.get(), nullptr)) continue;
            // Names are compared lower-cased, so "Pascal" and "pascal" count as one language.
            if (names.contains(def->name.toLower())) continue;  // one line per language
            names.insert(def->name.toLower());
            list.push_back(std::move(def));
        }
    };
    if (!folder.isEmpty()) loadFrom(folder);
    // The built-in resources are read only when the folder is empty, unreadable or yields no valid
    // definition; they never add to a folder's set.
    if (list.empty()) loadFrom(QStringLiteral(":/highlighters"));
    // HighlighterForExtension takes the first match, so this order also decides which of two
    // definitions that share an extension wins.
    std::sort(list.begin(), list.end(), [](const HighlighterPtr& a, const HighlighterPtr& b) {
        return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
    });
    return list;
}

// Example: filter "Pascal|*.pas;*.pp" and ".PAS". The patterns are "*.pas;*.pp", at=1, after=5,
// and patterns[5] is ';', so the result is true. For ".p", after=3 lands on 'a', so the result is
// false.
bool HighlighterDefinition::matchesExtension(const QString& extension) const {
    const QString ext = extension.toLower();
    if (ext.isEmpty()) return false;
    const QString f = filter.toLower();
    const qsizetype bar = f.indexOf(u'|');
    if (bar < 0) return false;
    const QString patterns = f.mid(bar + 1);
    const qsizetype at = patterns.indexOf(ext);
    if (at < 0) return false;
    const qsizetype after = at + ext.size();
    return after == patterns.size() || patterns.at(after) == u';';
}

// A linear search in list order, which is the name order from loadAll.
HighlighterPtr HighlighterForExtension(const std::vector<HighlighterPtr>& list, const QString& extension) {
    if (extension.isEmpty()) return nullptr;
    for (const auto& h : list)
        if (h->matchesExtension(extension)) return h;
    return nullptr;
}

// One fixed format per kind of token, used by highlightBlock. Numbers, strings and attributes are
// coloured only, with no weight or italic.
RuleHighlighter::RuleHighlighter(QObject* parent) : QSyntaxHighlighter(parent) {
    keyword_.setFontWeight(QFont::Bold);
    keyword_.setForeground(QColor(0, 0, 128));
    comment_.setForeground(QColor(0, 128, 0));
    comment_.setFontItalic(true);
    string_.setForeground(QColor(163, 21, 21));
    number_.setForeground(QColor(128, 0, 128));
    preprocessor_.setForeground(QColor(0, 128, 128));
    tag_.setForeground(QColor(0, 0, 160));
    tag_.setFontWeight(QFont::Bold);
    attribute_.setForeground(QColor(160, 0, 0));
}

void RuleHighlighter::setDefinition(HighlighterPtr def) {
    def_ = std::move(def);
    // Recolours the whole document at once, so changing the language shows immediately.
    rehighlight();
}

// Rules are tried at each position in a fixed precedence: block comment, line comment, string,
// markup tag, command, number, word. State -1 means no block comment is left open.
void RuleHighlighter::highlightBlock(const QString& text) {
    setCurrentBlockState(-1);
    if (!def_) return;
    const HighlighterDefinition& d = *def_;
    const qsizetype n = text.size();
    qsizetype i = 0;
    qsizetype end = n;

    // Fixed-column languages: the sequence area and text past the last code column are notes.
    if (d.codeStartColumn > 0) {
        // With "columns=7 - 72", characters 0..5 are the sequence area. On an 80-character line,
        // 72..79 are notes and end becomes 72, so no rule looks past column 72.
        const qsizetype start = std::min<qsizetype>(n, d.codeStartColumn - 1);
        setFormat(0, int(start), comment_);
        if (d.codeEndColumn > 0 && n > d.codeEndColumn) {
            setFormat(d.codeEndColumn, int(n - d.codeEndColumn), comment_);
            end = d.codeEndColumn;
        }
        // commentColumn is 1-based, hence the -1 index; the n check keeps the index inside the
        // line.
        if (d.commentColumn > 0 && n >= d.commentColumn && text.at(d.commentColumn - 1) == d.commentChar) {
            setFormat(0, int(end), comment_);
            return;
        }
        i = start;
    }

    // Continue a block comment from the previous line.
    int state = previousBlockState();
    // The state is the index of the open block-comment pair. A state outside the current table is
    // treated as no open comment.
    if (state >= 0 && state < d.blockComments.size()) {
        const QString& close = d.blockComments[state].second;
        const qsizetype at = text.indexOf(close, i);
        // The closer is not on this line: the whole line is comment, and the same state passes on
        // to the next line.
        if (at < 0) {
            setFormat(int(i), int(end - i), comment_);
            setCurrentBlockState(state);
            return;
        }
        setFormat(int(i), int(at + close.size() - i), comment_);
        i = at + close.size();
    }

    // The test uses the trimmed whole line, but the colour starts at i, so a sequence area or a
    // closed block comment keeps its own format.
    if (!d.preprocessor.isEmpty() && text.trimmed().startsWith(d.preprocessor)) {
        setFormat(int(i), int(end - i), preprocessor_);
        return;
    }
    // Section mode: a '[' line is coloured whole and ends here. A key line colours only its key,
    // and the loop below still runs on the rest.
    if (d.sections) {
        const QString t = text.trimmed();
        if (t.startsWith(u'[')) {
            setFormat(0, int(n), keyword_);
            return;
        }
        const qsizetype eq = text.indexOf(u'=');
        if (eq > 0 && !t.startsWith(u';') && !t.startsWith(u'#')) setFormat(0, int(eq), attribute_);
    }

    const auto cs = d.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    bool inTag = false;
    while (i < end) {
        const QChar c = text.at(i);
        bool matched = false;
        for (int b = 0; b < d.blockComments.size() && !matched; ++b) {
            const auto& bc = d.blockComments[b];
            if (QStringView(text).mid(i).startsWith(bc.first, cs)) {
                const qsizetype at = text.indexOf(bc.second, i + bc.first.size(), cs);
                // A closer past the code end counts as missing, and the comment then carries on to
                // the next line.
                if (at < 0 || at >= end) {
                    setFormat(int(i), int(end - i), comment_);
                    setCurrentBlockState(b);
                    return;
                }
                setFormat(int(i), int(at + bc.second.size() - i), comment_);
                i = at + bc.second.size();
                matched = true;
            }
        }
        if (matched) continue;
        for (const QString& lc : d.lineComments) {
            // A word-like marker ("rem ") counts only at the start of a word.
            if (QStringView(text).mid(i).startsWith(lc, cs) && (!lc.at(0).isLetter() || i == 0 || !isWord(text.at(i - 1)))) {
                setFormat(int(i), int(end - i), comment_);
                return;
            }
        }
        // Strings never span lines: an unclosed string runs to end, and no block state is set for
        // it.
        for (const auto& s : d.strings) {
            if (!QStringView(text).mid(i).startsWith(s.delimiter)) continue;
            qsizetype j = i + s.delimiter.size();
            while (j < end) {
                if (!s.escape.isNull() && text.at(j) == s.escape) {
                    // The escape skips the next character, so "a\"b" stays one string.
                    j += 2;
                    continue;
                }
                if (QStringView(text).mid(j).startsWith(s.delimiter)) {
                    j += s.delimiter.size();
                    break;
                }
                ++j;
            }
            // The clamp is needed because an escape as the last character moves j two past it.
            j = std::min(j, end);
            setFormat(int(i), int(j - i), string_);
            i = j;
            matched = true;
            break;
        }
        if (matched) continue;
        // The tag name may start with '/', '?' or '!' and may contain ':' and '-', as in
        // "</xsl:value-of".
        if (d.markup && c == u'<') {
            qsizetype j = i + 1;
            if (j < end && (text.at(j) == u'/' || text.at(j) == u'?' || text.at(j) == u'!')) ++j;
            while (j < end && (isWord(text.at(j)) || text.at(j) == u':' || text.at(j) == u'-')) ++j;
            setFormat(int(i), int(j - i), tag_);
            // inTag is local to this line, so attributes on the line after a tag opens are not
            // marked.
            inTag = true;
            i = j;
            continue;
        }
        if (d.markup && inTag && c == u'>') {
            setFormat(int(i), 1, tag_);
            inTag = false;
            ++i;
            continue;
        }
        if (!d.commandPrefix.isEmpty() && QStringView(text).mid(i).startsWith(d.commandPrefix)) {
            qsizetype j = i + d.commandPrefix.size();
            while (j < end && text.at(j).isLetter()) ++j;
            setFormat(int(i), int(std::max<qsizetype>(j - i, 1)), keyword_);
            i = std::max(j, i + 1);
            continue;
        }
        // A digit counts as a number only at the start of a word, so the '1' in "x1" stays part of
        // the word. A number runs through letters and dots, as in "0x1F" or "3.14".
        if (c.isDigit() && (i == 0 || !isWord(text.at(i - 1)))) {
            qsizetype j = i;
            while (j < end && (text.at(j).isLetterOrNumber() || text.at(j) == u'.')) ++j;
            setFormat(int(i), int(j - i), number_);
            i = j;
            continue;
        }
        // '#' and '$' may begin a word, so keywords such as "#if" can match. Their lookup uses the
        // same case folding as the stored keywords.
        if (isWord(c) || c == u'#' || c == u'$') {
            qsizetype j = i + 1;
            while (j < end && isWord(text.at(j))) ++j;
            const QString word = text.mid(i, j - i);
            if (d.markup && inTag) setFormat(int(i), int(j - i), attribute_);
            else if (d.keywords.contains(d.caseSensitive ? word : word.toLower())) setFormat(int(i), int(j - i), keyword_);
            i = j;
            continue;
        }
        // Blanks, operators and any other unmatched characters keep their default format.
        ++i;
    }
}

}  // namespace undelix::preview
