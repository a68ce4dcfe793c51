/*
 * Shows a selected file in a stack of pages: hex, highlighted text, picture, PDF or extracted
 * Office HTML, a media player, or a prompt for large files. SetStream or a menu choice calls
 * startPreview, which builds a Job and runs a chain of steps in Step's order. Each step either
 * passes on with nextStep or hands slow work to startWorker, whose result comes back on the GUI
 * thread in onStepResult. A step that shows the file ends the chain with finishChain(true); a step
 * that fails lets the next one try. Jobs that are replaced go to stale_ with their cancel flag
 * set, and their temporary copies are removed when their workers finish or when the pane is
 * destroyed.
 */
#include "preview_pane.h"

#include "media_support.h"
#include "office_text.h"
#include "preview_views.h"
#include "hex_view.h"

#include <QActionGroup>
#include <QApplication>
#include <QAudioOutput>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace undelix::preview {

namespace {

// In Automatic these extensions send a file to the Document step. Without a host file and above
// LargeFileThreshold, they also bring up the large-file prompt instead of a copy.
const char* const kDocumentExtensions[] = {".xls", ".doc", ".docx", ".xlsx", ".ppt", ".pptx", ".pdf",
                                           ".odt", ".ods", ".odp"};
// In Automatic these extensions send a file to the Media step. The comparison is case-sensitive,
// so callers pass the lower-cased result of PreviewExtension.
const char* const kMediaExtensions[] = {".wav", ".ogg", ".wma", ".mp3", ".aac", ".ac3", ".mpa", ".aif", ".aiff",
                                        ".mp1", ".mp2", ".m4a", ".avi", ".mpg", ".mpeg", ".wmv", ".asf", ".divx",
                                        ".xvid", ".dv", ".ogm", ".mp4", ".vob", ".mod", ".flv"};

// The extension as it may appear in a host file name: letters and digits only, at most 16.
QString safeExtension(const QString& ext) {
    // Index 0 is skipped as the dot, so the accepted length of 2 to 17 leaves 1 to 16 characters.
    // Anything else yields an empty suffix, and the template then has none.
    if (ext.size() < 2 || ext.size() > 17) return {};
    for (qsizetype i = 1; i < ext.size(); ++i)
        if (!(ext[i].isLetterOrNumber() && ext[i].unicode() < 128)) return {};
    return ext;
}

// Reads up to limit bytes from the start; a null array on a read error or cancel.
QByteArray readHead(PreviewSource& src, qint64 limit, const std::atomic<bool>& cancel) {
    // The read never goes past the source's size, so a limit above it reads the whole source. The
    // array is sized once and filled in place.
    const qint64 n = std::min(src.size(), limit);
    QByteArray data(n, Qt::Uninitialized);
    for (qint64 pos = 0; pos < n;) {
        if (cancel) return {};
        // Reads at most 1 MiB at a time so the cancel flag is checked between steps. A short read
        // just advances pos by what came.
        const qint64 got = src.read(pos, data.data() + pos, std::min<qint64>(n - pos, 1 << 20));
        // Zero or a negative count means no progress; returning here keeps a source that stops
        // early from looping forever.
        if (got <= 0) return {};
        pos += got;
    }
    return data;
}

// A temporary copy: user's temp folder, prefix zlp, owner-only, the entry's extension.
QString makeTmpCopy(PreviewSource& src, const QString& ext, const std::atomic<bool>& cancel, QString* error) {
    // The six X's become a unique part. The entry's extension, filtered by safeExtension, is
    // appended so the copy carries the same extension as the entry.
    QTemporaryFile tmp(QDir(QDir::tempPath()).filePath(QStringLiteral("zlpXXXXXX") + safeExtension(ext)));
    // Until the copy is complete, every early return below deletes the partial file when tmp goes
    // out of scope.
    tmp.setAutoRemove(true);
    if (!tmp.open()) {
        *error = PreviewPane::tr("Cannot create a temporary file in \"%1\": %2").arg(QDir::tempPath(), tmp.errorString());
        return {};
    }
    // Permissions are narrowed right after opening, before any data is written.
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // One reusable 1 MiB buffer. Each pass reads at most what is left, so a 2.5 MiB source takes
    // three reads: 1, 1 and 0.5 MiB.
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (qint64 pos = 0, size = src.size(); pos < size;) {
        // A cancel returns an empty name with no error text; callers treat an empty hostFile as a
        // failed step.
        if (cancel) return {};
        const qint64 got = src.read(pos, buf.data(), std::min<qint64>(buf.size(), size - pos));
        if (got <= 0) {
            *error = PreviewPane::tr("Cannot read the data of \"%1\" at offset %2.").arg(src.fileName()).arg(pos);
            return {};
        }
        if (tmp.write(buf.constData(), got) != got) {
            *error = PreviewPane::tr("Cannot write the temporary file \"%1\": %2").arg(tmp.fileName(), tmp.errorString());
            return {};
        }
        pos += got;
    }
    if (!tmp.flush()) return {};
    // Auto-removal is turned off only now, so the file outlives tmp. From here the caller owns the
    // file and must delete it.
    tmp.setAutoRemove(false);
    return tmp.fileName();
}

// Decodes a whole picture held in memory. The size is read from the header before decoding, so an
// oversized picture is scaled down while it is read rather than afterwards.
QImage decodePicture(const QByteArray& data, const QByteArray& format) {
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, format);
    // The orientation stored in the file is applied, so the returned image may have width and
    // height swapped compared with the header.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The product is taken in 64 bits so large sides cannot overflow int. Over the cap, both sides
    // are scaled by the square root of cap/pixels: a picture with four times the allowed pixels
    // gets f = 0.5, so each side is halved. max(1, …) keeps a very thin picture from shrinking to
    // zero.
    if (size.isValid() && qint64(size.width()) * size.height() > PreviewPane::MaxPicturePixels) {
        const double f = std::sqrt(double(PreviewPane::MaxPicturePixels) / (double(size.width()) * size.height()));
        reader.setScaledSize(QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f))));
    }
    return reader.read();
}

}  // namespace

