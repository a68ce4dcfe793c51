// The desktop program's file list on a large volume: heap bytes the list adds per row, the
// time of filling and sorting it, and the time of painting page after page while scrolling.
//
//   app_rows_bench IMAGE [--all-files]
//
// Lists "All deleted Files" (or, with --all-files, every file below the root) through the
// library, then measures the list model and view in this process (offscreen).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "file_list_view.h"
#include "undelfs_loader.h"
#include "volume_calls.h"
#include "volume_worker.h"

using namespace undelix::app;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
static size_t Heap() { return mallinfo2().uordblks; }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_rows_bench IMAGE [--all-files]\n");
        return 2;
    }
    const bool allFiles = argc > 2 && QByteArray(argv[2]) == "--all-files";
    std::string error;
    const auto* api = undelix::cli::LoadUndelfs(&error);
    if (!api) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SetApi(api);
    _EnumResult r{};
    UndelfsHandle volume = UNDELFS_NO_VOLUME;
    auto t0 = Clock::now();
    api->OpenVolumeByPath(&r, argv[1], -1, &volume, 0, 1, 0, nullptr, nullptr);
    auto t1 = Clock::now();
    if (volume == UNDELFS_NO_VOLUME || r.errorcode != 0) {
        std::fprintf(stderr, "cannot open %s: code %d %s\n", argv[1], r.errorcode, api->LastError().c_str());
        return 1;
    }
    PItemData root = nullptr, lost = nullptr;
    api->GetBaseEntries(volume, &root, &lost);
    std::vector<PItemData> items;
    _EnumOptions o = allFiles ? FolderOptions(root->lEntryID, root->lEntryIDEx, false, false)
                              : FolderOptions(-2, -2, false, true);
    o.bRecurseFolders = allFiles ? 1 : 0;
    // The listing runs on the volume worker, as in the program, while the GUI thread's timer
    // measures how long the event loop is ever kept waiting.
    std::atomic<bool> done{false};
    VolumeWorker::Instance().Post([&] {
        Enumerate(volume, o, [&](PItemData i) {
            i->iIconIndex = -1;
            items.push_back(i);
            return false;
        });
        done = true;
    });
    double worstGap = 0;
    auto last = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worstGap = std::max(worstGap, Ms(last, now));
        last = now;
    });
    tick.start(10);
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tick.stop();
    VolumeWorker::Instance().WaitIdle();
    auto t2 = Clock::now();
    const size_t rows = items.size();
    // The worker's vector moves into the model: it is the model's one per-row cost.
    items.shrink_to_fit();

    // Fixed costs first (the view, fonts, the MIME database): they do not grow with the rows.
    const size_t heapStart = Heap();
    FileListView view;
    view.resize(1100, 760);
    view.show();
    QApplication::processEvents();
    TypeCache::Instance().IndexFor(QStringLiteral("warm.txt"), false);
    const size_t heapBefore = Heap() - rows * sizeof(PItemData);
    auto t3 = Clock::now();
    view.Model()->SetItems(std::move(items));
    QApplication::processEvents();
    auto t4 = Clock::now();

    // The cells alone, without painting.
    auto c0 = Clock::now();
    const int cellRows = std::min(view.Model()->rowCount(), 5000);
    size_t chars = 0;
    for (int row = 0; row < cellRows; ++row)
        for (int c = 0; c < ColumnCount; ++c) chars += view.Model()->index(row, c).data().toString().size();
    const double cellUs = cellRows ? Ms(c0, Clock::now()) * 1000.0 / (cellRows * ColumnCount) : 0;

    // Page by page through the whole list, painting each page.
    QTreeView* report = view.Report();
    QScrollBar* bar = report->verticalScrollBar();
    const int step = std::max(1, bar->pageStep());
    std::vector<double> frames;
    for (int v = 0; v <= bar->maximum(); v += step) {
        auto a = Clock::now();
        bar->setValue(v);
        report->viewport()->repaint();
        frames.push_back(Ms(a, Clock::now()));
    }
    auto t5 = Clock::now();
    view.Model()->sort(TypeColumn, Qt::AscendingOrder);  // every row gets its type text
    auto t6 = Clock::now();
    view.Model()->sort(SizeColumn, Qt::AscendingOrder);
    auto t7 = Clock::now();
    view.Model()->sort(NameColumn, Qt::AscendingOrder);
    auto t8 = Clock::now();
    QApplication::processEvents();
    const size_t heapAfter = Heap();

    std::sort(frames.begin(), frames.end());
    const double median = frames.empty() ? 0 : frames[frames.size() / 2];
    const double worst = frames.empty() ? 0 : frames.back();
    std::printf("image            %s\n", argv[1]);
    std::printf("rows             %zu (%s)\n", rows, allFiles ? "every file below the root" : "all deleted files");
    std::printf("open             %.0f ms\n", Ms(t0, t1));
    std::printf("enumerate        %.0f ms on the worker; the GUI's 10 ms timer waited at most %.1f ms\n", Ms(t1, t2),
                worstGap);
    std::printf("fill list        %.1f ms (GUI thread)\n", Ms(t3, t4));
    std::printf("scroll           %zu pages, median %.2f ms, worst %.2f ms per page, %.0f ms in all\n", frames.size(),
                median, worst, Ms(t4, t5));
    std::printf("cell text        %.2f us per cell (%zu characters)\n", cellUs, chars);
    std::printf("sort by type     %.0f ms (first look-up of every type text)\n", Ms(t5, t6));
    std::printf("sort by size     %.1f ms\n", Ms(t6, t7));
    std::printf("sort by name     %.1f ms\n", Ms(t7, t8));
    std::printf("fixed            %.1f MB (view, fonts, MIME database)\n", double(heapBefore + rows * sizeof(PItemData) - heapStart) / 1e6);
    std::printf("heap per row     %.1f bytes (list model, view, type texts attached to the records)\n",
                rows ? double(heapAfter - heapBefore) / double(rows) : 0.0);
    std::printf("target <= 200 bytes per row: %s\n",
                rows && double(heapAfter - heapBefore) / double(rows) <= 200.0 ? "MET" : "MISSED");
    api->CloseVolume(volume);
    return 0;
}
