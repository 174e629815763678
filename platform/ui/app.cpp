// CWinApp and the program entry around the Qt application.
#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system/thread.h"
#include "platform/ui/internal.h"
#include "platform/ui/qtquiet.h"
#include "platform/ui/resources.h"
#include "platform/ui/runtime.h"
#include "platform/ui/svgicon.h"
#if QRM_HAVE_X11
#include "platform/ui/x11/x11desktop.h"
#endif

namespace {
std::atomic<CWinApp*> g_app{nullptr};
std::vector<std::string> g_arguments;

const char* ProgramName(int argc, char** argv) {
    if (argc < 1 || !argv[0])
        return "qrm";
    const char* slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

// The program's icon on all its windows; Qt writes it as _NET_WM_ICON.
void UseProgramIcon() {
    const unsigned char* data = nullptr;
    size_t size = 0;
    const char* format = nullptr;
    if (!qrm::ui::FindBitmapData(u"IDR_MAINFRAME", &data, &size, &format) || !format ||
        std::strcmp(format, "SVG") != 0)
        return;
    QSvgRenderer renderer(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    QIcon icon = qrm::ui::IconFromSvg(renderer);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

} // namespace

const std::vector<std::string>& qrm::ui::ProgramArguments() {
    return g_arguments;
}

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_strAppName(lpszAppName ? lpszAppName : u"") {
    m_lpCmdLine = m_strCmdLine.GetBuffer(0);
    m_pszAppName = m_strAppName;
    g_app = this;
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::ExitInstance() {
    return m_nExitCode;
}

int CWinApp::Run() {
    qrm::ui::RunLoop(nullptr, nullptr);
    m_nExitCode = qrm::ui::QuitCode();
    return m_nExitCode;
}

void CWinApp::BeginWaitCursor() {
    SetWaitCursor(TRUE);
}
void CWinApp::EndWaitCursor() {
    SetWaitCursor(FALSE);
}

CWinApp* AfxGetApp() {
    return g_app.load();
}

int QrmAnswerHelpOrVersion(int argc, char** argv, const char* pszUsage) {
    if (argc != 2)
        return -1;
    const std::string arg = argv[1];
    if (arg == "--help") {
        std::fputs(pszUsage, stdout);
    } else if (arg == "--version") {
        std::printf("%s %s\n", ProgramName(argc, argv), QRM_VERSION);
    } else {
        return -1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int QrmWinMain(int argc, char** argv) {
#if QRM_HAVE_X11
    if (std::string why = qrm::x11::MissingDisplay(); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(argc, argv), why.c_str());
        CWinApp* app = AfxGetApp();
        return app ? app->ExitCodeWithoutDisplay() : 15;
    }
#endif
    qrm::ui::QuietQtMessages();
    qrm::ui::UseDialogFonts();
    QApplication qapp(argc, argv);
    UseProgramIcon();
    qrm::ui::Initialize();
    qrm::ui::WatchEndSignals();
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "qrm-ui: the program has no application object\n");
        return 1;
    }
    // The command line as the program sees it on the device: the arguments joined by one space.
    std::u16string line;
    g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += u' ';
        line += qrm::FromUtf8(argv[i]);
    }
    app->m_strCmdLine = CString(line);
    app->m_lpCmdLine = app->m_strCmdLine.GetBuffer(0);
    if (app->m_strAppName.IsEmpty() && argc > 0) {
        std::string name = argv[0];
        size_t slash = name.find_last_of('/');
        app->m_strAppName =
            CString(qrm::FromUtf8(slash == std::string::npos ? name : name.substr(slash + 1)));
        app->m_pszAppName = app->m_strAppName;
    }
    if (app->InitInstance())
        app->Run();
    // ExitInstance may wait for workers; none of them may be left waiting for this thread.
    qrm::ui::StopServingWorkers();
    int code = app->ExitInstance();
    // A worker still running (a search the user closed the window on) would otherwise meet the
    // window layer and static objects being destroyed under it.
    if (qrm::RunningThreadCount() > 0)
        ExitProcess(static_cast<UINT>(code));
    qrm::ui::Shutdown();
    return code;
}
