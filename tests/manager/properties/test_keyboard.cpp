// The sheet's keyboard rules: Tab from the last button reaches the tabs, Tab from the tabs enters
// the current page, a click on a tab arms that Tab; the default button follows Tab and arrows.
#include "tests/manager/properties/editortest.h"

namespace qrm::test {
namespace {

using EditorKeyboard = EditorTest;

TEST_F(EditorKeyboard, TabGoesFromTheLastButtonToTheTabsAndFromThereIntoThePage) {
    AddRdp(u"Sales Desk");
    RunResult r = Edit("Sales Desk",
                       {std::string("wait ") + kRdpTitle,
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
    r = Edit("Sales Desk", {std::string("wait ") + kRdpTitle, "tab 2", "click 1036",
                            "key 1036 Enter"});
    EXPECT_TRUE(Boxes(r).empty()) << r.err;
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, RdpKey(u"Sales Desk"), u"Compress"), 1u);
}

} // namespace
} // namespace qrm::test
