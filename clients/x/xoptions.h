// What the X bridge makes of the command line the manager gives the device's X server
// ("-once -query HOST -depth N[FONTPATH] [-3button]") and of the nested X server it runs
// instead (Xephyr, or Xnest where Xephyr is missing). Kept apart from the program so that the
// table of options is tested on its own.
#pragma once

#include <string>
#include <vector>

namespace qrm::xce {

struct XceRequest {
    bool once = false;
    std::string query;    // the XDMCP host
    int depth = 8;        // bits per pixel
    std::string fontPath; // empty: the server's own
    bool threeButton = false;
    std::vector<std::string> ignored; // arguments the bridge does not know
};

// The manager glues the font path text to the depth ("-depth 8/usr/share/fonts/X11/misc"), so
// the depth's word is its leading digits and whatever follows is the font path (a leading
// "-fp" of it is dropped). "-fp PATH" on its own is taken too. False with a reason when there is
// no host to query or the depth is not a number.
bool ParseXceArguments(const std::vector<std::string>& args, XceRequest& request,
                       std::string* error);

enum class NestedServer { Xephyr, Xnest };

struct NestedCommand {
    std::vector<std::string> args;    // without the program
    std::vector<std::string> dropped; // what the nested server lacks, for the debug output
};

// The nested server's arguments: it reports its display number on displayFd (so no number is
// guessed), is embedded in the window parentWindow of the given size, and asks HOST for a
// session. Depth 32 runs as 24 (an X visual's depth).
NestedCommand BuildNestedCommand(NestedServer server, const XceRequest& request,
                                 unsigned long parentWindow, int width, int height, int displayFd,
                                 const std::vector<std::string>& extraOptions);

} // namespace qrm::xce
