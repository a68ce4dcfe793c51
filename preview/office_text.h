// Office Open XML (.docx, .xlsx, .pptx) and OpenDocument (.odt, .ods, .odp) files shown as
// their text: paragraphs, sheets as tables, slides in order.  The file is hostile input:
// every part read from the zip is size-capped and the output is escaped HTML.
#pragma once

#include <QString>
#include <atomic>

namespace undelix::preview {

// True for the extensions (lower-case, with the dot) this reader understands.
bool IsOfficeTextExtension(const QString& extension);

// Reads the document at path; false with a reason when it is not one of these formats or is
// damaged.  cancel is polled between parts.
bool ExtractOfficeHtml(const QString& path, const QString& extension, QString* html, QString* error,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace undelix::preview