// Both separator kinds are checked. "a/b.TXT" gives ".txt" and ".bashrc" gives ".bashrc".
// "C:\dir.v2\notes" gives nothing, because its last dot comes before the last separator.
QString PreviewExtension(const QString& fileName) {
    const qsizetype slash = std::max(fileName.lastIndexOf(u'\\'), fileName.lastIndexOf(u'/'));
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // This also covers a name with no dot, where dot is -1 and never above slash.
    if (dot <= slash) return {};
    return fileName.mid(dot).toLower();
}

bool IsDocumentExtension(const QString& ext) {
    for (const char* e : kDocumentExtensions)
        if (ext == QLatin1String(e)) return true;
    return false;
}

bool IsMediaExtension(const QString& ext) {
    for (const char* e : kMediaExtensions)
        if (ext == QLatin1String(e)) return true;
    return false;
}

namespace {

// Where the whole characters of `bytes` end when they are UTF-8; -1 when they are not.  A
// character cut by the end of a read head is left out, not counted as an error.
qsizetype Utf8End(const QByteArray& bytes) {
    qsizetype end = bytes.size(), back = 0;
    while (back < 3 && end - back > 0 && (uchar(bytes[end - back - 1]) & 0xC0) == 0x80) ++back;
    if (end - back > 0 && uchar(bytes[end - back - 1]) >= 0xC0) end -= back + 1;
    // The decoded text is thrown away; only hasError is needed, which reports any invalid sequence
    // in the range.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(QByteArrayView(bytes).first(end));  // decoding happens here
    Q_UNUSED(decoded);
    return utf8.hasError() ? -1 : end;
}

}  // namespace

// Byte-order marks are checked first and stripped. Without one, UTF-8 is tried over the range
// Utf8End gives, and any invalid sequence sends the whole buffer to DecodeWindows1252 instead.
QString DecodePreviewText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    if (const qsizetype end = Utf8End(bytes); end >= 0) return QString::fromUtf8(bytes.first(end));
    return DecodeWindows1252(bytes);
}

// A byte-order mark or an empty head counts as text at once. Otherwise any NUL rejects the head,
// and other control bytes except tab, line breaks, form feed and 0x1A are counted.
bool LooksLikeText(const QByteArray& head) {
    if (head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) return true;
    if (head.isEmpty()) return true;
    // Example: a 1000-byte head with 10 counted control bytes passes (1000 <= 1000); with 11 it
    // fails.
    qsizetype control = 0;
    for (char c : head) {
        const uchar b = uchar(c);
        if (b == 0) return false;  // text files hold no NUL byte
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1A) || b == 0x7F) ++control;
    }
    // A stray escape or form of a printer is text; a share of one in a hundred is not.
    return control * 100 <= head.size();
}

// One preview attempt for one file and mode. It is shared by the pane and by its worker closures,
// so it lives until its last worker returns, even after the pane has moved it into stale_.
struct PreviewPane::Job {
    PreviewFormat mode = PreviewFormat::Auto;
    quint64 generation = 0;
    QString ext;
    PreviewSourcePtr source;
    bool deleted = false;
    HighlighterPtr highlighter;
    bool orAutomatic = false;  // a failed mode falls back to Automatic
    // Set by cancelJob and read on the worker thread between 1 MiB reads, hence atomic.
    std::atomic<bool> cancel{false};
    // The worker's future, which the destructor waits on for stale jobs.
    QFuture<void> running;
    // Guards tmpMade, which is written on the worker thread and read by the destructor.
    std::mutex tmpLock;
    QString tmpMade;  // the last temporary copy a worker of this job made
};

