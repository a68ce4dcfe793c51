/*
 * Turns Office Open XML (docx, xlsx, pptx) and OpenDocument files into simple HTML for a preview,
 * reading only XML parts inside the zip archive. ExtractOfficeHtml opens the archive through the
 * Zip wrapper and picks one converter by extension. Each converter streams its parts with
 * QXmlStreamReader, matches elements by local name, and appends paragraphs, headings and tables to
 * the caller's string. Limits on part size, rows, columns and output size bound the work on large
 * or damaged files, and the xlsx and pptx converters stop between sheets or slides once the cancel
 * flag is set.
 */
#include "office_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <zip.h>

#include <algorithm>

namespace undelix::preview {

namespace {

constexpr zip_uint64_t kMaxPart = 64ull * 1024 * 1024;  // a larger XML part is refused
// These caps bound the xlsx cell grid; the row cap also ends an OpenDocument walk, and the column
// cap limits one OpenDocument cell's repeat count.
constexpr int kMaxRows = 5000;
constexpr int kMaxColumns = 200;

// Owns a read-only libzip handle: opened in the constructor and closed without writing in the
// destructor. ExtractOfficeHtml checks ok() before any converter uses the other members.
class Zip {
public:
    explicit Zip(const QString& path) {
        int err = 0;
        // err receives libzip's error code, but failure is reported only through the null handle.
        z_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    }
    ~Zip() {
        if (z_) zip_discard(z_);
    }
    bool ok() const { return z_ != nullptr; }
    bool has(const char* name) const { return zip_name_locate(z_, name, 0) >= 0; }
    // The part's bytes, or a null array when it is missing, too large or damaged.
    QByteArray read(const QString& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        const QByteArray n = name.toUtf8();
        // The size must be known and at most kMaxPart before anything is allocated, because the
        // buffer below is sized from the archive's directory entry.
        if (zip_stat(z_, n.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPart) return {};
        zip_file_t* f = zip_fopen(z_, n.constData(), 0);
        if (!f) return {};
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t got = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // A short read yields a null array, the same as a missing part, so callers only need to
        // test isNull().
        if (got != zip_int64_t(st.size)) return {};
        return data;
    }
    QStringList names() const {
        QStringList out;
        const zip_int64_t n = zip_get_num_entries(z_, 0);
        // Entries whose name cannot be read are skipped.
        for (zip_int64_t i = 0; i < n; ++i)
            if (const char* name = zip_get_name(z_, zip_uint64_t(i), 0)) out << QString::fromUtf8(name);
        return out;
    }

private:
    zip_t* z_ = nullptr;
};

QString esc(const QString& s) { return s.toHtmlEscaped(); }

// docx: w:p paragraphs with w:t runs, tabs and breaks.
bool docx(const Zip& zip, QString* html) {
    const QByteArray xml = zip.read(QStringLiteral("word/document.xml"));
    if (xml.isNull()) return false;
    QXmlStreamReader r(xml);
    QString para;
    bool inText = false;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const auto n = r.name();
            // Each w:p resets the buffer, and its text reaches html only at the matching end
            // element, so runs, tabs and breaks inside one paragraph join into a single <p>.
            if (n == u"p") para.clear();
            else if (n == u"t") inText = true;
            else if (n == u"tab") para += u'\t';
            else if (n == u"br" || n == u"cr") para += u'\n';
        } else if (t == QXmlStreamReader::EndElement) {
            const auto n = r.name();
            if (n == u"t") inText = false;
            else if (n == u"p") *html += QStringLiteral("<p style=\"white-space:pre-wrap\">") + esc(para) + QStringLiteral("</p>\n");
        } else if (t == QXmlStreamReader::Characters && inText) {
            para += r.text();
        }
    }
    // A parse error makes the whole conversion fail, even when some paragraphs were already
    // appended.
    return !r.hasError();
}

// Reads the leading letters of a cell reference as a base-26 number with A=1 and returns it
// zero-based: "B7" gives 2-1=1, and "AA3" gives 26+1-1=26. The first non-letter ends the loop, and
// passing 100000 ends it early so long letter runs cannot overflow. A reference that does not
// start with a letter gives -1.
int columnIndex(const QString& ref) {
    int col = 0;
    for (const QChar c : ref) {
        if (!c.isLetter()) break;
        col = col * 26 + (c.toUpper().unicode() - u'A' + 1);
        if (col > 100000) break;
    }
    return col - 1;
}

// Returns the Target of the Relationship whose Id equals id. The result is empty when the part is
// missing or no entry matches.
QString relTarget(const Zip& zip, const QString& relsPart, const QString& id) {
    QXmlStreamReader r(zip.read(relsPart));
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"Relationship" &&
            r.attributes().value(QLatin1String("Id")) == id)
            return r.attributes().value(QLatin1String("Target")).toString();
    }
    return {};
}

