// The desktop program's scan of an image to a usable tree, as a user runs it: the scan wizard
// with the image chosen, "Start Scan", the wizard's own close, then the main window's tree
// with "All deleted Files" selected and its list filled and painted.  Offscreen.
//
//   app_scan_bench IMAGE
//
// Prints the phases, the GUI thread's longest pause (a 10 ms timer) and, last,
// "scan-to-tree WALL_S CPU_S ROWS" (CPU: user + system of every thread of the process, from
// "Start Scan" to the painted list) for bench/run_app_scan.sh.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "app_bench.h"
#include "file_list_view.h"
#include "volume_worker.h"

using namespace undelix::app;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

static double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_scan_bench IMAGE\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    const auto* api = BindLibrary();
    if (!api) return 1;
    BenchWindows windows(api);
    MainWindow& fmMain = *windows.main;
    undelix::ScanWizard& wizard = *windows.wizard;
    wizard.setPreselectedPath(image);

    Clock::time_point start{}, scanned{}, closed{}, built{}, filled{}, usable{};
    double cpuStart = 0, guiCpuStart = 0;
    bool started = false;
    // The GUI thread's longest pause from "Start Scan" to the usable tree.
    double worstGap = 0;
    Clock::time_point last{};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worstGap = std::max(worstGap, Ms(last, now));
        last = now;
    });
    QObject::connect(&wizard, &undelix::ScanWizard::scanFinished, [&] { scanned = Clock::now(); });
    QObject::connect(fmMain.FolderModel(), &QAbstractItemModel::modelReset, [&] {
        if (fmMain.FolderModel()->rowCount() >= 4 && built == Clock::time_point{}) built = Clock::now();
    });
    QObject::connect(fmMain.FileList()->Model(), &QAbstractItemModel::modelReset, [&] {
        if (fmMain.FileList()->Model()->TotalCount() > 0 && filled == Clock::time_point{}) filled = Clock::now();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (started || !wizard.isVisible() || wizard.driveList()->refreshing()) return;
        const undelix::DriveInfo* info = wizard.driveList()->selectedInfo();
        if (!info || info->path != image || wizard.currentPage() != 0) return;
        started = true;
        poll.stop();
        cpuStart = CpuSeconds();
        guiCpuStart = ThreadCpuSeconds();
        start = last = Clock::now();
        tick.start(10);
        wizard.StartScan();
    });
    poll.start(5);
    fmMain.NewScan(true);  // returns when the wizard closes
    closed = Clock::now();
    if (!started || wizard.lastResultCode() != 0) {
        std::fprintf(stderr, "the scan of %s failed\n", argv[1]);
        return 1;
    }
    FileListView* list = fmMain.FileList();
    // A real event loop (no busy wait of our own), checked every 5 ms.
    auto isUsable = [&] {
        return fmMain.FolderModel()->rowCount() >= 4 && !fmMain.Listing() && !VolumeWorker::Instance().Busy() &&
               list->Model()->TotalCount() > 0;
    };
    QEventLoop wait;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (isUsable()) wait.quit();
    });
    QTimer::singleShot(600000, &wait, [&] { wait.exit(1); });
    check.start(5);
    if (!isUsable() && wait.exec() != 0) {
        std::fprintf(stderr, "the tree did not become usable\n");
        return 1;
    }
    check.stop();
    fmMain.FolderTree()->viewport()->repaint();
    list->Report()->viewport()->repaint();
    usable = Clock::now();
    const double cpu = CpuSeconds() - cpuStart;
    const double guiCpu = ThreadCpuSeconds() - guiCpuStart;
    tick.stop();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const int rows = list->Model()->TotalCount();
    std::printf("image            %s\n", argv[1]);
    std::printf("scan             %.0f ms (\"Start Scan\" to the library's answer)\n",
                Ms(start, scanned));
    std::printf("wizard closes    %.0f ms later (it shows the finished page for half a second)\n", Ms(scanned, closed));
    std::printf("tree built       %.0f ms after the scan's answer\n", built > scanned ? Ms(scanned, built) : -1.0);
    std::printf("list filled      %.0f ms after the scan's answer\n", filled > scanned ? Ms(scanned, filled) : -1.0);
    std::printf("usable           %.0f ms after \"Start Scan\": the tree, \"All deleted Files\" listing %d rows, painted\n",
                Ms(start, usable), rows);
    std::printf("cpu              %.3f s user + system, all threads\n", cpu);
    std::printf("gui thread cpu   %.3f s of it\n", guiCpu);
    std::printf("gui pause        %.1f ms at most (10 ms timer)\n", worstGap);
    std::printf("peak rss         %ld KiB\n", u.ru_maxrss);
    // For `perf report --time` on a run recorded with `perf record -k CLOCK_MONOTONIC`.
    std::printf("interval         %.6f,%.6f (monotonic clock)\n",
                std::chrono::duration<double>(start.time_since_epoch()).count(),
                std::chrono::duration<double>(usable.time_since_epoch()).count());
    std::printf("scan-to-tree %.3f %.3f %d\n", Ms(start, usable) / 1000.0, cpu, rows);
    return 0;
}