// What a worker hands back to onStepResult. ok decides whether the step shows something or the
// chain moves on. tmpFile is a copy the receiver must delete, and hostFile is the path a viewer
// opens.
struct PreviewPane::StepResult {
    bool ok = false;
    QString tmpFile;
    QString hostFile;
    QString html;
    QImage image;
    QTextDocument* doc = nullptr;  // the highlighted text, owned by whoever takes it
    bool truncated = false;
    bool mediaUnavailable = false;
    QString error;
};

PreviewPane::PreviewPane(QWidget* parent, const QString& highlighterDir)
    : QWidget(parent), fHighlighters(HighlighterDefinition::loadAll(highlighterDir)) {
    // The limit is process-wide for QImageReader, so it applies to every image reader in the
    // program, not only this pane's.
    QImageReader::setAllocationLimit(512);  // a 64-megapixel picture needs 256 MiB
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Pages are picked by widget pointer in showPage and currentPage, so their index in the stack
    // does not matter.
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    tb_nofile = new QWidget;
    tb_nofile->setAutoFillBackground(true);
    pages_->addWidget(tb_nofile);

    HexEditor1 = new HexView;
    HexEditor1->setColumOffsetWidth(80);
    HexEditor1->setColumnHexSpacing(5);
    HexEditor1->setColumTextSpacing(0);
    HexEditor1->setColumTextHexSpacing(10);
    pages_->addWidget(HexEditor1);

    tb_synedit = new QWidget;
    auto* textLayout = new QVBoxLayout(tb_synedit);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);
    textNote_ = new QLabel;
    textNote_->setWordWrap(true);
    textNote_->setContentsMargins(6, 4, 6, 4);
    textNote_->setStyleSheet(QStringLiteral("background:#fff8d0; color:#333;"));
    textNote_->hide();
    synedit_ = new CodeView;
    textLayout->addWidget(textNote_);
    textLayout->addWidget(synedit_);
    pages_->addWidget(tb_synedit);

    image_ = new PictureView;
    pages_->addWidget(image_);

    // tb_ole holds both document viewers; onStepResult shows pdfView_ for .pdf and docView_ for
    // extracted Office HTML.
    tb_ole = new QStackedWidget;
    pdfDoc_ = new QPdfDocument(this);
    pdfView_ = new QPdfView;
    pdfView_->setDocument(pdfDoc_);
    pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    docView_ = new QTextBrowser;
    // Links in the extracted HTML are never followed, neither inside the browser nor outside it.
    docView_->setOpenLinks(false);
    docView_->setOpenExternalLinks(false);
    docView_->document()->setDocumentMargin(12);
    tb_ole->addWidget(pdfView_);
    tb_ole->addWidget(docView_);
    pages_->addWidget(tb_ole);

    tb_media = new QWidget;
    auto* mediaLayout = new QVBoxLayout(tb_media);
    // Audio has no picture: the file's name stands in the video's place.
    audioInfo_ = new QLabel;
    audioInfo_->setAlignment(Qt::AlignCenter);
    audioInfo_->setWordWrap(true);
    QFont big = audioInfo_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    audioInfo_->setFont(big);
    mediaMessage_ = new QLabel;
    mediaMessage_->setAlignment(Qt::AlignCenter);
    mediaMessage_->setWordWrap(true);
    mediaMessage_->setMargin(12);
    mediaMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // mediaScreen_ switches between the audio name and a message explaining that no player can be
    // made.
    mediaScreen_ = new QStackedWidget;
    mediaScreen_->addWidget(audioInfo_);
    mediaScreen_->addWidget(mediaMessage_);
    mediaControls_ = new QWidget;
    auto* controls = new QHBoxLayout(mediaControls_);
    controls->setContentsMargins(0, 0, 0, 0);
    playButton_ = new QPushButton;
    seek_ = new QSlider(Qt::Horizontal);
    mediaTime_ = new QLabel;
    controls->addWidget(playButton_);
    controls->addWidget(seek_, 1);
    controls->addWidget(mediaTime_);
    mediaLayout->addWidget(mediaScreen_, 1);
    mediaLayout->addWidget(mediaControls_);
    pages_->addWidget(tb_media);
    // Started after play() in onStepResult and stopped by cancelJob. When it fires,
    // onMediaWaitEnded(false) is called.
    mediaTimeout_ = new QTimer(this);
    mediaTimeout_->setSingleShot(true);
    mediaTimeout_->setInterval(MediaTimeoutMs);
    connect(mediaTimeout_, &QTimer::timeout, this, [this] { onMediaWaitEnded(false); });
    connect(playButton_, &QPushButton::clicked, this, [this] {
        // A single toggle button: it pauses while playing and plays in any other state.
        if (!player_) return;
        if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
        else player_->play();
    });
    connect(seek_, &QSlider::sliderMoved, this, [this](int v) {
        // The slider counts tenths of a second, so a value of 150 seeks to 15000 ms.
        if (player_) player_->setPosition(qint64(v) * 100);
    });

    tb_large = new QWidget;
    auto* largeLayout = new QVBoxLayout(tb_large);
    largeText_ = new QLabel;
    largeText_->setAlignment(Qt::AlignHCenter);
    largeText_->setWordWrap(true);
    largeLink_ = new QLabel;
    largeLink_->setAlignment(Qt::AlignHCenter);
    largeLink_->setTextFormat(Qt::RichText);
    largeLink_->setCursor(Qt::PointingHandCursor);
    // The link's target is ignored; any activation starts an Automatic preview, which makes the
    // copy the prompt asked about.
    connect(largeLink_, &QLabel::linkActivated, this, [this] { ActivatePreview(PreviewFormat::Auto); });
    largeLayout->addStretch(1);
    largeLayout->addWidget(largeText_);
    largeLayout->addSpacing(12);
    largeLayout->addWidget(largeLink_);
    largeLayout->addStretch(2);
    pages_->addWidget(tb_large);

    act_save = new QAction(this);
    act_copy = new QAction(this);
    act_viewas = new QAction(this);
    connect(act_save, &QAction::triggered, this, &PreviewPane::saveShown);
    // The button's text follows what Save would write: the file, or the hex view's range.
    connect(HexEditor1, &HexView::selectionChanged, this, &PreviewPane::updateSaveAction);
    connect(qApp, &QApplication::focusChanged, this, &PreviewPane::updateSaveAction);
    connect(act_copy, &QAction::triggered, this, &PreviewPane::copyShown);

    PopupMenu1 = new QMenu(this);
    modeGroup_ = new QActionGroup(this);
    // Every mode item joins one exclusive group, so checking one, whether by the user or by
    // checkMode, unchecks the rest.
    auto addMode = [this](QMenu* menu, PreviewFormat f) {
        QAction* a = menu->addAction(QString());
        a->setCheckable(true);
        modeGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, f] {
            stickyMode_ = f;  // holds for the next files until Automatic is chosen again
            ActivatePreview(f);
        });
        return a;
    };
    mnu_auto = addMode(PopupMenu1, PreviewFormat::Auto);
    PopupMenu1->addSeparator();
    mnu_hex = addMode(PopupMenu1, PreviewFormat::Hex);
    mnu_ole = addMode(PopupMenu1, PreviewFormat::Ole);
    // This item runs the same Ole mode as mnu_ole. Once a result is shown, checkMode marks PDF or
    // OLE according to the file's extension.
    mnu_pdf = addMode(PopupMenu1, PreviewFormat::Ole);
    mnu_picture = addMode(PopupMenu1, PreviewFormat::Picture);
    mnu_media = addMode(PopupMenu1, PreviewFormat::Media);
    mnu_text = PopupMenu1->addMenu(QString());
    mnu_plaintext = mnu_text->addAction(QString());
    mnu_plaintext->setCheckable(true);
    modeGroup_->addAction(mnu_plaintext);
    // -1 means plain text with no highlighter.
    connect(mnu_plaintext, &QAction::triggered, this, [this] { ActivateTextPreview(-1); });
    mnu_text->addSeparator();
    for (size_t i = 0; i < fHighlighters.size(); ++i) {
        QAction* a = mnu_text->addAction(fHighlighters[i]->name);
        a->setCheckable(true);
        modeGroup_->addAction(a);
        // i is captured by value and matches both textItems_[i] and fHighlighters[i]; the Text
        // result relies on this to check the right item.
        connect(a, &QAction::triggered, this, [this, i] { ActivateTextPreview(int(i)); });
        textItems_.push_back(a);
    }
    act_viewas->setMenu(PopupMenu1);
    // The popup opens 40 pixels below the pane's top-left corner.
    connect(act_viewas, &QAction::triggered, this, [this] { PopupMenu1->popup(mapToGlobal(QPoint(0, 40))); });

    // Both start disabled. In this file Copy is enabled only by the Hex step, and the mode menu
    // only by SetStream with a source.
    act_copy->setEnabled(false);
    act_viewas->setEnabled(false);
    retranslate();
    showPage(Page::NoFile);
}

