// What the wizard's pages show of texts that carry names of groups, programs and connections:
// the names come from the servers and the user, so an "&" in them is part of the name, never a
// mnemonic.
#include <gtest/gtest.h>

#include <QLabel>

#include "tests/platform/ui/uitest.h"
#include "wizard/resource.h"

namespace qrm::test {
namespace {

class WizardTextsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        RECT rc{0, 0, 400, 400};
        ASSERT_TRUE(m_host.CreateEx(0, nullptr, u"page host", WS_POPUP, rc, nullptr, 0));
    }
    void TearDown() override {
        m_host.DestroyWindow();
        UiTest::TearDown();
    }
    CWnd m_host;
};

TEST_F(WizardTextsTest, NamesInNotesAndOnTheFinishPageKeepTheirAmpersands) {
    const struct {
        const char* what;
        UINT nTemplate;
        int nId;
    } cases[] = {
        {"protocol page note", IDD_WIZ_PROTOCOL, IDC_PROTOCOL_NOTE},
        {"application page note", IDD_WIZ_APPLICATION, IDC_APP_NOTE},
        {"finish page name", IDD_WIZ_FINISH, IDC_FINISH_NAME},
    };
    const char16_t kText[] = u"The group 'R&D' starts 'a&b.exe' && more";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDialog page(c.nTemplate);
        ASSERT_TRUE(page.Create(c.nTemplate, &m_host));
        page.SetDlgItemText(c.nId, kText);
        CWnd* pText = page.GetDlgItem(c.nId);
        ASSERT_NE(pText, nullptr);
        auto* label = qobject_cast<QLabel*>(WidgetOf(pText->m_hWnd));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), QString::fromUtf16(kText).toStdString());
        page.DestroyWindow();
    }
}

// The notes and the finish page's name show a long text without blanks whole: it wraps at any
// character and fits the control.
TEST_F(WizardTextsTest, LongNamesAndProgramPathsFitTheirTexts) {
    std::u16string path = u"\\";
    while (path.size() < 400)
        path += u"server_applications\\";
    const struct {
        const char* what;
        UINT nTemplate;
        int nId;
        std::u16string text;
    } cases[] = {
        {"application page note", IDD_WIZ_APPLICATION, IDC_APP_NOTE,
         u"Note:  The selected group 'Sales' is configured to start the application '" + path +
             u"' at connection time. Press the Next button to continue."},
        {"protocol page note", IDD_WIZ_PROTOCOL, IDC_PROTOCOL_NOTE,
         u"Please select one of the available protocols for the published application '" +
             std::u16string(200, u'W') + u"'."},
        {"finish page name", IDD_WIZ_FINISH, IDC_FINISH_NAME, std::u16string(32, u'W')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDialog page(c.nTemplate);
        ASSERT_TRUE(page.Create(c.nTemplate, &m_host));
        page.SetDlgItemText(c.nId, c.text.c_str());
        auto* label = qobject_cast<QLabel*>(WidgetOf(page.GetDlgItem(c.nId)->m_hWnd));
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "no line runs past";
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "no line is cut";
        page.DestroyWindow();
    }
}

} // namespace
} // namespace qrm::test
