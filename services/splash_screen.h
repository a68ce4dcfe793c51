// The splash screen: shown at start when no other instance was running; the caller decides
// whether to show it at all (--no-splash, tests).
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;

namespace undelix {

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    SplashScreen(const QString& image, const QString& language);
    // The picture file found (GraphicsDir + language + "/" + image, else GraphicsDir + image),
    // or empty when the embedded picture is used.
    QString pictureFile() const { return pictureFile_; }
    qint64 shownForMs() const { return ShowTime.isValid() ? ShowTime.elapsed() : 0; }

protected:
    void showEvent(QShowEvent*) override;

private:
    QString image_;
    QString language_;
    QString pictureFile_;
    QLabel* picture_;
    QElapsedTimer ShowTime;
};

// The splash picture the program start passes: "splashpro.png" when GraphicsDir holds one,
// else "splash.png".
QString DefaultSplashImage();
// Shows the splash unless one is shown already; `image` empty means "Splash.png".
void ShowSplash(const QString& language, const QString& image);
// Closes the splash once it has been visible for `minimumMs`, processing events while it
// waits (the window never freezes).  Does nothing without a splash or while already closing.
void CloseSplash(int minimumMs = 5000);
// The splash on screen, or null.
SplashScreen* CurrentSplash();

}  // namespace undelix