// Rows come out in ascending row number, and rows that are absent produce no <tr>. Within a row,
// columns 0 through the last stored key are emitted with blank cells for gaps, so a row holding
// only column 3 gives four cells.
void emitTable(const QMap<int, QMap<int, QString>>& rows, QString* html) {
    *html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n");
    for (auto row = rows.begin(); row != rows.end(); ++row) {
        *html += QStringLiteral("<tr>");
        const int last = row->isEmpty() ? -1 : row->lastKey();
        for (int c = 0; c <= last; ++c) *html += QStringLiteral("<td>") + esc(row->value(c)) + QStringLiteral("</td>");
        *html += QStringLiteral("</tr>\n");
    }
    *html += QStringLiteral("</table>\n");
}

// xlsx: each sheet of the workbook, in its order, as a table.
bool xlsx(const Zip& zip, QString* html, const std::atomic<bool>* cancel) {
    // Shared strings are read first because cells of type s hold an index into this list; a
    // missing part just leaves the list empty. The text of every t inside one si is concatenated,
    // so rich-text runs form one string.
    QStringList shared;
    {
        QXmlStreamReader r(zip.read(QStringLiteral("xl/sharedStrings.xml")));
        QString cur;
        bool inSi = false, inT = false;
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::StartElement) {
                if (r.name() == u"si") { inSi = true; cur.clear(); }
                else if (r.name() == u"t") inT = true;
            } else if (t == QXmlStreamReader::EndElement) {
                if (r.name() == u"si") { inSi = false; shared << cur; }
                else if (r.name() == u"t") inT = false;
            } else if (t == QXmlStreamReader::Characters && inSi && inT) {
                cur += r.text();
            }
        }
    }
    const QByteArray wb = zip.read(QStringLiteral("xl/workbook.xml"));
    if (wb.isNull()) return false;
    QList<QPair<QString, QString>> sheets;  // name, part
    QXmlStreamReader w(wb);
    while (!w.atEnd()) {
        if (w.readNext() == QXmlStreamReader::StartElement && w.name() == u"sheet") {
            QString rid;
            // The relationship id is matched by its local name, so the namespace prefix does not
            // matter.
            for (const auto& a : w.attributes())
                if (a.name() == u"id") rid = a.value().toString();
            QString target = relTarget(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), rid);
            // A leading slash marks a path from the archive root; otherwise Target is relative to
            // xl/, so worksheets/sheet1.xml becomes xl/worksheets/sheet1.xml.
            if (target.startsWith(u'/')) target = target.mid(1);
            else if (!target.isEmpty()) target = QStringLiteral("xl/") + target;
            sheets.append({w.attributes().value(QLatin1String("name")).toString(), target});
        }
    }
    for (const auto& [name, part] : sheets) {
        if (cancel && cancel->load()) return false;
        *html += QStringLiteral("<h3>") + esc(name) + QStringLiteral("</h3>\n");
        QMap<int, QMap<int, QString>> rows;
        QXmlStreamReader r(zip.read(part));
        int row = -1, col = 0;
        QString type, value;
        bool inValue = false, truncated = false;
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::StartElement) {
                if (r.name() == u"row") {
                    const int rn = r.attributes().value(QLatin1String("r")).toInt();
                    // The r attribute is 1-based. When it is absent or not positive, the row
                    // follows the previous one, so a first row without r becomes row 0.
                    row = rn > 0 ? rn - 1 : row + 1;
                    col = 0;
                } else if (r.name() == u"c") {
                    const QString ref = r.attributes().value(QLatin1String("r")).toString();
                    // A cell without a reference keeps col, which already points just after the
                    // previous cell.
                    if (!ref.isEmpty()) col = columnIndex(ref);
                    type = r.attributes().value(QLatin1String("t")).toString();
                    value.clear();
                } else if (r.name() == u"v" || r.name() == u"t") {
                    inValue = true;
                }
            } else if (t == QXmlStreamReader::EndElement) {
                if (r.name() == u"v" || r.name() == u"t") inValue = false;
                else if (r.name() == u"c") {
                    QString shown = value;
                    // Type s looks up shared, and an out-of-range index gives an empty cell. Type
                    // b shows "1" as TRUE and anything else as FALSE. Other types show the raw
                    // text of v or of the inline t.
                    if (type == u"s") shown = shared.value(value.toInt());
                    else if (type == u"b") shown = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                    // Cells outside the grid are dropped and only set the note below. Empty values
                    // are never stored, so they add no column in emitTable.
                    if (row >= 0 && row < kMaxRows && col >= 0 && col < kMaxColumns) {
                        if (!shown.isEmpty()) rows[row][col] = shown;
                    } else {
                        truncated = true;
                    }
                    ++col;
                }
            } else if (t == QXmlStreamReader::Characters && inValue) {
                value += r.text();
            }
        }
        emitTable(rows, html);
        if (truncated)
            *html += QStringLiteral("<p><i>") + esc(QCoreApplication::translate("OfficeText", "Only the first %1 rows and %2 columns are shown.").arg(kMaxRows).arg(kMaxColumns)) + QStringLiteral("</i></p>\n");
    }
    return true;
}

