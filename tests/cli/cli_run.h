// Runs the built undelix-cli as a user would, its output and exit code captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace undelix::test {

struct CliResult {
    int code = -1;
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string SlurpFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs `tool` with `args`, optionally behind `prefix` (another user, for example); stdin is
// /dev/null, so the tool never sees a terminal.
inline CliResult RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& prefix = "") {
    // Tests run the tool from several threads at once: each run needs files of its own.
    static std::atomic<int> n{0};
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("undelix_cli_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::string cmd = prefix + ShellQuote(tool);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += ShellQuote(a);
    }
    cmd += " </dev/null >" + ShellQuote(out.string() + ".out") + " 2>" + ShellQuote(out.string() + ".err");
    const int st = std::system(cmd.c_str());
    CliResult r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = SlurpFile(out.string() + ".out");
    r.err = SlurpFile(out.string() + ".err");
    std::filesystem::remove(out.string() + ".out");
    std::filesystem::remove(out.string() + ".err");
    return r;
}

inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

}  // namespace undelix::test
