/*
 * Shows one frameless, always-on-top splash window and closes it after a minimum time. ShowSplash
 * creates the window and tracks it through a guarded pointer. showEvent picks the picture
 * (localised file, plain file, then the embedded one), sizes and centres the window, and starts
 * the clock. CloseSplash waits out the rest of the minimum time in a local event loop, then closes
 * the window, which deletes it.
 */
#include "splash_screen.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "program_state.h"
#include "frameless_window.h"

namespace undelix {
namespace {
// The QPointer turns null once the widget is deleted, so the checks below notice a splash that was
// closed by other means.
QPointer<SplashScreen> g_splash;
// Set while CloseSplash waits, because its local event loop can run code that calls CloseSplash
// again.
bool g_closing = false;
}  // namespace

SplashScreen::SplashScreen(const QString& image, const QString& language)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      image_(image.isEmpty() ? QStringLiteral("Splash.png") : image),
      language_(language) {
    setObjectName(QStringLiteral("splashScreen"));
    setWindowTitle(QStringLiteral("Splashscreen"));
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    picture_ = new QLabel(this);
    lay->addWidget(picture_);
}

void SplashScreen::showEvent(QShowEvent* e) {
    // Language "DE" and image "splash.png" give <GraphicsDir>DE/splash.png.
    const QString localised = GraphicsDir() + language_ + QLatin1Char('/') + image_;
    const QString plain = GraphicsDir() + image_;
    QPixmap pix;
    if (QFileInfo(localised).isFile() && pix.load(localised))
        pictureFile_ = localised;
    else if (QFileInfo(plain).isFile() && pix.load(plain))
        pictureFile_ = plain;
    else
        pix = LoadGraphic(QStringLiteral("splash.svg"));  // the embedded picture
    picture_->setPixmap(pix);
    // Dividing by the pixel ratio gives the logical size: an 800×600 pixmap at ratio 2 gives a
    // 400×300 window.
    if (!pix.isNull()) setFixedSize(pix.size() / pix.devicePixelRatio());
    // Centres the window on the primary screen's free area; rect() already has the fixed size set
    // just above.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    ShowTime.start();
    QWidget::showEvent(e);
}

QString DefaultSplashImage() {
    return QFileInfo(GraphicsDir() + QStringLiteral("splashpro.png")).isFile() ? QStringLiteral("splashpro.png")
                                                                                : QStringLiteral("splash.png");
}

void ShowSplash(const QString& language, const QString& image) {
    if (g_splash) return;
    g_splash = new SplashScreen(image, language);
    g_splash->show();
}

SplashScreen* CurrentSplash() { return g_splash.data(); }

void CloseSplash(int minimumMs) {
    if (g_closing || !g_splash) return;
    g_closing = true;
    // With a minimum of 5000 ms and 1200 ms shown, the loop runs 3801 ms; after 6000 ms shown,
    // left is negative and the splash closes at once.
    const qint64 left = minimumMs - g_splash->shownForMs();
    if (left > 0) {
        // Wait with the event loop running, so every window keeps painting.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(left) + 1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Checked again because the splash may have been deleted while the loop ran.
    if (g_splash) g_splash->close();  // deletes itself
    g_splash = nullptr;
    g_closing = false;
}

}  // namespace undelix
