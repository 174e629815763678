// The octet fields when a person pastes into them: a paste is input too, so a "." typed after it
// moves on, however the focus came to the field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "platform/base/textconv.h"
#include "serverprefs/loadbalancedlg.h"
#include "serverprefs/resource.h"
#include "tests/platform/ui/uitest.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

class OctetPaste : public UiTest {
protected:
    IsolatedEnv m_env;
};

TEST_F(OctetPaste, ADotAfterAPasteMovesOn) {
    const struct {
        const char* name;
        const char* before; // typed into the first field
        const char* pasted; // then pasted where the focus is
        const char* after;  // then typed
        std::u16string octets[4];
    } cases[] = {
        {"pasted into the field a full octet moved to",
         "192",
         "168",
         ".1.1",
         {u"192", u"168", u"1", u"1"}},
        {"pasted into the field a dot moved to", "10.", "0", ".0.1", {u"10", u"0", u"0", u"1"}},
        {"pasted over the first field's selection",
         "",
         "172",
         ".16.5.9",
         {u"172", u"16", u"5", u"9"}},
    };
    const int ids[4] = {IDC_OCTET1, IDC_OCTET2, IDC_OCTET3, IDC_OCTET4};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLoadBalanceServersDlg dlg;
        std::u16string got[4];
        DoModalWith(dlg, [&] {
            ClickControl(GetDlgItem(dlg.m_hWnd, IDC_SUBNET_BROADCAST));
            ClickControl(GetDlgItem(dlg.m_hWnd, IDC_USE_BROADCAST_ADDRESS));
            HWND first = GetDlgItem(dlg.m_hWnd, ids[0]);
            TypeText(first, QString::fromLatin1(c.before));
            QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
            HWND focus = ::GetFocus();
            PressKey(focus != nullptr ? focus : first, Qt::Key_V, {}, Qt::ControlModifier);
            // Key by key to wherever the focus is, as a person's keys go.
            for (char ch : std::string(c.after))
                TypeText(::GetFocus(), QString(QChar(ch)));
            for (int i = 0; i < 4; ++i)
                got[i] = WindowText(GetDlgItem(dlg.m_hWnd, ids[i]));
            dlg.EndDialog(IDCANCEL);
        });
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ToUtf8(got[i]), ToUtf8(c.octets[i])) << "octet " << i + 1;
    }
}

} // namespace
} // namespace qrm::test