// pptx: slides in their number order, each as its paragraphs.
bool pptx(const Zip& zip, QString* html, const std::atomic<bool>* cancel) {
    static const QRegularExpression slideRe(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
    QMap<int, QString> slides;
    for (const QString& n : zip.names()) {
        const auto m = slideRe.match(n);
        // QMap orders slides by the captured number, so slide10 follows slide9 rather than slide1.
        // The headings count the slides shown from 1, not the numbers in the file names.
        if (m.hasMatch()) slides.insert(m.captured(1).toInt(), n);
    }
    if (slides.isEmpty()) return false;
    int shown = 0;
    for (const QString& part : slides) {
        if (cancel && cancel->load()) return false;
        *html += QStringLiteral("<h3>") + esc(QCoreApplication::translate("OfficeText", "Slide %1").arg(++shown)) + QStringLiteral("</h3>\n");
        QXmlStreamReader r(zip.read(part));
        QString para;
        bool inText = false;
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::StartElement) {
                if (r.name() == u"p") para.clear();
                else if (r.name() == u"t") inText = true;
                else if (r.name() == u"br") para += u'\n';
            } else if (t == QXmlStreamReader::EndElement) {
                if (r.name() == u"t") inText = false;
                else if (r.name() == u"p" && !para.isEmpty()) *html += QStringLiteral("<p>") + esc(para) + QStringLiteral("</p>\n");
            } else if (t == QXmlStreamReader::Characters && inText) {
                para += r.text();
            }
        }
    }
    return true;
}

