// The X bridge's table from the device X server's command line to the nested server's.
#include <gtest/gtest.h>

#include "clients/x/xoptions.h"

namespace qrm::xce {
namespace {

using Args = std::vector<std::string>;

struct ParseCase {
    Args args;
    bool ok;
    int depth;
    std::string fontPath;
    bool threeButton;
};

TEST(XceOptions, TheManagersCommandLineIsRead) {
    const ParseCase cases[] = {
        {{"-once", "-query", "10.1.2.3", "-depth", "8", "-3button"}, true, 8, "", true},
        {{"-once", "-query", "10.1.2.3", "-depth", "16"}, true, 16, "", false},
        // The font path text follows the depth directly.
        {{"-once", "-query", "h", "-depth", "32/usr/share/fonts/X11/misc,built-ins"},
         true,
         32,
         "/usr/share/fonts/X11/misc,built-ins",
         false},
        {{"-once", "-query", "h", "-depth", "8-fp/usr/fonts"}, true, 8, "/usr/fonts", false},
        {{"-query", "h", "-fp", "tcp/fonts:7100"}, true, 8, "tcp/fonts:7100", false},
        {{"-once", "-depth", "8"}, false, 0, "", false},
        {{"-once", "-query", "h", "-depth", "8/fonts", "-query", "127.9.9.9"}, false, 0, "", false},
        {{"-once", "-query", "h", "-depth", "deep"}, false, 0, "", false},
    };
    for (const ParseCase& c : cases) {
        XceRequest r;
        std::string error;
        ASSERT_EQ(ParseXceArguments(c.args, r, &error), c.ok) << c.args.size() << " " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(r.depth, c.depth);
        EXPECT_EQ(r.fontPath, c.fontPath);
        EXPECT_EQ(r.threeButton, c.threeButton);
    }
}

TEST(XceOptions, NestedServersGetWhatTheyUnderstand) {
    XceRequest r;
    ASSERT_TRUE(ParseXceArguments({"-once", "-query", "10.1.2.3", "-depth", "16/fonts", "-3button"},
                                  r, nullptr));
    NestedCommand xephyr =
        BuildNestedCommand(NestedServer::Xephyr, r, 4242, 800, 600, 3, {"-port", "1770"});
    EXPECT_EQ(xephyr.args,
              (Args{"-displayfd", "3", "-parent", "4242", "-screen", "800x600x16", "-3button",
                    "-fp", "/fonts", "-once", "-port", "1770", "-query", "10.1.2.3"}));
    EXPECT_TRUE(xephyr.dropped.empty());
    // Xnest too draws into the bridge's window; it has no three-button option and only the
    // host's depth.
    NestedCommand xnest = BuildNestedCommand(NestedServer::Xnest, r, 4242, 800, 600, 3, {});
    EXPECT_EQ(xnest.args, (Args{"-displayfd", "3", "-parent", "4242", "-geometry", "800x600+0+0",
                                "-fp", "/fonts", "-once", "-query", "10.1.2.3"}));
    EXPECT_EQ(xnest.dropped, (Args{"-depth 16", "-3button"}));
    r.depth = 32;
    EXPECT_EQ(BuildNestedCommand(NestedServer::Xephyr, r, 1, 10, 10, 3, {}).args[5], "10x10x24");
    // The host is always the last word: an option list cannot replace it.
    EXPECT_EQ(
        BuildNestedCommand(NestedServer::Xephyr, r, 1, 10, 10, 3, {"-query", "evil"}).args.back(),
        "10.1.2.3");
}

} // namespace
} // namespace qrm::xce
