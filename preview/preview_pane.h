// The preview pane: shows the entry selected in the program's lists as a document, media,
// picture, highlighted text or hex dump, chosen by itself or forced from its mode menu.
//
// The program calls SetStream() on every selection change (cheap: whole-data reads run on a
// worker thread and are cancelled by the next call), binds its tool-bar buttons to
// actSave()/actCopy(), and uses modeMenu() as its preview button's drop-down menu.
#pragma once

#include "preview_source.h"
#include "rule_highlighter.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QStackedWidget;
class QTextBrowser;
class QMediaPlayer;
class QAudioOutput;
class QVideoWidget;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QSlider;
class QTimer;

namespace undelix::preview {

class HexView;
class CodeView;
class PictureView;

enum class PreviewFormat { Auto, Ole, Office, Pdf, Hex, Picture, Media, Syntax };

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    enum class Page { NoFile, Hex, SynEdit, Image, Ole, Media, Large };

    // Deleted document and media files above this size ask before they are copied.
    static constexpr qint64 LargeFileThreshold = 3145728;
    // The text view shows at most this much; the rest is in the hex view.
    static constexpr qint64 MaxTextBytes = 8LL * 1024 * 1024;
    // What Automatic reads to tell text from binary data.
    static constexpr qint64 TextSniffBytes = 8 * 1024;
    // Pictures with more pixels are scaled down by the reader while decoding.
    static constexpr qint64 MaxPicturePixels = 64LL * 1000 * 1000;
    // A picture file larger than this is not read into memory.
    static constexpr qint64 MaxPictureBytes = 256LL * 1024 * 1024;
    // How long the media view waits for the player to load or fail.
    static constexpr int MediaTimeoutMs = 5000;

    // highlighterDir: folder of *.hl rule tables; empty uses the built-in ones.
    explicit PreviewPane(QWidget* parent = nullptr, const QString& highlighterDir = {});
    ~PreviewPane() override;

    // Hands over the selected entry (null: nothing selected).  An entry whose name equals the
    // shown one changes nothing.
    void SetStream(PreviewSourcePtr source);
    void ActivatePreview(PreviewFormat mode);
    // The "Text" submenu: show the entry as text with the highlighter at this index (-1:
    // plain text); the choice holds for the next entries.
    void ActivateTextPreview(int highlighterIndex);

    QAction* actSave() const { return act_save; }
    QAction* actCopy() const { return act_copy; }
    QAction* actViewAs() const { return act_viewas; }
    QMenu* modeMenu() const { return PopupMenu1; }

    Page currentPage() const;
    bool isBusy() const { return job_ != nullptr; }
    QString currentFileName() const { return currentFileName_; }
    QString currentTmpFilename() const { return currentTmpFileName_; }
    HexView* hexEditor() const { return HexEditor1; }
    CodeView* codeView() const { return synedit_; }
    QImage shownImage() const;
    QString documentText() const;
    // The text view shows only the start of the file (with a note saying so).
    bool textTruncated() const;
    const std::vector<HighlighterPtr>& highlighters() const { return fHighlighters; }
    HighlighterPtr currentHighlighter() const { return currentHighlighter_; }
    QPdfDocument* pdfDocument() const { return pdfDoc_; }
    // What the media page says instead of playing when this machine cannot play media (empty
    // while it plays or shows nothing).
    QString mediaMessage() const;
    // The checked item of the mode menu ("Hex", "Picture", a language name, ...), untranslated key.
    QString checkedMode() const;

    // Saves the hex selection on a worker thread; done(ok, message) follows on this thread.
    void saveSelectionTo(const QString& fileName, std::function<void(bool, QString)> done = {});
    // Saves the whole shown file the same way.
    void saveFileTo(const QString& fileName, std::function<void(bool, QString)> done = {});
    // Whether Save writes the hex view's range (more than one byte selected, the view focused)
    // rather than the file.
    bool saveTakesRange() const;
    // Asks Save's target name (suggested leaf name, whether a range is saved); a file dialog
    // when unset.
    std::function<QString(const QString& suggested, bool range)> saveNamePrompt;

signals:
    // The view for the current entry has been decided (or the choice ended without change).
    void previewSettled();

protected:
    void changeEvent(QEvent* e) override;

private:
    struct Job;
    struct StepResult;
    enum class Step { Document, Media, Picture, Text, Hex, Done };

