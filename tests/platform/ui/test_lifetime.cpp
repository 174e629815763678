// Windows destroyed while they are in use: a modal dialog's loop ends with the dialog (destroyed
// itself or with its owner), and a handler may destroy the dialog whose message it is handling.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "tests/platform/ui/recorder.h"
#include "tests/platform/ui/uitest.h"
#include "tests/support/testsupport.h"

namespace qrm::test {
namespace {

// Ends every modal loop if the one under test has not ended by itself within the bound, so a
// loop that would never return fails the test instead of hanging it.
class Watchdog {
public:
    Watchdog() {
        QTimer::singleShot(std::chrono::seconds(5), &m_scope, [this] {
            m_fired = true;
            ui::ExitLoops(-1);
        });
    }
    bool Fired() const { return m_fired; }

private:
    QObject m_scope;
    bool m_fired = false;
};

struct DestroyCase {
    const char* name;
    bool endFirst;     // EndDialog(IDOK) runs before the window is destroyed
    bool destroyOwner; // the dialog's owner is destroyed, not the dialog
    INT_PTR expected;
};
void PrintTo(const DestroyCase& c, std::ostream* os) {
    *os << c.name;
}

class ModalDestroyTest : public UiTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(ModalDestroyTest, DoModalReturnsWhenItsDialogIsDestroyed) {
    const DestroyCase& c = GetParam();
    CRecorderDlg owner(101);
    ASSERT_TRUE(owner.Open());
    CRecorderDlg dlg(100);
    dlg.m_pParentWnd = &owner;
    Watchdog watchdog;
    INT_PTR r = DoModalWith(dlg, [&] {
        if (c.endFirst)
            dlg.EndDialog(IDOK);
        ::DestroyWindow(c.destroyOwner ? owner.m_hWnd : dlg.m_hWnd);
        Pump(); // the widgets go
        // What a person or a script looks at next must not reach the dead window.
        EXPECT_EQ(ui::ForemostWindow(), c.destroyOwner ? nullptr : WidgetOf(owner));
        GetFocus();
    });
    EXPECT_FALSE(watchdog.Fired()) << "DoModal did not return by itself";
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(owner.m_hWnd == nullptr, c.destroyOwner);
}

INSTANTIATE_TEST_SUITE_P(
    Destroyed, ModalDestroyTest,
    ::testing::Values(DestroyCase{"dialog_destroyed", false, false, -1},
                      DestroyCase{"ended_then_destroyed_keeps_its_code", true, false, IDOK},
                      DestroyCase{"owner_destroyed", false, true, -1},
                      DestroyCase{"ended_then_owner_destroyed", true, true, IDOK}),
    [](const auto& info) { return info.param.name; });

TEST_F(UiTest, MessageBoxReturnsWhenItsOwnerIsDestroyed) {
    ScopedEnv mode("QRM_MESSAGEBOX", std::nullopt);
    CRecorderDlg owner(101);
    ASSERT_TRUE(owner.Open());
    ActWhen(
        [] {
            auto* box = qobject_cast<QMessageBox*>(ui::ForemostWindow());
            return box && box->isVisible();
        },
        [&] { ::DestroyWindow(owner.m_hWnd); });
    Watchdog watchdog;
    int r = MessageBoxW(owner.m_hWnd, u"Text", u"Caption", MB_OKCANCEL);
    EXPECT_FALSE(watchdog.Fired()) << "the box outlived its owner";
    EXPECT_EQ(r, IDCANCEL) << "answered as by its close box";
    EXPECT_EQ(owner.m_hWnd, nullptr);
}

// A dialog whose "Info..." button destroys it, as a handler that closes its window does.
class CSelfClosingDlg : public CDialog {
public:
    explicit CSelfClosingDlg(bool* ncDestroyed = nullptr)
        : CDialog(100), m_ncDestroyed(ncDestroyed) {}
    int m_nClicks = 0;

protected:
    void OnInfo() {
        ++m_nClicks;
        DestroyWindow();
    }
    // Heap objects delete themselves here, once their window is gone.
    void PostNcDestroy() override {
        if (!m_ncDestroyed)
            return;
        *m_ncDestroyed = true;
        delete this;
    }
    DECLARE_MESSAGE_MAP()

private:
    bool* m_ncDestroyed;
};

BEGIN_MESSAGE_MAP(CSelfClosingDlg, CDialog)
ON_COMMAND(1010, &CSelfClosingDlg::OnInfo)
END_MESSAGE_MAP()

using HandlerDestroyTest = UiTest;

// The button's default object and the dialog's object are still running their WindowProc when
// the handler returns (the sanitizer build reports any use of a freed one).
TEST_F(HandlerDestroyTest, ClickOnAButtonWhoseHandlerDestroysTheDialog) {
    CSelfClosingDlg dlg;
    ASSERT_TRUE(dlg.Create(100, nullptr));
    dlg.ShowWindow(SW_SHOW);
    HWND info = ::GetDlgItem(dlg.m_hWnd, 1010);
    ClickControl(info);
    EXPECT_EQ(dlg.m_nClicks, 1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(info));
    Pump();
}

TEST_F(HandlerDestroyTest, KeyOnAButtonWhoseHandlerDestroysTheDialog) {
    CSelfClosingDlg dlg;
    ASSERT_TRUE(dlg.Create(100, nullptr));
    dlg.ShowWindow(SW_SHOW);
    PressKey(::GetDlgItem(dlg.m_hWnd, 1010), Qt::Key_Space, " ");
    EXPECT_EQ(dlg.m_nClicks, 1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    Pump();
}

TEST_F(HandlerDestroyTest, SelfDeletingDialogGoesOnceItsMessageIsHandled) {
    bool ncDestroyed = false;
    auto* dlg = new CSelfClosingDlg(&ncDestroyed);
    ASSERT_TRUE(dlg->Create(100, nullptr));
    dlg->ShowWindow(SW_SHOW);
    SendMessageW(::GetDlgItem(dlg->m_hWnd, 1010), BM_CLICK, 0, 0);
    EXPECT_TRUE(ncDestroyed);
    Pump();
}

TEST_F(HandlerDestroyTest, ModalDialogDestroyedByItsHandlerReturns) {
    CSelfClosingDlg dlg;
    Watchdog watchdog;
    INT_PTR r = DoModalWith(dlg, [&] { ClickControl(::GetDlgItem(dlg.m_hWnd, 1010)); });
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(r, -1);
    EXPECT_EQ(dlg.m_nClicks, 1);
}

} // namespace
} // namespace qrm::test
