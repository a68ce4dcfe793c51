// The desktop program's recovery of "All deleted Files" on a large volume, as the window runs
// it: the volume worker saves, the progress window hears of it, the event loop keeps turning.
//
//   app_recover_bench IMAGE DESTINATION [--flat]
//
// Prints the files and bytes written, the wall time of the recovery (the volume's open
// excluded) and the longest wait of the event loop.  bench/run_app_recover.sh times it beside
// `undelix-cli recover --all-deleted` on the same image.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QTimer>

#include "recover_status_window.h"
#include "recovery.h"
#include "undelfs_loader.h"
#include "volume_calls.h"

using namespace undelix::app;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: app_recover_bench IMAGE DESTINATION [--flat]\n");
        return 2;
    }
    const bool flat = argc > 3 && QByteArray(argv[3]) == "--flat";
    std::string error;
    const auto* api = undelix::cli::LoadUndelfs(&error);
    if (!api) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SetApi(api);
    _EnumResult r{};
    UndelfsHandle volume = UNDELFS_NO_VOLUME;
    api->OpenVolumeByPath(&r, argv[1], -1, &volume, 0, 1, 0, nullptr, nullptr);
    if (volume == UNDELFS_NO_VOLUME || r.errorcode != 0) {
        std::fprintf(stderr, "cannot open %s: code %d %s\n", argv[1], r.errorcode, api->LastError().c_str());
        return 1;
    }
    const QString destination = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(destination);

    RecoverStatusWindow status;
    status.show();
    RecoveryRun run;
    run.onStatus = [&](const QString& file, const QString& folder, const QString& size, int p) {
        status.UpdateStatus(file, folder, size, p);
    };
    run.onTotal = [&](int p) { status.SetTotal(p); };
    run.onProgress = [&](const RecoverProgress& p) { status.SetProgress(p); };
    RecoverReport report;
    run.onFinished = [&](const RecoverReport& done) {
        report = done;
        app.quit();
    };
    // The longest pause of the event loop while the worker saves.
    auto last = Clock::now();
    double longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, Ms(last, now));
        last = now;
    });
    tick.start(10);
    const auto t0 = Clock::now();
    RecoveryRun::Choices choices;
    choices.keepStructure = !flat;
    QTimer::singleShot(0, [&] { run.Start(volume, {}, destination, true, choices); });
    app.exec();
    const auto t1 = Clock::now();
    std::printf("files %d of %d, %lld bytes, %zu failed\n", report.recovered, report.total,
                static_cast<long long>(report.bytes), report.failed.size());
    std::printf("recovery %.0f ms, longest event-loop pause %.0f ms\n", Ms(t0, t1), longest);
    api->CloseVolume(volume);
    return report.failed.empty() ? 0 : 1;
}
