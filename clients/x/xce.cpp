// The X bridge, started by the manager as the device's X server "xce -once -query HOST -depth N
// [FONTPATH] [-3button]": it runs Xephyr (or Xnest where Xephyr is missing) as an XDMCP
// display of HOST inside a full-screen window of its own whose class is "QRM-CEX-Server", the
// class the manager's X-server check, close and activation look for. Closing that window ends
// the nested server and the bridge; the exit code is the nested server's where that cannot be
// taken for one of the bridge's own (clients/README.md).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "clients/common/bridgeapp.h"
#include "clients/common/bridgereg.h"
#include "clients/common/findprogram.h"
#include "clients/x/resource.h"
#include "clients/x/xoptions.h"
#include "platform/base/textconv.h"
#include "platform/system/cmdline.h"
#include "platform/system/debug.h"
#include "platform/ui/ui.h"
#include "platform/ui/x11/x11desktop.h"

using namespace qrm::bridge;

namespace {

#define IDT_START 1
#define XCE_CLASS u"QRM-CEX-Server"

class CXceWnd : public CBridgeWnd {
public:
    qrm::xce::XceRequest m_request;
    qrm::xce::NestedServer m_server = qrm::xce::NestedServer::Xephyr;
    std::string m_program;
    std::vector<std::string> m_options;
    int m_displayFd = -1;
    BOOL m_bStarted = FALSE;

