// A test dialog that records the notifications its controls send.
#pragma once

#include <utility>
#include <vector>

#include "platform/ui/ui.h"

namespace qrm::test {

class CRecorderDlg : public CDialog {
public:
    explicit CRecorderDlg(UINT id) : CDialog(id) {}
    std::vector<std::pair<UINT, int>> m_events; // (notification, control id)
    LRESULT m_vetoTabChange = FALSE;
    int Count(UINT code, int id) const {
        int n = 0;
        for (const auto& e : m_events)
            n += (e.first == code && e.second == id);
        return n;
    }
    // Shows the dialog modeless and active, as a person would see it.
    BOOL Open() {
        if (!Create(m_nIDTemplate, nullptr))
            return FALSE;
        ShowWindow(SW_SHOW);
        return TRUE;
    }

protected:
    void OnComboChange() { m_events.push_back({CBN_SELCHANGE, 1004}); }
    void OnListChange() { m_events.push_back({LBN_SELCHANGE, 1008}); }
    void OnEditChange() { m_events.push_back({EN_CHANGE, 1001}); }
    void OnEditFull() { m_events.push_back({EN_MAXTEXT, 1001}); }
    void OnClicked(UINT id) { m_events.push_back({BN_CLICKED, static_cast<int>(id)}); }
    void OnTabChanging(NMHDR* nm, LRESULT* result) {
        m_events.push_back({TCN_SELCHANGING, static_cast<int>(nm->idFrom)});
        *result = m_vetoTabChange;
    }
    void OnTabChange(NMHDR* nm, LRESULT*) {
        m_events.push_back({TCN_SELCHANGE, static_cast<int>(nm->idFrom)});
    }
    DECLARE_MESSAGE_MAP()
};

} // namespace qrm::test
