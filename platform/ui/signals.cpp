// The end signals of a Linux session (a shutdown, a service stop, an administrator's kill) as
// the device's own request to end: SIGTERM, SIGINT and SIGHUP post WM_CLOSE to the program's
// main window on the user-interface thread, so the program ends as when that window is closed.
// A program without a main window ends at once, as it would without this. The handler only
// writes to a pipe; the pipe's reader runs in the loop. A second signal ends the program at once.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cerrno>

#include "platform/ui/internal.h"
#include "platform/ui/runtime.h"

namespace qrm::ui {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_received = 0;

// The signal's own action: the program ends at once.
void EndEarly(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnEndSignal(int sig) {
    // A second request ends the program at once, as the signal would without this handler.
    if (g_received) {
        EndEarly(sig);
        return;
    }
    g_received = 1;
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

void CloseMainWindow() {
    char buffer[16];
    int sig = 0;
    for (ssize_t n; (n = read(g_pipe[0], buffer, sizeof buffer)) > 0;)
        sig = buffer[n - 1];
    if (sig == 0)
        return;
    CWinApp* app = AfxGetApp();
    HWND hMain = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    if (hMain && IsWindow(hMain))
        PostMessageW(hMain, WM_CLOSE, 0, 0);
    else
        EndEarly(sig);
}

} // namespace

void WatchEndSignals() {
    if (!qApp || g_pipe[0] >= 0)
        return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { CloseMainWindow(); });
    for (int sig : kEndSignals) {
        // A signal the program was started to ignore (nohup) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

} // namespace qrm::ui
