// The RDP bridge, started by the manager as "mstsc /s DESCRIPTION": it reads the RDP client key
// of that connection and runs FreeRDP's X11 client with it. While FreeRDP connects it shows
// "Connecting"; when the server asks for credentials it asks in a dialog of its own and hands
// them to FreeRDP through its terminal; when an established session drops it shows
// "Terminal Server Client Disconnected". Its exit code is FreeRDP's (or one of the bridge's
// own, see clients/README.md). Every window of the bridge ends the session when it is closed.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "clients/common/bridgeapp.h"
#include "clients/common/bridgereg.h"
#include "clients/common/findprogram.h"
#include "clients/rdp/rdpoptions.h"
#include "clients/rdp/resource.h"
#include "platform/base/textconv.h"
#include "platform/system/debug.h"
#include "platform/ui/ui.h"
#include "platform/ui/x11/x11desktop.h"

using namespace qrm::bridge;

namespace {

#define IDT_FIND_WINDOW 1

// FreeRDP's exit codes after which a session simply ended (closed, logged off, disconnected by
// the user); any other end of an established session means it dropped.
bool EndedNormally(int code) {
    return code == 0 || code == 2 || code == 11 || code == 12;
}

class CLogonDlg : public CDialog {
public:
    CLogonDlg() : CDialog(IDD_RDP_LOGON) {}
    CString m_strHost, m_strUser, m_strDomain, m_strPassword;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CString format, text;
        format.LoadString(IDS_RDP_LOGON);
        text.Format(format, (LPCWSTR)m_strHost);
        SetDlgItemText(IDC_RDP_STATUS, text);
        SetDlgItemText(IDC_RDP_USER, m_strUser);
        SetDlgItemText(IDC_RDP_DOMAIN, m_strDomain);
        GotoDlgCtrl(GetDlgItem(m_strUser.IsEmpty() ? IDC_RDP_USER : IDC_RDP_PASSWORD));
        return FALSE;
    }
    void OnOK() override {
        GetDlgItemText(IDC_RDP_USER, m_strUser);
        GetDlgItemText(IDC_RDP_DOMAIN, m_strDomain);
        GetDlgItemText(IDC_RDP_PASSWORD, m_strPassword);
        SetDlgItemText(IDC_RDP_PASSWORD, u"");
        CDialog::OnOK();
    }
};

// A modeless window of the bridge (connecting, disconnected): its buttons and its close end
// the session through the bridge window.
class CBridgeNoticeDlg : public CDialog {
public:
    explicit CBridgeNoticeDlg(HWND hBridge) : m_hBridge(hBridge) {}
    void OnOK() override { ::PostMessageW(m_hBridge, WM_CLOSE, 0, 0); }
    void OnCancel() override { ::PostMessageW(m_hBridge, WM_CLOSE, 0, 0); }

private:
    HWND m_hBridge;
};

class CRdpBridgeWnd : public CBridgeWnd {
public:
    qrm::rdp::RdpSettings m_settings;
    std::string m_program;
    std::unique_ptr<CBridgeNoticeDlg> m_pConnecting, m_pDisconnected;
    BOOL m_bConnected = FALSE;
    BOOL m_bCertRefused = FALSE;
    BOOL m_bLogonAsked = FALSE;
    BOOL m_bEnded = FALSE;
    CLogonDlg* m_pLogon = nullptr; // while the logon dialog is open
    CString m_strUser, m_strDomain, m_strPassword;

    BOOL Start();
    void EndSession() override {
        CBridgeWnd::EndSession();
        m_pConnecting.reset();
        m_pDisconnected.reset();
    }

protected:
    void ShowNotice(std::unique_ptr<CBridgeNoticeDlg>& dlg, UINT id, UINT textId);
    void Quit(int code);
    void OnTimer(UINT_PTR nIDEvent);
    void OnClose();
    LRESULT OnPrompt(WPARAM wParam, LPARAM lParam);
    LRESULT OnClientEnded(WPARAM wParam, LPARAM lParam);
    BOOL AskLogon();
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRdpBridgeWnd, CBridgeWnd)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_MESSAGE(WM_BRIDGE_PROMPT, &CRdpBridgeWnd::OnPrompt)
ON_MESSAGE(WM_BRIDGE_CLIENT_ENDED, &CRdpBridgeWnd::OnClientEnded)
END_MESSAGE_MAP()

