// The preview pane's media page: the player made on first use, the wait for the system's media
// support, and what the pane says when nothing can play.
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

// Runs for the player's first load-or-fail outcome, through the status and error signals connected
// in ensurePlayer(). The mediaWaiting_ guard lets only that first outcome count; later status
// changes and errors return at once. The player is left stopped either way. With no job_ the chain
// was cancelled and nothing is shown. A failure clears the source and goes on to the step after
// Media. A success checks "Multimedia" in the menu, shows the controls and settles the chain as
// changed.
void PreviewPane::onMediaWaitEnded(bool ok) {
    if (!mediaWaiting_) return;
    mediaWaiting_ = false;
    mediaTimeout_->stop();
    player_->stop();
    if (!job_) return;
    if (!ok) {
        player_->setSource(QUrl());
        return nextStep(Step::Media);
    }
    checkMode(QStringLiteral("Multimedia"));
    mediaControls_->show();
    mediaScreen_->setCurrentWidget(player_->hasVideo() ? static_cast<QWidget*>(video_) : audioInfo_);
    // Leaf name: one past the later of the last '\\' and '/'. For "C:\dir\song.mp3" that is index
    // 6, giving "song.mp3". A name without either separator gives -1 + 1 = 0, the whole name.
    audioInfo_->setText(currentFileName_.mid(std::max(currentFileName_.lastIndexOf(u'\\'), currentFileName_.lastIndexOf(u'/')) + 1));
    showPage(Page::Media);
    finishChain(true);
}

// Builds the player only on first use and returns at once afterwards. The video widget is given to
// the mediaScreen_ stack, while the player and audio output are parented to the pane.
void PreviewPane::ensurePlayer() {
    if (player_) return;
    video_ = new QVideoWidget;
    video_->setMinimumSize(64, 48);
    mediaScreen_->addWidget(video_);
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    player_->setVideoOutput(video_);
    // InvalidMedia counts as failure; Loaded, Buffered and Buffering count as success. Any other
    // status, such as LoadingMedia, is ignored, so the wait goes on.
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::InvalidMedia) onMediaWaitEnded(false);
        else if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia || s == QMediaPlayer::BufferingMedia)
            onMediaWaitEnded(true);
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this] { onMediaWaitEnded(false); });
    // retranslate() is rerun on every change of play state.
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { retranslate(); });
    connect(player_, &QMediaPlayer::hasVideoChanged, this, [this](bool video) {
        // Keeps the unavailable message on screen if it is shown; otherwise switches between the
        // video and the audio label as video appears or goes.
        if (mediaScreen_->currentWidget() != mediaMessage_)
            mediaScreen_->setCurrentWidget(video ? static_cast<QWidget*>(video_) : audioInfo_);
    });
    // Formats milliseconds as minutes:seconds with two-digit seconds; 125000 gives "2:05". Minutes
    // are not capped at 60, so 3723000 gives "62:03".
    auto clock = [](qint64 ms) { return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QChar(u'0')); };
    auto showTime = [this, clock] {
        mediaTime_->setText(clock(player_->position()) + QStringLiteral(" / ") + clock(player_->duration()));
    };
    connect(player_, &QMediaPlayer::durationChanged, this, [this, showTime](qint64 d) {
        // The slider counts tenths of a second, so a 90-minute duration (5,400,000 ms) becomes a
        // range of 54,000 and long media still fits an int.
        seek_->setRange(0, int(d / 100));
        showTime();
    });
    connect(player_, &QMediaPlayer::positionChanged, this, [this, showTime](qint64 p) {
        // Leaves the slider alone while the user drags it, so a position update cannot pull the
        // handle away.
        if (!seek_->isSliderDown()) seek_->setValue(int(p / 100));
        showTime();
    });
}

void PreviewPane::showMediaUnavailable() {
    const MediaSupport& support = CurrentMediaSupport();
    QString text;
    // The message depends on whether GStreamer itself failed to load, or loaded but lacks
    // elements; in that case the missing elements and their packages come from
    // CurrentMediaSupport().
    if (!support.gstreamerLoaded) {
        text = tr("Media preview is not available: GStreamer, which plays sound and video, could not be loaded. "
                  "Installing the packages %1 adds it.")
                   .arg(QStringLiteral("libgstreamer1.0-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good"));
    } else {
        text = tr("Media preview is not available: GStreamer, which plays sound and video, lacks these parts: %1. "
                  "Installing the packages %2 adds them.")
                   .arg(support.missingElements.join(QStringLiteral(", ")), support.missingPackages.join(QStringLiteral(", ")));
    }
    text += QStringLiteral("\n\n") + tr("Choose \"Hex\" in the preview menu to see the bytes of this file.");
    mediaMessage_->setText(text);
    mediaScreen_->setCurrentWidget(mediaMessage_);
    // Without a player there is nothing to control, so the seek and play controls are hidden.
    mediaControls_->hide();
}

QString PreviewPane::mediaMessage() const {
    // Non-empty only while the media page is current and showing the message screen.
    return currentPage() == Page::Media && mediaScreen_->currentWidget() == mediaMessage_ ? mediaMessage_->text() : QString();
}


}  // namespace undelix::preview
