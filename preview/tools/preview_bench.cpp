// Figures for the preview: how long a selection change holds the GUI thread, and how long the
// hex view of a 4 GiB deleted file takes to open and show its end.
// preview_bench [FIXTUREDIR] [ROUNDS]
#include "preview_pane.h"
#include "preview_source.h"
#include "hex_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace undelix::preview;

int main(int argc, char** argv) {
    // An explicit QT_QPA_PLATFORM is kept; otherwise the benchmark runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString fixtures = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(UNDELIX_SOURCE_DIR "/tests/preview/data");
    // The rounds argument is at least 1, so the percentile indexes below always fall inside ms.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 400;
    PreviewPane p;
    p.resize(800, 600);
    p.show();

    const QStringList files = {"photo.jpg", "unit1.pas", "minutes.docx", "report.pdf", "notes.txt", "drawing.png", "tone.mp3"};
    std::vector<double> ms;
    std::vector<std::pair<double, QString>> slowest;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        PreviewSourcePtr src;
        // Every eighth change (i = 7, 15, ...) is a 4 GiB generated source (4 << 30 bytes); the
        // others cycle through the fixture files.
        if (i % 8 == 7) src = std::make_shared<PatternPreviewSource>(4LL << 30, QStringLiteral("C:\\big%1.bin").arg(i));
        else {
            const QString f = files[i % files.size()];
            src = std::make_shared<FilePreviewSource>(QDir(fixtures).filePath(f), true, QStringLiteral("C:\\d%1\\").arg(i) + f);
        }
        t.start();
        // Only the SetStream call is timed: the part of a selection change that runs on the GUI
        // thread.
        p.SetStream(src);
        ms.push_back(t.nsecsElapsed() / 1e6);
        slowest.push_back({ms.back(), src->fileName()});
        // The next selection comes before this one is done, as when a user holds an arrow key.
        if (i % 4 == 0) QApplication::processEvents();
    }
    // With 400 rounds, the median is ms[200] and p99 is ms[396].
    std::sort(ms.begin(), ms.end());
    std::sort(slowest.begin(), slowest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < 3 && i < slowest.size(); ++i)
        std::printf("  slow: %.3f ms %s\n", slowest[i].first, qPrintable(slowest[i].second));
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("selection change on the GUI thread, %d changes: mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                rounds, sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());

    HexView hex;
    hex.resize(800, 600);
    hex.show();
    auto big = std::make_shared<PatternPreviewSource>(4LL << 30, QStringLiteral("C:\\video.mp4"));
    t.start();
    // The grab forces a paint, so both figures include drawing.
    hex.setStream(big);
    hex.viewport()->grab();
    const double open = t.nsecsElapsed() / 1e6;
    t.start();
    // This time covers only the jump to the last bytes and the paint that follows.
    hex.scrollRequest(HexView::ScrollRequest::Bottom);
    hex.viewport()->grab();
    const double end = t.nsecsElapsed() / 1e6;
    std::printf("hex view of 4 GiB: open and paint %.3f ms, to the end and paint %.3f ms, bytes read %lld\n", open, end,
                static_cast<long long>(big->bytesRead()));
    return 0;
}