void CRdpBridgeWnd::ShowNotice(std::unique_ptr<CBridgeNoticeDlg>& dlg, UINT id, UINT textId) {
    dlg = std::make_unique<CBridgeNoticeDlg>(m_hWnd);
    if (!dlg->Create(id)) {
        dlg.reset();
        return;
    }
    CString format, text;
    format.LoadString(textId);
    text.Format(format, m_settings.serverName.c_str());
    dlg->SetDlgItemText(IDC_RDP_STATUS, text);
    dlg->CenterWindow();
    dlg->ShowWindow(SW_SHOW);
}

BOOL CRdpBridgeWnd::Start() {
    std::vector<std::string> argv{m_program};
    qrm::rdp::RdpCommand command = qrm::rdp::BuildRdpCommand(m_settings);
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    ShowNotice(m_pConnecting, IDD_RDP_CONNECTING, IDS_RDP_CONNECTING);
    std::string error;
    if (!m_client.Start(argv, true, &error)) {
        m_pConnecting.reset();
        std::u16string program = qrm::FromUtf8(m_program), reason = qrm::FromUtf8(error);
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_START_FAILED, program.c_str(), reason.c_str());
        return FALSE;
    }
    NKDbgPrintfW(u"RDP bridge: %hs runs as %d for %s", m_program.c_str(),
                 static_cast<int>(m_client.Pid()), m_settings.serverName.c_str());
    WatchClient();
    SetTimer(IDT_FIND_WINDOW, 50);
    return TRUE;
}

// FreeRDP's window appears once the session is up. It is labelled with the bridge's process
// id: the manager finds the session's windows by the process it started and waits for.
void CRdpBridgeWnd::OnTimer(UINT_PTR nIDEvent) {
    if (OnKillClientTimer(*this, m_client, nIDEvent))
        return;
    if (nIDEvent != IDT_FIND_WINDOW || m_bConnected)
        return;
    if (!AdoptClientWindows(m_client.Pid()))
        return;
    m_bConnected = TRUE;
    KillTimer(IDT_FIND_WINDOW);
    if (m_pConnecting) {
        m_pConnecting->DestroyWindow();
        m_pConnecting.reset();
    }
    NKDbgPrintfW(u"RDP bridge: session window of %s is up", m_settings.serverName.c_str());
}

void Wipe(CString& secret) {
    int length = secret.GetLength();
    WCHAR* buffer = secret.GetBuffer(length);
    for (int i = 0; i < length; ++i)
        reinterpret_cast<volatile WCHAR*>(buffer)[i] = 0;
    secret.ReleaseBuffer(0);
}

// From the first logon dialog on, the process is not dumpable: no core file, and no other process
// of the user may read its memory. Our own copies are wiped, but the toolkit's copies of the
// field's text may stay in freed memory until the bridge ends.
BOOL CRdpBridgeWnd::AskLogon() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    CLogonDlg dlg;
    dlg.m_strHost = CString(m_settings.serverName);
    dlg.m_strUser = m_strUser.IsEmpty() ? CString(m_settings.userName) : m_strUser;
    dlg.m_strDomain = m_strDomain.IsEmpty() ? CString(m_settings.domain) : m_strDomain;
    if (m_pConnecting)
        m_pConnecting->ShowWindow(SW_HIDE);
    m_pLogon = &dlg;
    INT_PTR result = dlg.DoModal();
    m_pLogon = nullptr;
    if (m_pConnecting && !m_bConnected)
        m_pConnecting->ShowWindow(SW_SHOW);
    if (m_bEnded) // no one to hand it to
        result = IDCANCEL;
    if (result == IDOK) {
        m_strUser = dlg.m_strUser;
        m_strDomain = dlg.m_strDomain;
        m_strPassword = dlg.m_strPassword;
    }
    Wipe(dlg.m_strPassword);
    if (result != IDOK)
        Wipe(m_strPassword);
    return result == IDOK;
}