    void EndSession() override {
        CBridgeWnd::EndSession();
        if (m_displayFd >= 0)
            close(m_displayFd);
        m_displayFd = -1;
    }

protected:
    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();
    LRESULT OnClientEnded(WPARAM wParam, LPARAM lParam);
    BOOL StartServer(qrm::x11::WindowId parent);
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CXceWnd, CBridgeWnd)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_MESSAGE(WM_BRIDGE_CLIENT_ENDED, &CXceWnd::OnClientEnded)
END_MESSAGE_MAP()

BOOL CXceWnd::StartServer(qrm::x11::WindowId parent) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return FALSE;
    CRect rect;
    GetClientRect(&rect);
    qrm::xce::NestedCommand command = qrm::xce::BuildNestedCommand(
        m_server, m_request, parent, rect.Width(), rect.Height(), 3, m_options);
    for (const std::string& dropped : command.dropped)
        NKDbgPrintfW(u"X bridge: %hs left out: %hs has no such option", dropped.c_str(),
                     m_program.c_str());
    std::vector<std::string> argv{m_program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    std::string error;
    bool started = m_client.Start(argv, false, &error, report[1]);
    close(report[1]);
    if (!started) {
        close(report[0]);
        std::u16string program = qrm::FromUtf8(m_program), reason = qrm::FromUtf8(error);
        BridgeMessage(IDS_XCE_CAPTION, IDS_XCE_START_FAILED, program.c_str(), reason.c_str());
        return FALSE;
    }
    m_displayFd = report[0];
    fcntl(m_displayFd, F_SETFL, O_NONBLOCK);
    NKDbgPrintfW(u"X bridge: %hs runs as %d and asks %hs", m_program.c_str(),
                 static_cast<int>(m_client.Pid()), m_request.query.c_str());
    WatchClient();
    return TRUE;
}

void CXceWnd::OnTimer(UINT_PTR nIDEvent) {
    if (OnKillClientTimer(*this, m_client, nIDEvent))
        return;
    // Once only: a server that has just ended is not running either, until its end is handled.
    if (!m_bStarted) {
        // Our window, as other programs see it, is the nested server's parent.
        auto& desktop = qrm::x11::X11Desktop::Default();
        qrm::x11::WindowId self = 0;
        for (const auto& info : desktop.TopLevelWindowInfos())
            if (info.pid == static_cast<uint32_t>(getpid()) && info.windowClass == "QRM-CEX-Server")
                self = info.id;
        if (!self)
            return;
        m_bStarted = TRUE;
        // Xnest takes the window it is given as its root and selects the pointer's buttons on
        // it, which X grants one client only (the bridge's own window has them): it gets a
        // plain child of that window.
        if (m_server == qrm::xce::NestedServer::Xnest) {
            CRect rect;
            GetClientRect(&rect);
            self = desktop.CreateChild(self, rect.Width(), rect.Height());
        }
        if (!self || !StartServer(self)) {
            KillTimer(IDT_START);
            m_nExitCode = kExitNoClient;
            PostQuitMessage(m_nExitCode);
        }
        return;
    }
    if (m_displayFd >= 0) {
        char buffer[32];
        ssize_t n = read(m_displayFd, buffer, sizeof buffer - 1);
        if (n > 0) {
            buffer[n] = 0;
            NKDbgPrintfW(u"X bridge: the session runs on display :%hs", buffer);
        }
        if (n > 0 || n == 0) {
            close(m_displayFd);
            m_displayFd = -1;
            KillTimer(IDT_START);
        }
    }
}

void CXceWnd::OnClose() {
    if (ClientEndPending())
        return;
    if (!m_client.Running()) {
        // Closed before the nested server was started: nothing will run.
        if (!m_bStarted) {
            KillTimer(IDT_START);
            m_nExitCode = kExitClosed;
        }
        PostQuitMessage(m_nExitCode);
        return;
    }
    CloseSessionOnce();
}

LRESULT CXceWnd::OnClientEnded(WPARAM wParam, LPARAM) {
    m_nExitCode = OutcomeOfClient(static_cast<int>(wParam), u"X");
    KillTimer(IDT_START);
    KillTimer(IDT_BRIDGE_KILL_CLIENT);
    EndSession();
    PostQuitMessage(m_nExitCode);
    return 0;
}

class CXceApp : public CBridgeApp {
public:
    CXceApp() : CBridgeApp(u"xce") {}

protected:
    BOOL StartBridge() override;
};

BOOL CXceApp::StartBridge() {
    std::vector<std::string> args;
    for (const std::u16string& a : qrm::SplitCommandLine(m_lpCmdLine ? m_lpCmdLine : u""))
        args.push_back(qrm::ToUtf8(a));
    CXceWnd* wnd = MakeBridgeWindow<CXceWnd>();
    std::string error;
    if (!qrm::xce::ParseXceArguments(args, wnd->m_request, &error)) {
        BridgeMessage(IDS_XCE_CAPTION, IDS_XCE_USAGE, error.c_str());
        return Fail(kExitUsage);
    }
    AdminSettings admin = ReadAdminSettings(u"X");
    for (const std::u16string& option : admin.options)
        wnd->m_options.push_back(qrm::ToUtf8(option));
    std::string xephyr =
        admin.program ? FindProgram({qrm::ToUtf8(*admin.program)}) : FindProgram({"Xephyr"});
    std::string xnest = admin.program ? std::string() : FindProgram({"Xnest"});
    if (!xephyr.empty()) {
        wnd->m_program = xephyr;
    } else if (!xnest.empty()) {
        wnd->m_program = xnest;
        wnd->m_server = qrm::xce::NestedServer::Xnest;
    } else {
        BridgeMessage(IDS_XCE_CAPTION, IDS_XCE_NO_SERVER);
        return Fail(kExitNoClient);
    }
    if (admin.program && wnd->m_program.find("Xnest") != std::string::npos)
        wnd->m_server = qrm::xce::NestedServer::Xnest;
    if (!qrm::x11::X11Available()) {
        BridgeMessage(IDS_XCE_CAPTION, IDS_XCE_NO_DISPLAY);
        return Fail(kExitNoClient);
    }
    std::u16string title = u"X Session (" + qrm::FromUtf8(wnd->m_request.query) + u")";
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    if (!CreateBridgeWindow(XCE_CLASS, title.c_str(), cx, cy))
        return FALSE;
    wnd->ShowWindow(SW_SHOW);
    wnd->SetTimer(IDT_START, 50);
    return TRUE;
}

CXceApp theApp;

} // namespace
