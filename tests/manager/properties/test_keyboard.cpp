// The sheet's keyboard rules: Tab from the last button reaches the tabs, Tab from the tabs enters
// the current page, a click on a tab arms that Tab; the default button follows Tab and arrows.
#include "tests/manager/properties/editortest.h"

namespace qrm::test {
namespace {

using EditorKeyboard = EditorTest;

TEST_F(EditorKeyboard, TabGoesFromTheLastButtonToTheTabsAndFromThereIntoThePage) {
    AddRdp(u"Sales Desk");
    RunResult r =
        Edit("Sales Desk", {std::string("wait ") + kRdpTitle,
                            // Apply is enabled, so it is the last button.
                            "type 1011 Front Desk", "key 1008 Tab", "expect 1011 focused 0",
                            "expect 1008 focused 0", "key 1009 Tab", "expect 1011 focused 1",
                            // A click on a tab: the page's first control has the focus, and Tab
                            // from the tabs goes there at once.
                            "tab 2", "expect 1036 focused 1", "key 1009 Tab",
                            "expect 1036 focused 1", "click 2"});
    EXPECT_TRUE(Boxes(r).empty()) << r.err;
}

TEST_F(EditorKeyboard, EnterPressesTheButtonThatTabOrAnArrowLastReached) {
    AddRdp(u"Sales Desk");
    // An arrow that reaches Cancel makes it the default button; Enter in a page then cancels.
    RunResult r = Edit("Sales Desk", {std::string("wait ") + kRdpTitle, "tab 2", "click 1036",
                                      "key 1 Right", "key 1036 Enter"});
    EXPECT_TRUE(Boxes(r).empty()) << r.err;
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, RdpKey(u"Sales Desk"), u"Compress"), std::nullopt);
    // OK is the default at first: Enter in a page saves and closes.
    r = Edit("Sales Desk",
             {std::string("wait ") + kRdpTitle, "tab 2", "click 1036", "key 1036 Enter"});
    EXPECT_TRUE(Boxes(r).empty()) << r.err;
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, RdpKey(u"Sales Desk"), u"Compress"), 1u);
}

// Tab and Shift+Tab cycle buttons, tabs and page in both directions from inside a page; Ctrl+Tab,
// Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp change pages (wrapping) and focus the new page's first
// control. The Groups page's stops are its first radio button and, last, the list.
TEST_F(EditorKeyboard, TabCyclesButtonsTabsAndPageBothWaysAndCtrlKeysChangePages) {
    AddRdp(u"Sales Desk");
    const struct {
        const char* what;
        std::vector<std::string> keys; // after "tab N"
        int tab;                       // the page shown first
        int focused;
        int selected; // the page shown at the end
    } cases[] = {
        {"Tab from the page's last control: the first button", {"key 1001 Tab"}, 1, 1, 1},
        {"on through the buttons to the tabs and into the page",
         {"key 1001 Tab", "key 1 Tab", "key 2 Tab", "key 1009 Tab"},
         1,
         1001,
         1},
        {"Tab inside the page stays inside", {"key 1048 Tab"}, 1, 1001, 1},
        {"Shift+Tab inside the page stays inside", {"key 1001 Shift+Tab"}, 1, 1048, 1},
        {"Shift+Tab from the page's first control: the tabs", {"key 1048 Shift+Tab"}, 1, 1009, 1},
        {"and Tab from there enters the page again",
         {"key 1048 Shift+Tab", "key 1009 Tab"},
         1,
         1001,
         1},
        {"Shift+Tab from the tabs: the last button", {"key 1009 Shift+Tab"}, 1, 2, 1},
        {"Shift+Tab from the first button: the page's last control",
         {"key 1 Shift+Tab"},
         1,
         1001,
         1},
        {"Shift+Tab among the buttons", {"key 2 Shift+Tab"}, 1, 1, 1},
        {"Ctrl+Tab: the next page", {"key 1011 Ctrl+Tab"}, 0, 1001, 1},
        {"Ctrl+Shift+Tab: the previous page, wrapping", {"key 1011 Ctrl+Shift+Tab"}, 0, 1029, 4},
        {"Ctrl+PgDn: the next page, wrapping", {"key 1029 Ctrl+PgDn"}, 4, 1011, 0},
        {"Ctrl+PgUp: the previous page", {"key 1001 Ctrl+PgUp"}, 1, 1011, 0},
        {"Ctrl+Tab from a button", {"key 2 Ctrl+Tab"}, 2, 1042, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> script = {std::string("wait ") + kRdpTitle,
                                           "tab " + std::to_string(c.tab)};
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        script.insert(script.end(),
                      {"expect " + std::to_string(c.focused) + " focused 1",
                       "expect 1009 selected " + std::to_string(c.selected), "click 2"});
        RunResult r = Edit("Sales Desk", script);
        EXPECT_TRUE(Boxes(r).empty()) << r.err;
    }
}

} // namespace
} // namespace qrm::test
