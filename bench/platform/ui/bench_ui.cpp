// Costs of the window layer: building a dialog from its template, a message's trip within the
// user-interface thread and from a worker, the program icon drawn at its sizes, and a whole
// program's start (time and peak memory).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSvgRenderer>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bench/support/benchsupport.h"
#include "platform/ui/internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/runtime.h"
#include "platform/ui/svgicon.h"
#include "platform/ui/ui.h"

extern char** environ;

namespace {

const UINT WM_BENCH = WM_USER + 1;

class CCounterWnd : public CWnd {
public:
    std::atomic<long> m_count{0};

protected:
    LRESULT OnBench(WPARAM, LPARAM) { return ++m_count; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCounterWnd, CWnd)
ON_MESSAGE(WM_BENCH, &CCounterWnd::OnBench)
END_MESSAGE_MAP()

void DialogFromTemplate(benchmark::State& state) {
    for (auto _ : state) {
        CDialog dlg;
        dlg.Create(100, nullptr);
        dlg.DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(DialogFromTemplate)->Unit(benchmark::kMicrosecond);

void PostAndDispatch(benchmark::State& state) {
    CCounterWnd wnd;
    wnd.CreateEx(0, u"QrmBench", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    for (auto _ : state) {
        wnd.PostMessage(WM_BENCH);
        QCoreApplication::sendPostedEvents();
    }
    wnd.DestroyWindow();
}
BENCHMARK(PostAndDispatch);

// The program icon drawn at its sizes, as every program does once as it starts; icon_words is
// what _NET_WM_ICON then carries on each of its windows (32-bit words).
void ProgramIcon(benchmark::State& state) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!qrm::ui::FindBitmapData(u"IDR_MAINFRAME", &data, &size)) {
        state.SkipWithError("no program icon among the resources");
        return;
    }
    const QByteArray svg =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QIcon icon;
    for (auto _ : state) {
        QSvgRenderer renderer(svg);
        icon = qrm::ui::IconFromSvg(renderer);
        benchmark::DoNotOptimize(icon.cacheKey());
    }
    double words = 0;
    for (const QSize& s : icon.availableSizes())
        words += 2.0 + s.width() * s.height();
    state.counters["icon_words"] = words;
}
BENCHMARK(ProgramIcon)->Unit(benchmark::kMicrosecond);

void SendFromWorker(benchmark::State& state) {
    CCounterWnd wnd;
    wnd.CreateEx(0, u"QrmBench", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr);
    HWND h = wnd.m_hWnd;
    long n = state.max_iterations;
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        for (long i = 0; i < n; ++i)
            SendMessageW(h, WM_BENCH, 0, 0);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    worker.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : state)
        state.SetIterationTime(seconds / static_cast<double>(n));
    wnd.DestroyWindow();
}
BENCHMARK(SendFromWorker)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

#ifdef QRM_UI_DEMO
// The demo program as a whole: "quit" ends in InitInstance (start-up alone); "pictures" makes
// the dialog with its bitmaps first (the first pictures' cost); "dialog" shows its dialog and
// leaves it from a script. Reports wall time, the child's processor time and its peak resident
// memory.
void ProgramStart(benchmark::State& state, const char* mode) {
    char script[] = "/tmp/qrm-bench-ui-XXXXXX";
    int fd = mkstemp(script);
    const char text[] = "wait Demo Settings\nkey 1001 Escape\n";
    if (fd < 0 || write(fd, text, sizeof text - 1) < 0)
        state.SkipWithError("no script file");
    close(fd);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QRM_MESSAGEBOX", "stderr", 1);
    setenv("QRM_UI_SCRIPT", script, 1);
    long peakKb = 0;
    double cpuMs = 0; // the child's own processor time, steadier than wall time on a busy machine
    int runs = 0;
    for (auto _ : state) {
        std::string arg = std::string(mode) == "dialog" ? "" : mode;
        char* argv[] = {const_cast<char*>(QRM_UI_DEMO), arg.empty() ? nullptr : arg.data(),
                        nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        if (posix_spawn(&pid, QRM_UI_DEMO, &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the demo");
            break;
        }
        posix_spawn_file_actions_destroy(&fa);
        qrm::bench::ChildUsage used = qrm::bench::WaitWithUsage(pid);
        peakKb = std::max(peakKb, used.peakKb);
        cpuMs += used.cpuMs;
        ++runs;
        if (!WIFEXITED(used.status) || WEXITSTATUS(used.status) != 0)
            state.SkipWithError("the demo failed");
    }
    unsetenv("QRM_UI_SCRIPT");
    unlink(script);
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
    state.counters["child_cpu_ms"] = runs ? cpuMs / runs : 0;
}
BENCHMARK_CAPTURE(ProgramStart, quit, "quit")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(ProgramStart, pictures, "pictures")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(ProgramStart, dialog, "dialog")->Unit(benchmark::kMillisecond)->Iterations(20);
#endif

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    qrm::ui::Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qrm::ui::Shutdown();
    return 0;
}
