// The preview pane's Save and Copy: the whole file, or the hex view's selection, written on a
// worker thread.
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

// The selection is inclusive, so last > first means at least two bytes. A one-byte selection, a
// hex view without focus, or any other page makes Save write the whole file.
bool PreviewPane::saveTakesRange() const {
    qint64 first, last;
    return currentPage() == Page::Hex && HexEditor1->hasFocus() && HexEditor1->selectedRange(&first, &last) &&
           last > first;
}

void PreviewPane::updateSaveAction() {
    // act_save starts out null, so calls made before the actions exist do nothing.
    if (!act_save) return;
    // Disabled with no entry, and while a save runs, so a second save cannot start on top of the
    // first.
    act_save->setEnabled(stream_ && !saving_);
    if (saveTakesRange()) {
        act_save->setText(tr("Save bytes"));
        act_save->setToolTip(tr("Save the bytes selected in the hex view"));
    } else {
        act_save->setText(tr("Save"));
        act_save->setToolTip(tr("Save selected file"));
    }
}

void PreviewPane::saveRangeTo(PreviewSourcePtr src, qint64 first, qint64 last, const QString& fileName,
                               std::function<void(bool, QString)> done) {
    // saving_ stays set until the worker's result arrives on the GUI thread. The worker returns an
    // error string, and an empty string means success. The lambda captures the source as its own
    // shared_ptr, so the data stays alive while the write runs even if the selection changes.
    saving_ = true;
    updateSaveAction();
    auto* watcher = new QFutureWatcher<QString>(this);
    // The watcher is parented to the pane and deletes itself once its result has been read.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done] {
        const QString error = watcher->result();
        watcher->deleteLater();
        saving_ = false;
        updateSaveAction();
        if (done) done(error.isEmpty(), error);
    });
    watcher->setFuture(QtConcurrent::run([src, first, last, fileName] {
        QString error;
        HexView::saveRange(*src, first, last, fileName, nullptr, &error);
        return error;
    }));
}

void PreviewPane::saveSelectionTo(const QString& fileName, std::function<void(bool, QString)> done) {
    qint64 first, last;
    // Uses the hex view's own source, not stream_, so the range refers to the bytes the hex view
    // shows.
    PreviewSourcePtr src = HexEditor1->stream();
    if (!src || !HexEditor1->selectedRange(&first, &last)) {
        if (done) done(false, tr("Nothing is selected."));
        return;
    }
    saveRangeTo(src, first, last, fileName, std::move(done));
}

void PreviewPane::saveFileTo(const QString& fileName, std::function<void(bool, QString)> done) {
    if (!stream_) {
        if (done) done(false, tr("Nothing is selected."));
        return;
    }
    // The last offset is inclusive, so a 10-byte file saves offsets 0 through 9.
    saveRangeTo(stream_, 0, stream_->size() - 1, fileName, std::move(done));
}

void PreviewPane::saveShown() {
    if (saving_ || !stream_) return;
    const bool range = saveTakesRange();
    const QString leaf = currentFileName_.mid(
        std::max(currentFileName_.lastIndexOf(u'\\'), currentFileName_.lastIndexOf(u'/')) + 1);
    const QString name = saveNamePrompt ? saveNamePrompt(leaf, range)
                                        : QFileDialog::getSaveFileName(this, range ? tr("Save bytes") : tr("Save"), leaf);
    // An empty name means the prompt or dialog was cancelled.
    if (name.isEmpty()) return;
    // Only failures are reported; a successful save stays silent.
    auto report = [this](bool ok, const QString& error) {
        if (!ok) QMessageBox::warning(this, tr("Save"), error);
    };
    if (range)
        saveSelectionTo(name, report);
    else
        saveFileTo(name, report);
}

void PreviewPane::copyShown() {
    // Any other copy result shows no message.
    switch (HexEditor1->copyToClipBoard()) {
    case HexView::CopyResult::TooLarge:
        QMessageBox::information(this, tr("Copy"),
                                 tr("The selection is too large for the clipboard (more than %1 MiB). Use \"Save\" instead.")
                                     .arg(HexView::MaxCopyBytes >> 20));
        break;
    case HexView::CopyResult::ReadError:
        QMessageBox::warning(this, tr("Copy"), tr("Cannot read the selected bytes of \"%1\".").arg(currentFileName_));
        break;
    default: break;
    }
}


}  // namespace undelix::preview
