// undelix-cli: identify, list, read and recover through libundelfs's exports only.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_format.h"
#include "cli_options.h"
#include "host_checks.h"
#include "recycle_cmd.h"
#include "source_checks.h"
#include "undelfs_loader.h"
#include "cli_shared.h"
#include "commands.h"

namespace fs = std::filesystem;
using namespace undelix;
using namespace undelix::cli;

// Parses the arguments and answers help and version before anything else. Then it loads the
// library, installs the Ctrl-C handler, warns about a read-write mount and runs the named command.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions o;
    std::string error;
    // A parse error prints the message and a hint for the command, and the exit code is kUsage.
    if (!ParseCommandLine(args, o, error)) {
        Error(error);
        std::fprintf(stderr, "%s\n", TryHelp(o.command).c_str());
        return kUsage;
    }
    if (o.help) {
        std::printf("%s", UsageText(o.command));
        return kOk;
    }
    // Loaded before --version is answered, so the library's own version can be shown; on failure
    // g_api is null and `error` says why.
    g_api = LoadUndelfs(&error);
    if (o.version) {
        std::printf("undelix-cli %s\nlibundelfs %s\n", UNDELIX_VERSION, g_api ? g_api->GetLibraryVersion() : "(not found)");
        if (!g_api) Error(error);
        // --version without the library still prints both lines but exits with kSource.
        return g_api ? kOk : kSource;
    }
    if (!g_api) {
        Error(error);
        return kSource;
    }
    // Installed after the library loads and before any command reads the volume; the recycle
    // commands get &g_interrupted through their hooks to poll it.
    struct sigaction sa {};
    sa.sa_handler = OnSigint;
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);

    // A volume the system has mounted read-write may change while it is read.
    if (o.command != "partitions") {
        std::ifstream mi("/proc/self/mountinfo");
        // The devices behind the source are matched against the mount table; an empty point means
        // no read-write mount was found, and the command runs either way.
        const std::string point = MountedReadWrite(DevicesOfSource(o.source, o.partition).volume, mi);
        if (!point.empty())
            Error("warning: " + o.source + " is mounted read-write at " + point +
                  "; what is listed may change while it is mounted (unmount it or mount it read-only first)");
    }

    // Starting at kUsage means a command name that no branch takes ends with the usage code.
    int rc = kUsage;
    try {
        if (o.command == "info") {
            rc = CmdInfo(o);
        } else if (o.command == "partitions") {
            rc = CmdPartitions(o);
        } else if (o.recycle_bin && (o.command == "list" || o.command == "recover")) {
            // --recycle-bin changes only list and recover; the recycle code gets the destination
            // check, the time setting and the interrupt flag as hooks.
            const RecycleCmdHooks hooks{[&](const fs::path& d) { return CheckDestination(o, d); },
                                        [](const fs::path& t, const _ItemData& i) { return SetTimes(t, i); }, &g_interrupted};
            rc = o.command == "list" ? CmdRecycleList(o, *g_api, hooks) : CmdRecycleRecover(o, *g_api, hooks);
        } else if (o.command == "list") {
            rc = CmdList(o);
        } else if (o.command == "recover") {
            rc = CmdRecover(o);
        } else if (o.command == "cat") {
            rc = CmdCat(o);
        }
    } catch (const std::exception& e) {
        // Host paths that are not valid text, a full disk in the standard library, ...
        Error(e.what());
        rc = kFailed;
    }
    rc = ExitCode(rc);
    UnloadUndelfs();
    return rc;
}
