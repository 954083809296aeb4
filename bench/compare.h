// Shared by the throughput benchmarks that run the project beside a command-line
// peer: a best-of timing of a loop, openssl speed's figure, and the one-line report
// (project figure, peer figure, ratio) a reader takes in without arithmetic.
#pragma once

#include "tests/support/fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

// Bytes per second of fn, which handles `bytes` a call: the best of `rounds` runs of
// about `seconds` each (the least disturbed by the other work of the machine).
template <class F>
double BestRate(F&& fn, double bytes, double seconds = 0.3, int rounds = 3)
{
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        long calls = 0;
        const auto start = Clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            fn();
            ++calls;
            elapsed = Clock::now() - start;
        } while (elapsed.count() < seconds);
        best = std::max(best, bytes * double(calls) / elapsed.count());
    }
    return best;
}

// Runs a command (searched on PATH, no shell); the process is ended on failure.
inline std::string Run(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {})
{
    tmtest::RunOptions options;
    options.limit = std::chrono::minutes(5);
    options.env = env;
    tmtest::ProcessResult r = tmtest::RunProcess(argv, options);
    if (!r.started || r.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
        std::exit(1);
    }
    return r.out;
}

// Runs a command with its standard output thrown away, as a user's
// "tool file > /dev/null" does; the process is ended on failure.
inline void RunToNull(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

// openssl speed's figure in bytes per second: the last number of its output, in
// thousands of bytes per second. The best of `rounds` runs.
inline double OpensslSpeed(const std::vector<std::string>& args, bool aesInstructions = true, int rounds = 2)
{
    std::vector<std::string> argv = {"openssl", "speed", "-seconds", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Bits 57 (AES) and 33 (PCLMULQDQ) of the processor capabilities cleared: openssl's
    // software AES.
    if (!aesInstructions) env.emplace_back("OPENSSL_ia32cap", "~0x200000200000000");
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        std::istringstream out(Run(argv, env));
        std::string line, last;
        while (std::getline(out, line))
            if (!line.empty()) last = line;
        const auto k = last.rfind('k');
        const auto blank = last.rfind(' ', k);
        if (k == std::string::npos || blank == std::string::npos) {
            std::fprintf(stderr, "cannot read openssl speed's line: %s\n", last.c_str());
            std::exit(1);
        }
        best = std::max(best, std::atof(last.substr(blank + 1, k - blank - 1).c_str()) * 1000);
    }
    return best;
}

// "what: project X MB/s | peer: Y MB/s | ratio Z" on one line.
inline void Report(const std::string& what, double project, const std::string& peer, double peerRate)
{
    std::printf("%-46s %9.1f MB/s | %-44s %9.1f MB/s | ratio %.2f\n", (what + ":").c_str(), project / 1e6,
                (peer + ":").c_str(), peerRate / 1e6, project / peerRate);
    std::fflush(stdout);
}

} // namespace bench