PreviewPane::~PreviewPane() {
    // Focus moves while the base class tears the children down; by then this is no PreviewPane.
    disconnect(qApp, &QApplication::focusChanged, this, &PreviewPane::updateSaveAction);
    // cancelJob moves any running job into stale_, so the loop below also waits for it.
    cancelJob();
    // At exit the workers are waited for (they stop at their next 1 MiB step) so that no
    // temporary copy outlives the program.
    for (const auto& job : stale_) {
        // Each wait lasts at most until the worker's next 1 MiB step. Here, tmpMade is the record
        // used to delete a stale worker's copy.
        job->running.waitForFinished();
        std::lock_guard<std::mutex> g(job->tmpLock);
        if (!job->tmpMade.isEmpty()) QFile::remove(job->tmpMade);
    }
    // The player lets go of the file before deleteTmpFile removes it.
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
    }
    deleteTmpFile();
}

void PreviewPane::changeEvent(QEvent* e) {
    // All visible texts are set again when the language changes.
    if (e->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(e);
}

void PreviewPane::retranslate() {
    updateSaveAction();
    act_copy->setText(tr("Copy"));
    act_copy->setToolTip(tr("Copy selection to clipboard"));
    act_viewas->setText(tr("Preview"));
    act_viewas->setToolTip(tr("Select Preview Mode"));
    mnu_auto->setText(tr("(Automatic)"));
    mnu_hex->setText(tr("Hex"));
    mnu_ole->setText(tr("OLE document (Office etc.)"));
    mnu_pdf->setText(tr("PDF File"));
    mnu_picture->setText(tr("Picture"));
    mnu_media->setText(tr("Multimedia File"));
    mnu_text->setTitle(tr("Text"));
    mnu_plaintext->setText(tr("Plain text"));
    largeText_->setText(tr("To generate a preview for the selected file, a temporary file must be created.\r\n\r\n"
                           "Do you want to enable previewing?"));
    largeLink_->setText(QStringLiteral("<a href=\"enable\" style=\"text-decoration:underline\">%1</a>")
                            .arg(tr("Enable Preview").toHtmlEscaped()));
    playButton_->setText(player_ && player_->playbackState() == QMediaPlayer::PlayingState ? tr("Pause") : tr("Play"));
    // The message is rewritten only while it is on screen; otherwise it is set the next time it is
    // shown.
    if (mediaScreen_->currentWidget() == mediaMessage_) showMediaUnavailable();
    textNote_->setText(tr("Only the first 8 MiB of this file are shown as text. Choose \"Hex\" in the preview "
                          "menu to see all of it."));
}

// Maps the visible widget back to its Page; tb_nofile, the only widget left unmatched, is NoFile.
PreviewPane::Page PreviewPane::currentPage() const {
    QWidget* w = pages_->currentWidget();
    if (w == HexEditor1) return Page::Hex;
    if (w == tb_synedit) return Page::SynEdit;
    if (w == image_) return Page::Image;
    if (w == tb_ole) return Page::Ole;
    if (w == tb_media) return Page::Media;
    if (w == tb_large) return Page::Large;
    return Page::NoFile;
}

QImage PreviewPane::shownImage() const { return image_->image(); }

// The note is made visible only by the Text step, and only when it reported a truncated read.
bool PreviewPane::textTruncated() const { return !textNote_->isHidden(); }

QString PreviewPane::documentText() const { return docView_->toPlainText(); }

// Returns the name of the checked item: the highlighter's name for a text item, or Automatic when
// nothing else is checked. The first five keys are the ones checkMode accepts.
QString PreviewPane::checkedMode() const {
    if (mnu_hex->isChecked()) return QStringLiteral("Hex");
    if (mnu_ole->isChecked()) return QStringLiteral("OLE");
    if (mnu_pdf->isChecked()) return QStringLiteral("PDF");
    if (mnu_picture->isChecked()) return QStringLiteral("Picture");
    if (mnu_media->isChecked()) return QStringLiteral("Multimedia");
    if (mnu_plaintext->isChecked()) return QStringLiteral("Plain text");
    for (size_t i = 0; i < textItems_.size(); ++i)
        if (textItems_[i]->isChecked()) return fHighlighters[i]->name;
    return QStringLiteral("Automatic");
}

void PreviewPane::checkMode(const QString& key) {
    // Any other key checks nothing and leaves the current check mark in place.
    QAction* a = key == u"Hex"          ? mnu_hex
                 : key == u"OLE"        ? mnu_ole
                 : key == u"PDF"        ? mnu_pdf
                 : key == u"Picture"    ? mnu_picture
                 : key == u"Multimedia" ? mnu_media
                                        : nullptr;
    if (a) a->setChecked(true);
}

void PreviewPane::showPage(Page p) {
    QWidget* w = tb_nofile;
    switch (p) {
    case Page::NoFile: w = tb_nofile; break;
    case Page::Hex: w = HexEditor1; break;
    case Page::SynEdit: w = tb_synedit; break;
    case Page::Image: w = image_; break;
    case Page::Ole: w = tb_ole; break;
    case Page::Media: w = tb_media; break;
    case Page::Large: w = tb_large; break;
    }
    pages_->setCurrentWidget(w);
}

// Selecting the same name again keeps the preview as it is. Two null sources in a row also return
// here, since both names are empty.
void PreviewPane::SetStream(PreviewSourcePtr source) {
    const QString filename = source ? source->fileName() : QString();
    if (filename == currentFileName_) return;
    cancelJob();
    currentFileName_ = filename;
    stream_ = std::move(source);
    // A deleted entry always goes through a temporary copy, even when it has a local path.
    deleted_ = stream_ && stream_->isDeleted();
    // With no source, the player, copy and hex stream are all released and the empty page is
    // shown.
    if (!stream_) {
        releaseMedia();
        deleteTmpFile();
        HexEditor1->setStream(nullptr);
        showPage(Page::NoFile);
        act_viewas->setEnabled(false);
        updateSaveAction();
        act_copy->setEnabled(false);
        emit previewSettled();
        return;
    }
    const QString ext = PreviewExtension(currentFileName_);
    // Document and media views need a host file; data that lives only in the scanned volume
    // is copied first, so large files ask before that.
    const bool needsCopy = deleted_ || stream_->localPath().isEmpty();
    // Example: a deleted .mp4 above LargeFileThreshold shows the prompt. The same file with a
    // local path, or a large deleted .txt, goes straight to startPreview.
    if (needsCopy && stream_->size() > LargeFileThreshold && (IsDocumentExtension(ext) || IsMediaExtension(ext))) {
        releaseMedia();
        deleteTmpFile();
        updateSaveAction();
        act_copy->setEnabled(false);
        act_viewas->setEnabled(true);  // Hex stays one click away
        showPage(Page::Large);
        emit previewSettled();
        return;
    }
    // A sticky mode other than Automatic runs with orAutomatic set, so a file it does not fit
    // falls back to the automatic chain.
    startPreview(stickyMode_, stickyMode_ != PreviewFormat::Auto);
    act_viewas->setEnabled(true);
}

void PreviewPane::ActivateTextPreview(int index) {
    // An index past the list is ignored; a negative one means plain text.
    if (index >= 0 && size_t(index) >= fHighlighters.size()) return;
    chosenHighlighter_ = index < 0 ? nullptr : fHighlighters[size_t(index)];
    stickyMode_ = PreviewFormat::Syntax;
    ActivatePreview(PreviewFormat::Syntax);
}

void PreviewPane::cancelJob() {
    if (!job_) return;
    // The job is only flagged, never joined.
    job_->cancel = true;
    mediaTimeout_->stop();
    mediaWaiting_ = false;
    // Never wait here: the worker may be queued behind another user of the volume.  It polls
    // the flag between 1 MiB reads and its result is dropped as stale.
    stale_.push_back(job_);
    job_.reset();
}

void PreviewPane::releaseMedia() {
    // Tearing a player down costs time: only when it holds something.
    if (!player_ || player_->source().isEmpty()) return;
    // The player is stopped before its source is cleared.
    player_->stop();
    player_->setSource(QUrl());
}

void PreviewPane::deleteTmpFile() {
    if (currentTmpFileName_.isEmpty()) return;
    QFile::remove(currentTmpFileName_);  // a failure is ignored
    currentTmpFileName_.clear();
}

void PreviewPane::ActivatePreview(PreviewFormat mode) { startPreview(mode, false); }

// The previous job is cancelled and the player emptied before deleteTmpFile, so the copy is not
// removed while the player still holds it.
void PreviewPane::startPreview(PreviewFormat mode, bool orAutomatic) {
    // Office and Pdf are served by the same Document step, so both run as Ole.
    if (mode == PreviewFormat::Office || mode == PreviewFormat::Pdf) mode = PreviewFormat::Ole;
    updateSaveAction();
    act_copy->setEnabled(false);
    if (!stream_) return;
    cancelJob();
    releaseMedia();

    deleteTmpFile();
    auto job = std::make_shared<Job>();
    job->mode = mode;
    job->generation = ++generation_;
    job->ext = PreviewExtension(currentFileName_);
    job->source = stream_;
    job->deleted = deleted_;
    // An explicit Syntax choice uses the menu's highlighter, which is null for plain text; every
    // other mode picks a highlighter from the extension.
    job->highlighter = mode == PreviewFormat::Syntax ? chosenHighlighter_ : HighlighterForExtension(fHighlighters, job->ext);
    job->orAutomatic = orAutomatic;
    job_ = job;
    runStep(Step::Document);
}

void PreviewPane::nextStep(Step after) {
    // Moves to the enumerator that follows after, so the chain runs in the order in which Step
    // declares its values.
    runStep(static_cast<Step>(static_cast<int>(after) + 1));
}

void PreviewPane::finishChain(bool changed) {
    // The user's mode does not fit this file: it is shown as Automatic would, the mode stays.
    const bool retry = !changed && job_ && job_->orAutomatic;
    // Cleared before the retry, so startPreview's cancelJob finds no job and does not move this
    // finished one into stale_.
    job_.reset();
    // changed is true when a step showed the file. Only a chain that failed with orAutomatic is
    // retried, and the retry runs with orAutomatic off, so it happens at most once.
    if (retry) return startPreview(PreviewFormat::Auto, false);
    emit previewSettled();
}

void PreviewPane::startWorker(Step s, std::function<StepResult(const std::atomic<bool>&)> work) {
    // The closure keeps its own shared pointer, so the Job stays valid on the worker thread after
    // cancelJob or finishChain drops the pane's pointer.
    auto job = job_;
    auto* watcher = new QFutureWatcher<StepResult>(this);
    QFuture<StepResult> f = QtConcurrent::run([job, work] {
        StepResult r = work(job->cancel);
        // The copy is recorded under the lock before returning, so the destructor can delete it
        // even if the watcher's result is never handled.
        if (!r.tmpFile.isEmpty()) {
            std::lock_guard<std::mutex> g(job->tmpLock);
            job->tmpMade = r.tmpFile;
        }
        return r;
    });
    job->running = QFuture<void>(f);
    // The watcher is a child of the pane, so its finished signal is handled on the GUI thread.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job, s] {
        StepResult r = watcher->result();
        watcher->deleteLater();
        // A job that has finished no longer needs a wait in the destructor, whether it is current
        // or stale.
        stale_.erase(std::remove(stale_.begin(), stale_.end(), job), stale_.end());
        // The result is stale when the pane has moved on to another job or the flag is set; only
        // the current job's result reaches onStepResult.
        if (job != job_ || job->cancel) {
            // A newer selection took over: this copy is nobody's.
            if (!r.tmpFile.isEmpty()) QFile::remove(r.tmpFile);
            delete r.doc;
            return;
        }
        onStepResult(s, std::move(r));
    });
    watcher->setFuture(f);
}

