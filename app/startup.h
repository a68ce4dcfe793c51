// Program start: arguments, the library, one instance per user, splash, the windows in their
// order, and the teardown.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

class QApplication;

namespace undelix::app {

struct StartOptions {
    bool noSplash = false;
    QString path;         // an image or device to preselect
    bool help = false;
    QString error;        // an unknown option
};
StartOptions ParseArguments(const QStringList& args);

// One running program per user: the first start listens on a per-user local socket; a later
// start hands its arguments over and ends.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit InstanceGuard(const QString& name = DefaultName(), QObject* parent = nullptr);
    ~InstanceGuard() override;

    static QString DefaultName();

    // Hands `args` to a running instance; true when one took them.
    bool ForwardToRunning(const QStringList& args, int timeoutMs = 2000) const;
    // Starts listening; `otherWasRunning` tells whether a socket of an earlier process was
    // still there (it just ended, or crashed).
    bool Listen(bool* otherWasRunning);

signals:
    void ArgumentsReceived(const QStringList& args);

private:
    QString name_;
    QLocalServer server_;
};

// The whole program; returns the exit code.
int RunProgram(int argc, char** argv);

}  // namespace undelix::app
