// What the desktop program's benchmarks share: the bound library and a main window with its
// scan wizard on settings of their own (offscreen, nothing of the user's touched).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <QSettings>
#include <QTemporaryDir>

#include "settings.h"
#include "main_window.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "undelfs_loader.h"
#include "volume_calls.h"

// The library, bound for the program's calls; null (and the reason printed) when it is missing.
inline const undelix::cli::UndelfsApi* BindLibrary() {
    std::string error;
    const auto* api = undelix::cli::LoadUndelfs(&error);
    if (!api) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    undelix::app::SetApi(api);
    return api;
}

struct BenchWindows {
    explicit BenchWindows(const undelix::cli::UndelfsApi* api, bool previewVisible = false)
        : store(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat), config(&store) {
        config.LastPreviewVisible = previewVisible;
        undelix::SetGlobalConfig(&config);
        main = std::make_unique<undelix::app::MainWindow>(&config);
        wizard = std::make_unique<undelix::ScanWizard>(api, &config, main.get());
        wizard->setInteractive(false);
        main->SetScanWizard(wizard.get());
        main->show();
    }
    ~BenchWindows() {
        main->FormDestroy();
        wizard.reset();
        main.reset();
        undelix::SetGlobalConfig(nullptr);
    }
    QTemporaryDir dir;
    QSettings store;
    Settings config;
    std::unique_ptr<undelix::app::MainWindow> main;
    std::unique_ptr<undelix::ScanWizard> wizard;
};