void PreviewPane::runStep(Step s) {
    // Runs on the GUI thread. Steps that need the source's data hand the work to startWorker and
    // return; the others call nextStep or finishChain directly.
    Job& job = *job_;
    const bool autoMode = job.mode == PreviewFormat::Auto;
    const PreviewSourcePtr src = job.source;
    const QString ext = job.ext;
    // A copy is made for a deleted entry or one with no local path; otherwise the viewers open the
    // host file where it is.
    const bool copy = job.deleted || src->localPath().isEmpty();
    switch (s) {
    case Step::Document: {
        const bool wanted = job.mode == PreviewFormat::Ole || (autoMode && IsDocumentExtension(ext));
        // Binary Office files have no reader here: they fall through without a copy.
        if (!wanted || !(ext == u".pdf" || IsOfficeTextExtension(ext))) return nextStep(s);
        startWorker(s, [src, ext, copy](const std::atomic<bool>& cancel) {
            StepResult r;
            r.hostFile = src->localPath();
            // The copy becomes the file that is opened. A failed copy leaves an empty name, and
            // the step ends with ok false.
            if (copy) {
                r.tmpFile = makeTmpCopy(*src, ext, cancel, &r.error);
                r.hostFile = r.tmpFile;
            }
            if (r.hostFile.isEmpty() || cancel) return r;
            if (ext == u".pdf") r.ok = true;  // Qt PDF loads it on the GUI thread
            else r.ok = ExtractOfficeHtml(r.hostFile, ext, &r.html, &r.error, &cancel);
            return r;
        });
        return;
    }
    case Step::Media: {
        const bool wanted = job.mode == PreviewFormat::Media || (autoMode && IsMediaExtension(ext));
        if (!wanted) return nextStep(s);
        startWorker(s, [src, ext, copy](const std::atomic<bool>& cancel) {
            StepResult r;
            if (!CurrentMediaSupport().available) {
                // Nothing to copy for a player that cannot be made; the page says why.
                r.ok = true;
                r.mediaUnavailable = true;
                return r;
            }
            r.hostFile = src->localPath();
            if (copy) {
                r.tmpFile = makeTmpCopy(*src, ext, cancel, &r.error);
                r.hostFile = r.tmpFile;
            }
            // ok only means the file is ready. Whether it plays is decided on the GUI thread after
            // play().
            r.ok = !r.hostFile.isEmpty();
            return r;
        });
        return;
    }
    case Step::Picture: {
        // In Automatic every file is tried as a picture, and the decoders decide.
        if (!(job.mode == PreviewFormat::Picture || autoMode)) return nextStep(s);
        startWorker(s, [src, ext](const std::atomic<bool>& cancel) {
            StepResult r;
            // Empty files and files above MaxPictureBytes are never decoded, so the full read
            // below never exceeds MaxPictureBytes.
            if (src->size() > MaxPictureBytes || src->size() == 0) return r;
            // The extension without its dot, for example "png", is tried first as a Qt format
            // name.
            QByteArray format = ext.mid(1).toLatin1();
            if (!QImageReader::supportedImageFormats().contains(format)) {
                // Not known by name: let the readers recognise the content.
                QBuffer head;
                head.setData(readHead(*src, 64 * 1024, cancel));
                head.open(QIODevice::ReadOnly);
                format = QImageReader::imageFormat(&head);
                if (format.isEmpty()) return r;
            }
            // A cancel or read error gives a null array, and the step fails.
            const QByteArray data = readHead(*src, src->size(), cancel);
            if (data.isNull()) return r;
            r.image = decodePicture(data, format);
            r.ok = !r.image.isNull();
            return r;
        });
        return;
    }
    case Step::Text: {
        if (!(job.mode == PreviewFormat::Syntax || autoMode)) return nextStep(s);
        QThread* gui = thread();
        const QFont font = synedit_->font();
        HighlighterPtr def = job.highlighter;
        startWorker(s, [src, gui, font, def, autoMode](const std::atomic<bool>& cancel) {
            StepResult r;
            // Automatic: the bytes decide, whatever the name says.
            if (autoMode) {
                // Only TextSniffBytes are read first, so a binary file is rejected before
                // MaxTextBytes are read.
                const QByteArray head = readHead(*src, TextSniffBytes, cancel);
                // An unreadable head counts as a failure only when the source had bytes to read.
                if (cancel || (head.isNull() && src->size() > 0) || !LooksLikeText(head)) return r;
            }
            const QByteArray data = readHead(*src, MaxTextBytes, cancel);
            if (data.isNull() && src->size() > 0) {
                r.error = tr("Cannot read the data of \"%1\".").arg(src->fileName());
                return r;
            }
            if (cancel) return r;
            r.doc = CodeView::buildDocument(DecodePreviewText(data), def, font, gui);
            // Only the first MaxTextBytes are decoded; truncated makes the note above the view
            // visible.
            r.truncated = src->size() > MaxTextBytes;
            r.ok = true;
            return r;
        });
        return;
    }
    case Step::Hex: {
        // Hex takes every file that reaches it in Automatic or Hex mode. In the other modes the
        // chain ends here with nothing shown, which lets finishChain fall back to Automatic when
        // orAutomatic is set.
        if (!(job.mode == PreviewFormat::Hex || autoMode)) return finishChain(false);
        checkMode(QStringLiteral("Hex"));
        // The hex view reads the source directly, so no copy or worker is needed.
        HexEditor1->setStream(job.source);
        HexEditor1->selectNone();
        showPage(Page::Hex);
        updateSaveAction();
        act_copy->setEnabled(true);
        return finishChain(true);
    }
    // Reached only when a step moves past the last one; the chain ends with nothing shown.
    case Step::Done: return finishChain(false);
    }
}

