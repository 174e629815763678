// The programs' own font configuration: only the dialogs' family, the environment left alone,
// and an administrator's configuration honoured.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/runtime.h"
#include "tests/support/testsupport.h"

namespace {

using qrm::test::ScopedEnv;

// The file fontconfig picks for a family and weight.
std::string MatchedFile(const char* family, int weight) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(p, FC_WEIGHT, weight);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcChar8* file = nullptr;
    std::string out;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        out = reinterpret_cast<const char*>(file);
    FcPatternDestroy(p);
    if (match)
        FcPatternDestroy(match);
    return out;
}

struct Unset {
    ScopedEnv file{"FONTCONFIG_FILE", std::nullopt}, path{"FONTCONFIG_PATH", std::nullopt},
        system{"QRM_SYSTEM_FONTS", std::nullopt};
};

TEST(DialogFonts, OnlyTheDialogFamilyAndTheEnvironmentUntouched) {
    Unset unset;
    ASSERT_TRUE(qrm::ui::UseDialogFonts()) << "fonts-dejavu-core is installed by setup.sh";
    EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr) << "the programs we start see the system's";
    FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetSystem);
    ASSERT_NE(fonts, nullptr);
    ASSERT_GT(fonts->nfont, 0);
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        ASSERT_EQ(FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family), FcResultMatch);
        EXPECT_STREQ(reinterpret_cast<const char*>(family), "DejaVu Sans");
    }
    struct {
        const char* family;
        int weight;
        const char* file;
    } cases[] = {
        {"MS Sans Serif", FC_WEIGHT_REGULAR, "/DejaVuSans.ttf"},
        {"Sans Serif", FC_WEIGHT_REGULAR, "/DejaVuSans.ttf"},
        {"sans-serif", FC_WEIGHT_BOLD, "/DejaVuSans-Bold.ttf"},
        {"Courier New", FC_WEIGHT_REGULAR, "/DejaVuSans.ttf"},
    };
    for (const auto& c : cases) {
        std::string file = MatchedFile(c.family, c.weight);
        EXPECT_TRUE(file.ends_with(c.file)) << c.family << " " << c.weight << ": " << file;
    }
}

TEST(DialogFonts, AnAdministratorsConfigurationWins) {
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "QRM_SYSTEM_FONTS"}) {
        Unset unset;
        ScopedEnv set(name, "/etc/fonts/fonts.conf");
        FcConfig* before = FcConfigGetCurrent();
        EXPECT_FALSE(qrm::ui::UseDialogFonts()) << name;
        EXPECT_EQ(FcConfigGetCurrent(), before) << name;
    }
}

} // namespace
