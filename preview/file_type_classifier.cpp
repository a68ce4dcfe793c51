/*
 * Loads the file-type table from XML in two stages. The whole document is first read into a Node
 * tree, and only after that succeeds are the language texts and categories replaced, so a damaged
 * file leaves the previous table in place. Language texts are read before the categories because
 * category and type descriptions are translated through LookupLanguageText as they are built. The
 * lookup methods search categories and types in file order and return the first that lists an
 * extension.
 */
#include "file_type_classifier.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

namespace undelix::preview {

namespace {

// The document as a small tree, so a parse error is known before the table changes.
struct Node {
    QString name;
    QXmlStreamAttributes attrs;
    QString text;
    // Children in document order, owned by their parent, so the whole tree is freed with the root.
    std::vector<std::unique_ptr<Node>> children;
};

// Keeps a stack of open elements. The first start tag fills root itself, each later one appends a
// child to the innermost open node, text is added to that node, and an end tag closes it. Reading
// stops at the end or at the first error, which is reported with its line.
bool parse(QFile& file, Node& root, QString* why) {
    QXmlStreamReader xml(&file);
    std::vector<Node*> stack;
    bool seenRoot = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node* n;
            if (stack.empty()) {
                n = &root;
                seenRoot = true;
            } else {
                stack.back()->children.push_back(std::make_unique<Node>());
                n = stack.back()->children.back().get();
            }
            n->name = xml.name().toString();
            n->attrs = xml.attributes();
            stack.push_back(n);
            break;
        }
        case QXmlStreamReader::EndElement: stack.pop_back(); break;
        case QXmlStreamReader::Characters:
            // Text broken up by a comment or by child elements arrives in several pieces, and all
            // of them are appended to the same node.
            if (!stack.empty()) stack.back()->text += xml.text();
            break;
        default: break;
        }
    }
    if (xml.hasError()) {
        *why = QCoreApplication::translate("FileTypeCategories", "line %1: %2")
                   .arg(xml.lineNumber())
                   .arg(xml.errorString());
        return false;
    }
    // Covers reaching the end without a single element.
    if (!seenRoot) {
        *why = QCoreApplication::translate("FileTypeCategories", "the file holds no XML document");
        return false;
    }
    return true;
}

// The first match wins; later siblings with the same name are ignored.
const Node* childNamedIgnoringCase(const Node& parent, const QString& name) {
    for (const auto& c : parent.children)
        if (c->name.compare(name, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
}

}  // namespace

bool FileTypeList::HasExtension(const QString& extension) const {
    // "JPG" matches a type listing "jpg". An empty query never matches, and empty entries are
    // never put into lowered_.
    return !extension.isEmpty() && lowered_.contains(extension.toLower());
}

const FileTypeList* FileTypeCategory::GetItemByExtension(const QString& extension) const {
    if (extension.isEmpty()) return nullptr;
    for (const auto& t : items_)
        if (t->HasExtension(extension)) return t.get();
    return nullptr;
}

// Returns the first category in file order with a type listing the extension.
const FileTypeCategory* FileTypeCategories::GetCategoryByExtension(const QString& extension) const {
    if (extension.isEmpty()) return nullptr;
    for (const auto& c : categories_)
        if (c->GetItemByExtension(extension)) return c.get();
    return nullptr;
}

// A linear scan that ignores case; with duplicate ids the first one wins.
QString FileTypeCategories::LookupLanguageText(const QString& key) const {
    const QString k = key.toLower();
    for (const auto& l : langIds_)
        if (l.ID.toLower() == k) return l.Text;
    return key;  // an untranslated key shows as itself
}

// Trace: for ` jpg; "my file";;png;` the leading blank is skipped and "jpg" ends at the ';'. Next
// comes the quoted "my file", then "" between the two semicolons, then "png", then "" for the
// final ';'. Blanks alone also separate, so "jpg png" gives two parts. Empty text gives an empty
// list.
QStringList FileTypeCategories::SplitExtensions(const QString& text) {
    QStringList out;
    const auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isBlank(text[i])) ++i;
    while (i < n) {
        QString part;
        if (text[i] == u'"') {
            // A quoted part; "" inside stands for one quote.
            ++i;
            // An unclosed quote takes the rest of the text as the part.
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        part += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && text[i].unicode() > 32 && text[i] != u';') ++i;
            part = text.mid(start, i - start);
        }
        out << part;
        while (i < n && isBlank(text[i])) ++i;
        if (i < n && text[i] == u';') {
            if (i + 1 == n) out << QString();  // a ';' at the end
            do {
                ++i;
            } while (i < n && isBlank(text[i]));
        }
    }
    return out;
}

// Both failures before the parse leave langIds_ and categories_ untouched. A well-formed file
// without languages or categories still returns true with an empty table.
bool FileTypeCategories::LoadFromFile(const QString& fname, const QString& langid, QString* error) {
    QFile file(fname);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QCoreApplication::translate("FileTypeCategories", "Cannot read the file-type table \"%1\": %2")
                         .arg(fname, file.errorString());
        return false;
    }
    Node root;
    QString why;
    if (!parse(file, root, &why)) {
        if (error)
            *error = QCoreApplication::translate("FileTypeCategories", "The file-type table \"%1\" is damaged: %2")
                         .arg(fname, why);
        return false;
    }

    langIds_.clear();
    categories_.clear();
    if (const Node* languages = childNamedIgnoringCase(root, QStringLiteral("languages"))) {
        // The language element is found by langid ignoring case, so "de" and "DE" both work. A
        // language missing from the file leaves langIds_ empty, and every description then shows
        // its raw key.
        if (const Node* lang = childNamedIgnoringCase(*languages, langid)) {
            for (const auto& item : lang->children)
                if (item->name.toLower() == u"item")
                    langIds_.push_back({item->attrs.value(QLatin1String("id")).toString(), item->attrs.value(QLatin1String("name")).toString()});
        }
    }
    if (const Node* categories = childNamedIgnoringCase(root, QStringLiteral("categories"))) {
        for (const auto& c : categories->children) {
            // Elements other than category are skipped; a category without items still becomes an
            // empty group.
            if (c->name.toLower() != u"category") continue;
            auto cat = std::make_unique<FileTypeCategory>();
            cat->Name = LookupLanguageText(c->attrs.value(QLatin1String("description")).toString());
            for (const auto& item : c->children) {
                if (item->name != u"item") continue;  // case matters below a category
                auto type = std::make_unique<FileTypeList>();
                // The item's whole text, including text around any nested elements, is split into
                // extensions.
                type->Extensions = SplitExtensions(item->text);
                for (const QString& e : type->Extensions)
                    if (!e.isEmpty()) type->lowered_.insert(e.toLower());
                type->Description = LookupLanguageText(item->attrs.value(QLatin1String("description")).toString());
                cat->items_.push_back(std::move(type));
            }
            categories_.push_back(std::move(cat));
        }
    }
    return true;
}

}  // namespace undelix::preview