void PreviewPane::onStepResult(Step s, StepResult r) {
    Job& job = *job_;
    // The copy is recorded before the ok check, so a copy made for a failed step is still deleted
    // by the next deleteTmpFile.
    if (!r.tmpFile.isEmpty()) currentTmpFileName_ = r.tmpFile;
    if (!r.ok) {
        // A failed step's document is never adopted by the view, so it is deleted here.
        delete r.doc;
        return nextStep(s);
    }
    switch (s) {
    case Step::Document:
        if (job.ext == u".pdf") {
            pdfDoc_->close();
            // A load error or a document with no pages falls through to the next steps, just like
            // a failed worker.
            if (pdfDoc_->load(r.hostFile) != QPdfDocument::Error::None || pdfDoc_->pageCount() <= 0) return nextStep(s);
            tb_ole->setCurrentWidget(pdfView_);
            checkMode(QStringLiteral("PDF"));
        } else {
            docView_->setHtml(r.html);
            tb_ole->setCurrentWidget(docView_);
            checkMode(QStringLiteral("OLE"));
        }
        showPage(Page::Ole);
        return finishChain(true);
    case Step::Media:
        if (r.mediaUnavailable) {
            showMediaUnavailable();
            checkMode(QStringLiteral("Multimedia"));
            showPage(Page::Media);
            return finishChain(true);
        }
        // Unlike the other steps, the chain stays open here: mediaWaiting_ and the timeout leave
        // it to onMediaWaitEnded.
        ensurePlayer();
        mediaWaiting_ = true;
        player_->setSource(QUrl::fromLocalFile(r.hostFile));
        player_->play();
        mediaTimeout_->start();
        return;  // onMediaWaitEnded goes on
    case Step::Picture:
        image_->setImage(std::move(r.image));
        checkMode(QStringLiteral("Picture"));
        showPage(Page::Image);
        return finishChain(true);
    case Step::Text:
        currentHighlighter_ = job.highlighter;
        // Plain text, or the highlighter that was used, gets the check mark, including a
        // highlighter chosen from the extension.
        if (!job.highlighter) mnu_plaintext->setChecked(true);
        for (size_t i = 0; i < fHighlighters.size(); ++i)
            if (fHighlighters[i] == job.highlighter) textItems_[i]->setChecked(true);
        // The view takes ownership of the document, so r.doc is not deleted here.
        synedit_->adoptDocument(r.doc);
        textNote_->setVisible(r.truncated);
        showPage(Page::SynEdit);
        return finishChain(true);
    // Hex and Done never come through workers; any other step just continues the chain.
    default: return nextStep(s);
    }
}

}  // namespace undelix::preview
