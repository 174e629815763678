// The programs' own font configuration: only the dialogs' family, the environment left alone,
// and an administrator's configuration honoured.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdio>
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

// fontconfig keeps its current configuration until FcFini; without it the leak checker counts
// the default configuration a test made as lost.
class FontconfigEnd : public ::testing::Environment {
    void TearDown() override { FcFini(); }
};
const auto* const kFontconfigEnd = ::testing::AddGlobalTestEnvironment(new FontconfigEnd);

struct Unset {
    ScopedEnv file{"FONTCONFIG_FILE", std::nullopt}, path{"FONTCONFIG_PATH", std::nullopt},
        system{"QRM_SYSTEM_FONTS", std::nullopt};
};

// Whether a request for the dialogs' family, with the fallbacks fontconfig sorts behind it (as
// the windows use them for a character the family lacks), has a font that draws c.
bool Draws(FcConfig* config, FcChar32 c) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("MS Sans Serif"));
    FcConfigSubstitute(config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcFontSet* sorted = FcFontSort(config, p, FcFalse, nullptr, &result);
    bool draws = false;
    for (int i = 0; sorted && i < sorted->nfont && !draws; ++i) {
        FcCharSet* charset = nullptr;
        draws = FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch &&
                FcCharSetHasChar(charset, c);
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(p);
    return draws;
}

// Whether the system's configuration, as any other program sees it, has a font that draws c.
bool SystemDraws(FcChar32 c) {
    char charset[16];
    std::snprintf(charset, sizeof charset, ":charset=%x", static_cast<unsigned>(c));
    qrm::test::RunResult r = qrm::test::Run({"fc-list", charset, "file"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return !r.out.empty();
}

TEST(DialogFonts, TheDialogFamilyFirstAndTheEnvironmentUntouched) {
    Unset unset;
    ASSERT_TRUE(qrm::ui::UseDialogFonts()) << "fonts-dejavu-core is installed by setup.sh";
    EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), nullptr) << "the programs we start see the system's";
    // A description may be in any script: what the system's fonts draw, the windows draw too
    // (the mathematical letter is in DejaVu Serif only, the others where fonts for them are).
    const struct {
        const char* what;
        FcChar32 c;
    } chars[] = {
        {"Latin", U'\u00e9'},    {"Cyrillic", U'\u0416'},   {"Arabic", U'\u0639'},
        {"Hebrew", U'\u05d0'},   {"Devanagari", U'\u0905'}, {"Chinese", U'\u4e2d'},
        {"Japanese", U'\u3042'}, {"emoji", U'\U0001f600'},  {"bold A", U'\U0001d400'},
    };
    // The system's bitmap fonts stay out: they would draw a fallback at one size, coarsely.
    FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetSystem);
    ASSERT_NE(fonts, nullptr);
    for (int i = 0; i < fonts->nfont; ++i) {
        FcBool scalable = FcFalse;
        FcChar8* file = nullptr;
        FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file);
        EXPECT_TRUE(FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch &&
                    scalable)
            << file;
    }
    ASSERT_TRUE(SystemDraws(U'\U0001d400')) << "DejaVu Serif Bold of fonts-dejavu-core has it";
    for (const auto& ch : chars)
        if (SystemDraws(ch.c))
            EXPECT_TRUE(Draws(nullptr, ch.c)) << ch.what << " U+" << std::hex << ch.c;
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
