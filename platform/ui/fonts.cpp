// The fonts the windows draw with. The system's font configuration is dozens of files of rules
// (and fontconfig parses its whole folder of optional rules too) for every program start, while
// the dialogs draw in one sans-serif family; a configuration of our own in memory names just
// that family and leaves the environment of the programs we start as it was.
#include <fontconfig/fontconfig.h>

#include <cstdlib>

#include "platform/ui/runtime.h"

namespace qrm::ui {
namespace {

// The system's caches are used and, where a folder has none, the user's. The rendering settings
// are Debian's defaults, so text looks and measures as with the system's configuration.
constexpr char kDialogFonts[] = R"(<?xml version="1.0"?>
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <selectfont>
    <rejectfont><glob>*</glob></rejectfont>
    <acceptfont><glob>*/DejaVuSans.ttf</glob><glob>*/DejaVuSans-Bold.ttf</glob></acceptfont>
  </selectfont>
  <match target="pattern">
    <edit name="antialias" mode="append"><bool>true</bool></edit>
    <edit name="hintstyle" mode="append"><const>hintslight</const></edit>
    <edit name="lcdfilter" mode="append"><const>lcddefault</const></edit>
  </match>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

} // namespace

bool UseDialogFonts() {
    // An administrator's own configuration wins.
    if (std::getenv("FONTCONFIG_FILE") || std::getenv("FONTCONFIG_PATH") ||
        std::getenv("QRM_SYSTEM_FONTS"))
        return false;
    FcConfig* config = FcConfigCreate();
    if (!config)
        return false;
    bool ok = FcConfigParseAndLoadFromMemory(
                  config, reinterpret_cast<const FcChar8*>(kDialogFonts), FcTrue) &&
              FcConfigBuildFonts(config);
    FcFontSet* fonts = ok ? FcConfigGetFonts(config, FcSetSystem) : nullptr;
    // Without the family (another distribution, a stripped system) the system's rules decide.
    if (!fonts || fonts->nfont == 0 || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return false;
    }
    FcConfigDestroy(config); // the current configuration holds its own reference
    return true;
}

} // namespace qrm::ui
