// The fonts the windows draw with. The system's font configuration is dozens of files of rules
// (and fontconfig parses its whole folder of optional rules too) for every program start, while
// the dialogs draw in one sans-serif family; a configuration of our own in memory puts that
// family first and leaves the environment of the programs we start as it was.
#include <fontconfig/fontconfig.h>

#include <cstdlib>

#include "platform/ui/runtime.h"

namespace qrm::ui {
namespace {

// The dialogs' family comes first for every request; the system's other fonts (but for bitmap
// ones, known by their files' formats) stay behind it, so that text in a script the family lacks
// (a description in Chinese, a symbol) still finds a font with its glyphs rather than boxes. Their
// folders and the system's caches are the system's own; only its rule files are left out. The
// rendering settings are Debian's defaults, so text looks and measures as with the system's
// configuration.
constexpr char kDialogFonts[] = R"(<?xml version="1.0"?>
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <dir prefix="xdg">fonts</dir>
  <dir>~/.fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <selectfont>
    <rejectfont><glob>*.pcf</glob><glob>*.pcf.gz</glob><glob>*.pcf.Z</glob><glob>*.bdf</glob><glob>*.bdf.gz</glob></rejectfont>
  </selectfont>
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

// Whether the configuration has the dialogs' family.
bool HasDialogFamily(FcConfig* config) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    bool found = false;
    if (pattern && objects &&
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"))) {
        FcFontSet* fonts = FcFontList(config, pattern, objects);
        found = fonts && fonts->nfont > 0;
        if (fonts)
            FcFontSetDestroy(fonts);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return found;
}

} // namespace

bool UseDialogFonts() {
    // An administrator's own configuration wins.
    if (std::getenv("FONTCONFIG_FILE") || std::getenv("FONTCONFIG_PATH") ||
        std::getenv("QRM_SYSTEM_FONTS"))
        return false;
    FcConfig* config = FcConfigCreate();
    if (!config)
        return false;
    bool ok = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kDialogFonts),
                                             FcTrue) &&
              FcConfigBuildFonts(config);
    // Without the family (another distribution, a stripped system) the system's rules decide.
    if (!ok || !HasDialogFamily(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return false;
    }
    FcConfigDestroy(config); // the current configuration holds its own reference
    return true;
}

} // namespace qrm::ui
