#include "lbquery/dialogs/windowreport.h"

#include "platform/ui/winuser.h"

namespace {

class CLbWindowReport final : public ILbReport {
public:
    CLbWindowReport(HWND hWnd, LbReportKind kind) : m_hWnd(hWnd), m_kind(kind) {}

    // Sent: the texts last only for the call.
    void Querying(const WCHAR* pszServer, const WCHAR* pszLabel) override {
        SendMessageW(m_hWnd, WM_LB_QUERYING, reinterpret_cast<WPARAM>(pszServer),
                     reinterpret_cast<LPARAM>(pszLabel));
    }

    // The text lives in the locator until its next search, so posting a pointer is safe.
    void Responded(const WCHAR* pszResult) override {
        const auto wText = reinterpret_cast<WPARAM>(pszResult);
        switch (m_kind) {
        case LbReportKind::Gather:
            PostMessageW(m_hWnd, WM_LB_RESPONDED, wText, 0);
            break;
        case LbReportKind::WizardGather:
            PostMessageW(m_hWnd, WM_LB_HOST_DONE, wText, 0);
            break;
        case LbReportKind::BestHost:
            SendMessageW(m_hWnd, WM_LB_RESPONDED, wText, 0);
            break;
        }
    }

    void Incomplete(LONG nLost) override {
        PostMessageW(m_hWnd, WM_LB_INCOMPLETE, static_cast<WPARAM>(nLost), 0);
    }

    void Done(UINT nResult) override {
        PostMessageW(m_hWnd, m_kind == LbReportKind::BestHost ? WM_LB_HOST_DONE : WM_LB_GATHER_DONE,
                     nResult, 0);
    }

private:
    HWND m_hWnd;
    LbReportKind m_kind;
};

} // namespace

std::shared_ptr<ILbReport> LbReportToWindow(HWND hWnd, LbReportKind kind) {
    if (hWnd == nullptr)
        return nullptr;
    return std::make_shared<CLbWindowReport>(hWnd, kind);
}