// OpenDocument: one walk over content.xml covers text, spreadsheets and presentations.
bool odf(const Zip& zip, QString* html) {
    const QByteArray xml = zip.read(QStringLiteral("content.xml"));
    if (xml.isNull()) return false;
    QXmlStreamReader r(xml);
    // pDepth counts nested p/h elements, so text of an inner paragraph joins the outer one.
    // tableDepth keeps row and cell handling from acting outside a table.
    int pDepth = 0, tableDepth = 0, slide = 0, rowsInTable = 0;
    QString para, cell;
    bool inCell = false;
    int repeat = 1;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const auto n = r.name();
            if (n == u"p" || n == u"h") {
                if (pDepth++ == 0) para.clear();
            } else if (n == u"s") {
                // text:s stands for c spaces. The count is clamped to 1..100, so a missing
                // attribute, which toInt reads as 0, still gives one space.
                para += QString(std::clamp(r.attributes().value(QLatin1String("text:c")).toInt(), 1, 100), u' ');
            } else if (n == u"tab") {
                para += u'\t';
            } else if (n == u"line-break") {
                para += u'\n';
            } else if (n == u"table") {
                ++tableDepth;
                // The row count restarts at every table start, nested tables included.
                rowsInTable = 0;
                const QString name = r.attributes().value(QLatin1String("table:name")).toString();
                if (!name.isEmpty()) *html += QStringLiteral("<h3>") + esc(name) + QStringLiteral("</h3>\n");
                *html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n");
            } else if (n == u"table-row" && tableDepth > 0) {
                *html += QStringLiteral("<tr>");
                ++rowsInTable;
            } else if ((n == u"table-cell" || n == u"covered-table-cell") && tableDepth > 0) {
                inCell = true;
                cell.clear();
                // A missing repeat attribute reads as 0 and is clamped to 1.
                repeat = std::clamp(r.attributes().value(QLatin1String("table:number-columns-repeated")).toInt(), 1, kMaxColumns);
            } else if (n == u"page") {
                *html += QStringLiteral("<h3>") + esc(QCoreApplication::translate("OfficeText", "Slide %1").arg(++slide)) + QStringLiteral("</h3>\n");
            }
        } else if (t == QXmlStreamReader::EndElement) {
            const auto n = r.name();
            if ((n == u"p" || n == u"h") && pDepth > 0 && --pDepth == 0) {
                // Several paragraphs in one cell are joined with newlines.
                if (inCell) cell += (cell.isEmpty() ? QString() : QStringLiteral("\n")) + para;
                else *html += QStringLiteral("<p style=\"white-space:pre-wrap\">") + esc(para) + QStringLiteral("</p>\n");
            } else if ((n == u"table-cell" || n == u"covered-table-cell") && inCell) {
                inCell = false;
                // Trailing runs of empty repeated cells fill a sheet's width: show one.
                const int times = cell.isEmpty() ? 1 : repeat;
                // A non-empty cell is repeated: a value with number-columns-repeated 3 gives three
                // identical cells.
                for (int i = 0; i < times; ++i) *html += QStringLiteral("<td>") + esc(cell) + QStringLiteral("</td>");
            } else if (n == u"table-row" && tableDepth > 0) {
                *html += QStringLiteral("</tr>\n");
            } else if (n == u"table" && tableDepth > 0) {
                --tableDepth;
                *html += QStringLiteral("</table>\n");
            }
        } else if (t == QXmlStreamReader::Characters && pDepth > 0) {
            para += r.text();
        }
        // Checked after every token, so the walk stops as soon as the output passes 32 Mi
        // characters or the current table passes kMaxRows rows.
        if (html->size() > 32 * 1024 * 1024 || rowsInTable > kMaxRows) break;
    }
    // A parse error still counts as success when something was produced, so a partly damaged
    // content.xml shows what was read. A stop at the limits above leaves no error.
    return !r.hasError() || !html->isEmpty();
}

}  // namespace

bool IsOfficeTextExtension(const QString& e) {
    // The comparison is exact, so the extension must include the dot and be lower case.
    return e == u".docx" || e == u".xlsx" || e == u".pptx" || e == u".odt" || e == u".ods" || e == u".odp";
}

bool ExtractOfficeHtml(const QString& path, const QString& extension, QString* html, QString* error,
                       const std::atomic<bool>* cancel) {
    // Clearing first means the output holds only this file's content. On failure it may still hold
    // a converter's partial output.
    html->clear();
    Zip zip(path);
    if (!zip.ok()) {
        if (error) *error = QCoreApplication::translate("OfficeText", "\"%1\" is not a readable Office or OpenDocument file.").arg(path);
        return false;
    }
    bool ok = false;
    // Any extension that passes IsOfficeTextExtension but not these three is an OpenDocument one.
    // Any other extension leaves ok false and reports the file as damaged.
    if (extension == u".docx") ok = docx(zip, html);
    else if (extension == u".xlsx") ok = xlsx(zip, html, cancel);
    else if (extension == u".pptx") ok = pptx(zip, html, cancel);
    else if (IsOfficeTextExtension(extension)) ok = odf(zip, html);
    if (!ok && error) *error = QCoreApplication::translate("OfficeText", "The document \"%1\" is damaged or of another kind.").arg(path);
    return ok;
}

}  // namespace undelix::preview