    void retranslate();
    void showPage(Page p);
    void runStep(Step s);
    void nextStep(Step after);
    void finishChain(bool changed);
    void startWorker(Step s, std::function<StepResult(const std::atomic<bool>&)> work);
    void onStepResult(Step s, StepResult r);
    void onMediaWaitEnded(bool ok);
    void deleteTmpFile();
    void releaseMedia();
    void ensurePlayer();
    void showMediaUnavailable();
    void cancelJob();
    void checkMode(const QString& key);
    void saveShown();
    void startPreview(PreviewFormat mode, bool orAutomatic);
    void updateSaveAction();
    void saveRangeTo(PreviewSourcePtr src, qint64 first, qint64 last, const QString& fileName,
                     std::function<void(bool, QString)> done);
    void copyShown();

    // State
    PreviewSourcePtr stream_;
    QString currentFileName_;
    bool deleted_ = false;
    QString currentTmpFileName_;
    std::vector<HighlighterPtr> fHighlighters;
    HighlighterPtr currentHighlighter_;
    HighlighterPtr chosenHighlighter_;  // from the "Text" submenu
    PreviewFormat stickyMode_ = PreviewFormat::Auto;  // the mode the user chose, for every entry
    std::shared_ptr<Job> job_;
    std::vector<std::shared_ptr<Job>> stale_;  // cancelled jobs whose workers still run
    quint64 generation_ = 0;

    // Pages
    QStackedWidget* pages_;
    QWidget* tb_nofile;
    HexView* HexEditor1;
    QWidget* tb_synedit;
    CodeView* synedit_;
    QLabel* textNote_;
    PictureView* image_;
    QStackedWidget* tb_ole;
    QPdfDocument* pdfDoc_;
    QPdfView* pdfView_;
    QTextBrowser* docView_;
    QWidget* tb_media;
    QStackedWidget* mediaScreen_;
    // Made when the first media file is played: Qt's player cannot even be created on a
    // machine that lacks GStreamer's elements.
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QLabel* audioInfo_;
    QLabel* mediaMessage_;
    QWidget* mediaControls_;
    QPushButton* playButton_;
    QSlider* seek_;
    QLabel* mediaTime_;
    QTimer* mediaTimeout_;
    bool mediaWaiting_ = false;
    QWidget* tb_large;
    QLabel* largeText_;
    QLabel* largeLink_;

    // Actions and menu
    QAction* act_save = nullptr;
    QAction* act_copy;
    QAction* act_viewas;
    QMenu* PopupMenu1;
    QMenu* mnu_text;
    QAction* mnu_plaintext = nullptr;
    QActionGroup* modeGroup_;
    QAction* mnu_auto;
    QAction* mnu_hex;
    QAction* mnu_ole;
    QAction* mnu_pdf;
    QAction* mnu_picture;
    QAction* mnu_media;
    std::vector<QAction*> textItems_;
    bool saving_ = false;
};

// Decodes text as the preview does: a byte-order mark selects UTF-8 or UTF-16; without one
// valid UTF-8 is read as such, anything else as Windows-1252.
QString DecodePreviewText(const QByteArray& bytes);
// Whether the head of a file reads as text: a byte-order mark, or no NUL byte and at most one
// control character in a hundred.
bool LooksLikeText(const QByteArray& head);
// The lower-cased extension with its dot ("" without one) of a path in X:\dir\name or host form.
QString PreviewExtension(const QString& fileName);
bool IsDocumentExtension(const QString& ext);
bool IsMediaExtension(const QString& ext);

}  // namespace undelix::preview