LRESULT CRdpBridgeWnd::OnPrompt(WPARAM wParam, LPARAM) {
    Prompt prompt = static_cast<Prompt>(wParam);
    if (prompt == Prompt::CertificateTrust) {
        // Only a changed certificate is asked about (a new one is trusted on first use).
        m_bCertRefused = TRUE;
        m_client.Write("N\n");
        return 0;
    }
    // One dialog answers the prompts of one logon; a prompt after its password (the server
    // refused it, or asks for another logon) opens a new one.
    if (!m_bLogonAsked) {
        m_bLogonAsked = TRUE;
        if (!AskLogon()) {
            if (m_bEnded)
                return 0; // its end was handled while the dialog was open
            m_bClosing = TRUE;
            m_nExitCode = kExitCancelled;
            AskClientToEnd(*this, m_client);
            return 0;
        }
    }
    std::string answer;
    const char16_t* field = u"password";
    switch (prompt) {
    case Prompt::User:
        answer = qrm::ToUtf8(m_strUser.str());
        field = u"user name";
        break;
    case Prompt::Domain:
        answer = qrm::ToUtf8(m_strDomain.str());
        field = u"domain";
        break;
    default:
        answer = qrm::ToUtf8(m_strPassword.str());
        Wipe(m_strPassword);
        m_bLogonAsked = FALSE;
        break;
    }
    // The terminal ends an answer at a line break (CR too): a value holding one, which the
    // registry can store, would answer the next prompt with the rest.
    auto lineBreak = [](char c) { return c == '\n' || c == '\r'; };
    if (std::any_of(answer.begin(), answer.end(), lineBreak)) {
        std::erase_if(answer, lineBreak);
        NKDbgPrintfW(u"RDP bridge: line breaks left out of the %s", field);
    }
    answer.push_back('\n');
    m_client.Write(answer);
    for (char& c : answer)
        reinterpret_cast<volatile char&>(c) = 0;
    return 0;
}

void CRdpBridgeWnd::Quit(int code) {
    m_nExitCode = code;
    PostQuitMessage(code);
}

void CRdpBridgeWnd::OnClose() {
    if (ClientEndPending())
        return;
    if (m_pDisconnected || !m_client.Running()) {
        Quit(m_nExitCode);
        return;
    }
    // Closing the session before or during it: FreeRDP is asked to end, its end quits.
    if (!m_bClosing && !m_bConnected)
        m_nExitCode = kExitClosed;
    CloseSessionOnce();
}

