// qrm-screenshot: saves a PNG picture of a dialog template, for review and documentation.
//   qrm-screenshot OUT.png DIALOG_ID RESOURCE_FILE...
// Resource files are the JSON templates and bitmaps of a program's res/ folder. Without a
// display set, the picture is drawn offscreen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/resources.h"
#include "platform/ui/runtime.h"
#include "platform/ui/ui.h"

namespace {

class CScreenshotApp : public CWinApp {
public:
    BOOL InitInstance() override {
        const auto& args = qrm::ui::ProgramArguments();
        if (args.size() < 3) {
            std::fprintf(stderr, "usage: qrm-screenshot OUT.png DIALOG_ID RESOURCE_FILE...\n");
            m_nResult = 2;
            return FALSE;
        }
        char* end = nullptr;
        unsigned long id = std::strtoul(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end || id > 0xFFFF) {
            std::fprintf(stderr, "qrm-screenshot: bad dialog id '%s'\n", args[1].c_str());
            m_nResult = 2;
            return FALSE;
        }
        for (size_t i = 2; i < args.size(); ++i) {
            std::string error;
            if (!qrm::ui::LoadResourceFile(args[i], &error)) {
                std::fprintf(stderr, "qrm-screenshot: %s\n", error.c_str());
                m_nResult = 1;
                return FALSE;
            }
        }
        CDialog dlg;
        if (!dlg.Create(static_cast<UINT>(id), nullptr)) {
            std::fprintf(stderr, "qrm-screenshot: no dialog %lu in the resources\n", id);
            m_nResult = 1;
            return FALSE;
        }
        dlg.ShowWindow(SW_SHOWNA);
        if (!qrm::ui::SaveWindowPicture(dlg.m_hWnd, args[0])) {
            std::fprintf(stderr, "qrm-screenshot: cannot write %s\n", args[0].c_str());
            m_nResult = 1;
        }
        dlg.DestroyWindow();
        return FALSE;
    }
    int ExitInstance() override { return m_nResult; }

private:
    int m_nResult = 0;
};

CScreenshotApp theApp;

} // namespace

// Drawn offscreen unless the caller chose a platform.
[[maybe_unused]] static const int g_platform = setenv("QT_QPA_PLATFORM", "offscreen", 0);
