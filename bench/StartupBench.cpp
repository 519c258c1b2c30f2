// Start-up: the app's first painted frame against an empty Qt Widgets window.
//
// BM_FirstFrame: starts the real app (BRISVANER_STARTUP_PROBE makes it print
// the moment of its first frame and, once the services run, quit) and the
// empty window of EmptyWindowMain.cpp in turns, and takes the time from the
// start of each process to its "first-frame" line, median of the runs
// ("app_ms", "empty_ms", "ratio"), the time until the app's services run
// ("ready_ms") and the peak memory of each process ("app_rss_mb",
// "empty_rss_mb"). Argument 0: every app run in a fresh home folder (the
// services create their data); 1: in a home folder an earlier run left.
// The processes use the display the benchmark has (offscreen when none);
// BRISVANER_BENCH_APP names another build of the app to measure.

#include "BenchSupport.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::optional<double> firstFrameMs;
    std::optional<double> readyMs;
    double peakRssMb = 0;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Starts `program` with `extraEnv` on top of this process's environment and
// reads its output until it ends (at most 60 s).
Run runProcess(const char* program, const std::vector<std::string>& extraEnv)
{
    Run result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const auto started = Clock::now();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    std::string pending;
    const auto deadline = started + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, int(left)) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        const auto now = Clock::now();
        pending.append(buffer, size_t(n));
        for (std::size_t line; (line = pending.find('\n')) != std::string::npos; pending.erase(0, line + 1)) {
            if (pending.rfind("first-frame ", 0) == 0 && !result.firstFrameMs)
                result.firstFrameMs = ms(now - started);
            else if (pending.rfind("services-ready ", 0) == 0)
                result.readyMs = ms(now - started);
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.peakRssMb = usage.ru_maxrss / 1024.0;
    return result;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::vector<std::string> homeEnv(const QString& home)
{
    const auto at = [&](const char* name, const QString& path) {
        QDir().mkpath(path);
        return std::string(name) + "=" + path.toStdString();
    };
    return {at("HOME", home),
            at("XDG_DATA_HOME", home + "/.local/share"),
            at("XDG_CONFIG_HOME", home + "/.config"),
            at("XDG_CACHE_HOME", home + "/.cache"),
            "BRISVANER_STARTUP_PROBE=1"};
}

void BM_FirstFrame(benchmark::State& state)
{
    const bool reuseHome = state.range(0) == 1;
    const QByteArray other = qgetenv("BRISVANER_BENCH_APP");
    const char* appPath = other.isEmpty() ? BRISVANER_APP_PATH : other.constData();
    const int rounds = bench::smokeRun() ? 1 : 10;
    QTemporaryDir root;
    std::vector<double> app, empty, ready, appRss, emptyRss;
    int failures = 0;
    for (auto _ : state) {
        const QString kept = root.filePath(QStringLiteral("kept"));
        if (reuseHome) // the services made their data once before
            runProcess(appPath, homeEnv(kept));
        for (int i = 0; i < rounds; ++i) {
            // In turns, so a busy moment of the machine hits both alike.
            const Run yardstick = runProcess(BRISVANER_EMPTY_WINDOW_PATH, homeEnv(root.filePath("empty")));
            const QString home = reuseHome ? kept : root.filePath(QStringLiteral("fresh%1").arg(i));
            const Run run = runProcess(appPath, homeEnv(home));
            if (!yardstick.firstFrameMs || !run.firstFrameMs || !run.readyMs) {
                ++failures;
                continue;
            }
            empty.push_back(*yardstick.firstFrameMs);
            app.push_back(*run.firstFrameMs);
            ready.push_back(*run.readyMs);
            appRss.push_back(run.peakRssMb);
            emptyRss.push_back(yardstick.peakRssMb);
        }
    }
    if (app.empty()) {
        state.SkipWithError("no run reported its first frame");
        return;
    }
    state.counters["app_ms"] = median(app);
    state.counters["empty_ms"] = median(empty);
    state.counters["ratio"] = median(app) / median(empty);
    state.counters["ready_ms"] = median(ready);
    state.counters["app_rss_mb"] = median(appRss);
    state.counters["empty_rss_mb"] = median(emptyRss);
    state.counters["failed_runs"] = failures;
}
BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bench::prepareScreens();
    return bench::runBenchmarks(argc, argv);
}