LRESULT CRdpBridgeWnd::OnClientEnded(WPARAM wParam, LPARAM) {
    int code = static_cast<int>(wParam);
    KillTimer(IDT_FIND_WINDOW);
    KillTimer(IDT_BRIDGE_KILL_CLIENT);
    if (m_pConnecting) {
        m_pConnecting->DestroyWindow();
        m_pConnecting.reset();
    }
    if (m_pWatch && m_pWatch->Saw("has changed!!!"))
        m_bCertRefused = TRUE;
    // What FreeRDP said, not its exit code alone: a refused logon ends with one of several codes.
    BOOL bNoDisplay = m_pWatch && m_pWatch->Saw("failed to open display");
    BOOL bLogonRefused = code == 132 || (m_pWatch && (m_pWatch->Saw("LOGON_FAILURE") ||
                                                      m_pWatch->Saw("AUTHENTICATION_FAILED") ||
                                                      m_pWatch->Saw("WRONG_PASSWORD")));
    std::u16string reason = qrm::FromUtf8(m_pWatch ? m_pWatch->LastError() : std::string());
    m_pWatch.reset();
    m_bEnded = TRUE;
    if (m_pLogon)
        m_pLogon->EndDialog(IDCANCEL);
    Wipe(m_strPassword); // asked for, but never handed over
    m_client.EndGroup(); // helpers it may have left behind
    NKDbgPrintfW(u"RDP bridge: %hs ended with %d", m_program.c_str(), code);
    // Each outcome has a code of its own (clients/README.md); FreeRDP's own code is only said.
    if (m_bClosing) {
        Quit(m_nExitCode ? m_nExitCode : kExitEnded);
        return 0;
    }
    const WCHAR* host = m_settings.serverName.c_str();
    if (m_bCertRefused) {
        m_nExitCode = kExitCertificate;
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_CERT_CHANGED, host);
    } else if (bNoDisplay) {
        m_nExitCode = kExitNoClient;
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_NO_DISPLAY);
    } else if (m_bConnected) {
        m_nExitCode = EndedNormally(code) ? 0 : kExitDropped;
        if (m_nExitCode) {
            ShowNotice(m_pDisconnected, IDD_RDP_DISCONNECTED, IDS_RDP_DISCONNECTED);
            if (m_pDisconnected)
                return 0; // OK or a close of the window ends the bridge
        }
    } else if (bLogonRefused) {
        m_nExitCode = kExitLogon;
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_AUTH_FAILED, host);
    } else if (code != 0) {
        m_nExitCode = kExitNoConnection;
        if (reason.empty())
            reason = u"no reason given";
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_CONNECT_FAILED, host, reason.c_str(), code);
    } else {
        m_nExitCode = 0;
    }
    Quit(m_nExitCode);
    return 0;
}

class CRdpBridgeApp : public CBridgeApp {
public:
    CRdpBridgeApp() : CBridgeApp(u"mstsc") {}

protected:
    BOOL StartBridge() override;
};

BOOL CRdpBridgeApp::StartBridge() {
    std::u16string description = ConnectionOfCommandLine(m_lpCmdLine, u"/s");
    if (description.empty()) {
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_USAGE);
        return Fail(kExitUsage);
    }
    CRdpBridgeWnd* wnd = MakeBridgeWindow<CRdpBridgeWnd>();
    if (!qrm::rdp::ReadRdpSettings(description, wnd->m_settings)) {
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_NO_SETTINGS, description.c_str(),
                      static_cast<int>(GetLastError()));
        return Fail(kExitSettings);
    }
    if (wnd->m_settings.serverName.empty()) {
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_NO_SERVER, description.c_str());
        return Fail(kExitSettings);
    }
    AdminSettings admin = ReadAdminSettings(u"RDP");
    wnd->m_program = admin.program ? FindProgram({qrm::ToUtf8(*admin.program)})
                                   : FindProgram({"xfreerdp3", "xfreerdp"});
    if (wnd->m_program.empty()) {
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_NO_CLIENT);
        return Fail(kExitNoClient);
    }
    // FreeRDP's X11 client would only end with a code of 1. (A program an administrator named
    // may need none; without one it says so itself, which the bridge reads.)
    if (!admin.program && !qrm::x11::X11Available()) {
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_NO_DISPLAY);
        return Fail(kExitNoClient);
    }
    // An option that carries a secret would show it to every user on FreeRDP's command line,
    // and FreeRDP takes it nowhere else: no start.
    if (std::vector<std::string> refused = qrm::rdp::BuildRdpCommand(wnd->m_settings).refused;
        !refused.empty()) {
        std::string names;
        for (const std::string& r : refused)
            names += (names.empty() ? "" : ", ") + r;
        std::u16string text = qrm::FromUtf8(names);
        BridgeMessage(IDS_RDP_CAPTION, IDS_RDP_SECRET_OPTION, text.c_str());
        return Fail(kExitSettings);
    }
    if (!CreateBridgeWindow(u"QrmRdpBridge", u"Terminal Server Client", 1, 1))
        return FALSE;
    return wnd->Start() ? TRUE : Fail(kExitNoClient);
}

CRdpBridgeApp theApp;

} // namespace
