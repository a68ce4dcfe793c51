// The main window on a large volume: how long a selection change keeps the GUI thread with
// the preview on (the pane's data arrives later), and a search on the volume worker with the
// longest wait of the GUI thread's event loop while it runs.
//
//   app_search_bench IMAGE [MASK]      (MASK defaults to *.jpg; searched below the root)
//
// Prints the figures and, last, "search count N" for bench/run_app_search.sh to compare.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "app_bench.h"
#include "file_list_view.h"
#include "preview_pane.h"
#include "search_dialog.h"
#include "main_window.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "undelfs_loader.h"
#include "volume_calls.h"
#include "volume_gate.h"
#include "volume_worker.h"

using namespace undelix::app;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

static bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
static long ResidentKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
static void ResetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

static uint8_t UNDELFS_CALL CountHit(PItemData, int64_t, int64_t, void*) { return 0; }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_search_bench IMAGE [MASK]\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    const QString mask = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("*.jpg");
    const auto* api = BindLibrary();
    if (!api) return 1;
    BenchWindows windows(api, true);  // the preview pane on
    MainWindow& fmMain = *windows.main;
    undelix::ScanWizard& wizard = *windows.wizard;
    wizard.setPreselectedPath(image);
    wizard.show();
    if (!WaitFor([&] { return !wizard.driveList()->refreshing() && wizard.driveList()->findSource(image); }, 30000)) {
        std::fprintf(stderr, "the image does not appear in the drive list\n");
        return 1;
    }
    const auto s0 = Clock::now();
    wizard.StartScan();
    if (!WaitFor([&] { return wizard.lastResultCode() >= 0 && !wizard.scanning(); }, 600000) ||
        wizard.lastResultCode() != 0) {
        std::fprintf(stderr, "the scan failed\n");
        return 1;
    }
    const auto s1 = Clock::now();
    wizard.hide();
    fmMain.NewScan(false);
    if (!WaitFor([&] { return fmMain.FolderModel()->rowCount() == 4 && !fmMain.Listing() &&
                              !VolumeWorker::Instance().Busy(); }, 600000)) {
        std::fprintf(stderr, "the deleted files were not listed\n");
        return 1;
    }
    FileListView* list = fmMain.FileList();
    const int rows = list->Model()->rowCount();
    std::printf("image            %s\n", argv[1]);
    std::printf("scan             %.0f ms; \"All deleted Files\" lists %d rows\n", Ms(s0, s1), list->Model()->ItemCount());

    // Selection changes with the preview on: the handler's time on the GUI thread, measured
    // around the call that moves the current row (selection model, list and pane handlers).
    std::vector<double> handler;
    const int picks = std::min(rows - 1, 300);
    int previous = 1;
    for (int i = 0; i < picks; ++i) {
        const int row = 1 + int((int64_t(i) * 7919) % std::max(1, rows - 1));
        const auto a = Clock::now();
        list->Report()->setCurrentIndex(list->Model()->index(row, 0));
        handler.push_back(Ms(a, Clock::now()));
        if (handler.back() > 50)
            std::printf("slow selection   %.1f ms: %s after %s\n", handler.back(),
                        qPrintable(Text(list->Model()->ItemAt(row)->strFileName)),
                        qPrintable(Text(list->Model()->ItemAt(previous)->strFileName)));
        previous = row;
        // Let the pane's own work (worker results, hex paint) run between selections, as a
        // user's pace would.
        for (int k = 0; k < 3; ++k) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(handler.begin(), handler.end());
    if (!handler.empty())
        std::printf("selection        %zu changes, median %.3f ms, p99 %.3f ms, worst %.3f ms (target < 50 ms)\n",
                    handler.size(), handler[handler.size() / 2], handler[handler.size() * 99 / 100], handler.back());

    // The search: from the root, with subfolders, every file (deleted or not) matching MASK.
    fmMain.FolderTree()->setCurrentIndex(fmMain.FolderModel()->RootNodeIndex());
    WaitFor([&] { return !fmMain.Listing() && !VolumeWorker::Instance().Busy(); }, 600000);
    long rssBefore = 0, rssLibrary = 0;
    double libraryMs = 0;  // the bench's own pass, inside the search's start
    Prompts prompts = DefaultPrompts();
    prompts.searchDialog = [&](QWidget* parent, undelix::search::SearchOptions* o, void** binEntry,
                               undelix::search::SearchDialog::BrowseFunction browse) {
        undelix::search::SearchDialog dlg(o, binEntry ? *binEntry : nullptr, parent);
        dlg.setBrowse(std::move(browse));
        dlg.ed_wildmask->setText(mask);
        dlg.cb_recursefolders->setChecked(true);
        dlg.cb_filter->setCurrentIndex(0);  // "Search all Files"
        dlg.ApplyAndClose();
        // The library's own records for these hits: the same enumeration, counted only,
        // before the window's search (the library keeps each record until the volume closes,
        // and hands the search the same ones).
        rssBefore = ResidentKiB("VmRSS:");
        undelix::search::SearchOptions copy = *o;
        _EnumOptions record = copy.enumOptions();
        const auto l0 = Clock::now();
        {
            std::lock_guard lock(undelix::VolumeGate());
            _EnumResult r{};
            api->EnumSubItems(&r, wizard.volume(), &record, CountHit, nullptr);
        }
        libraryMs = Ms(l0, Clock::now());
        rssLibrary = ResidentKiB("VmRSS:");
        ResetPeak();
        return dlg.result();
    };
    fmMain.SetPrompts(prompts);
    double worstGap = 0;
    auto last = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worstGap = std::max(worstGap, Ms(last, now));
        last = now;
    });
    // The list's reset when the results arrive: the model's change with the views' reset
    // handlers (connected before this one), apart from the rest of that round of the loop.
    Clock::time_point resetBegin{}, resetEnd{};
    QObject::connect(fmMain.SearchList()->Model(), &QAbstractItemModel::modelAboutToBeReset,
                     [&] { resetBegin = Clock::now(); });
    QObject::connect(fmMain.SearchList()->Model(), &QAbstractItemModel::modelReset, [&] { resetEnd = Clock::now(); });
    const auto q0 = Clock::now();
    fmMain.StartSearch();
    const auto q1 = Clock::now();
    last = Clock::now();
    tick.start(10);
    // The round of the event loop that takes the results in is timed on its own.
    double fill = 0, worstBefore = 0;
    while (fmMain.Searching()) {
        const auto a = Clock::now();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!fmMain.Searching()) fill = Ms(a, Clock::now());
        else worstBefore = worstGap;
    }
    tick.stop();
    const auto q2 = Clock::now();
    const int found = fmMain.SearchList()->Model()->ItemCount();
    std::printf("search           %s below the root: %.0f ms on the worker; start %.1f ms on the GUI thread;\n"
                "                 the GUI's 10 ms timer waited at most %.1f ms while it ran, %.1f ms in all;\n"
                "                 taking the results into the list: %.1f ms\n",
                qPrintable(mask), Ms(q1, q2), Ms(q0, q1) - libraryMs, worstBefore, worstGap, fill);
    std::printf("                 (the library's records were made by the bench's own pass first: %.0f ms)\n", libraryMs);
    std::printf("                 of it the list's reset (model and view handlers) %.1f ms\n", Ms(resetBegin, resetEnd));
    std::printf("status           %s\n", qPrintable(fmMain.StatusText(0)));
    {
        // The model's part of the hand-over, measured again on the same rows.
        std::vector<PItemData> again = fmMain.SearchList()->Model()->Items();
        const auto m0 = Clock::now();
        fmMain.SearchList()->Model()->SetItems(std::move(again));
        const auto m1 = Clock::now();
        fmMain.SearchList()->Report()->viewport()->repaint();
        std::printf("hand-over        model %.1f ms, first paint %.1f ms\n", Ms(m0, m1), Ms(m1, Clock::now()));
    }
    {
        // Memory: what the library's records of the hits take, and what the window adds to
        // them at its peak (search, hand-over, sort, first paint) and after.
        const long peak = ResidentKiB("VmHWM:"), now = ResidentKiB("VmRSS:");
        const double rows = std::max(1, found);
        std::printf("memory           before the search %ld KiB; the library's records of the %d hits %+ld KiB (%.0f B "
                    "a hit)\n",
                    rssBefore, found, rssLibrary - rssBefore, (rssLibrary - rssBefore) * 1024.0 / rows);
        std::printf("                 the window's search on top: peak %+ld KiB (%.0f B a row), after %+ld KiB (%.0f B a "
                    "row); peak resident %ld KiB\n",
                    peak - rssLibrary, (peak - rssLibrary) * 1024.0 / rows, now - rssLibrary,
                    (now - rssLibrary) * 1024.0 / rows, peak);
        std::printf("   target <= 300 B a row over the library's records: %.0f  %s\n", (peak - rssLibrary) * 1024.0 / rows,
                    (peak - rssLibrary) * 1024.0 / rows <= 300 ? "MET" : "MISSED");
    }
    std::printf("search count %d\n", found);
    return 0;
}
