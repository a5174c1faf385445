// The UI benchmark's runner: starts each program of the comparison several times in turns, and takes for
// each run the time from just before the process is started to its first frame and to its web pages
// being loaded (the program prints the monotonic clock then), and its peak resident memory (the kernel's
// figure for the ended process, which ends once its pages are loaded; the web engine's own processes are
// not counted). Prints the medians and the ratios of the installer's window to the minimal GTK window
// with one web view.
//
//   ui_bench <runs> <installer program> <minimal program>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Run {
    double firstFrameMs = 0;
    double pageReadyMs = 0;
    double peakRssMiB = 0;
    bool ok = false;
};

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Run RunOnce(const char* program) {
    Run run;
    int out[2];
    if (pipe(out) != 0) {
        return run;
    }
    const long long started = NowNs();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return run;
    }
    const auto stamp = [&text](const char* what) {
        const std::size_t at = text.find(what);
        long long value = 0;
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at + std::strlen(what), " %lld", &value) != 1) {
            return 0LL;
        }
        return value;
    };
    const long long frame = stamp("first-frame");
    const long long ready = stamp("page-ready");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && frame != 0 && ready != 0) {
        run.firstFrameMs = static_cast<double>(frame - started) / 1e6;
        run.pageReadyMs = static_cast<double>(ready - started) / 1e6;
        run.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        run.ok = true;
    }
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <runs> <installer program> <minimal program>\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const char* programs[2] = {argv[2], argv[3]};
    const char* names[2] = {"installer main window", "minimal GTK window + web view"};
    std::vector<double> frames[2];
    std::vector<double> ready[2];
    std::vector<double> memory[2];
    // One warm-up of each (the page cache, fontconfig's caches), not counted.
    for (const char* program : programs) {
        RunOnce(program);
    }
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < 2; ++p) {
            const Run run = RunOnce(programs[p]);
            if (!run.ok) {
                std::fprintf(stderr, "%s: a run failed\n", programs[p]);
                return 1;
            }
            frames[p].push_back(run.firstFrameMs);
            ready[p].push_back(run.pageReadyMs);
            memory[p].push_back(run.peakRssMiB);
        }
    }
    std::printf("%-32s %18s %18s %16s\n", "program (median of runs)", "first frame (ms)", "pages loaded (ms)",
                "peak RSS (MiB)");
    for (int p = 0; p < 2; ++p) {
        std::printf("%-32s %18.1f %18.1f %16.1f\n", names[p], Median(frames[p]), Median(ready[p]),
                    Median(memory[p]));
    }
    std::printf(
        "ratio installer / minimal: first frame %.2fx (goal <= 1.2x), memory %.2fx (goal <= 1.2x), "
        "pages loaded %.2fx\n",
        Median(frames[0]) / Median(frames[1]), Median(memory[0]) / Median(memory[1]),
        Median(ready[0]) / Median(ready[1]));
    std::printf("runs: %d each\n", runs);
    return 0;
}
