// Where the platform's own programs are: the one place that knows how the package lays them out.
//
// Installed, the programs are in one folder (/usr/bin) and the client bridges in another
// (/usr/lib/qrm); the relation between the two is fixed when the system is built and taken
// relative to the running program, so a package unpacked below any root works as well as one
// installed in /usr. In the build tree every program and bridge is in one folder.
#pragma once

#include <string>

namespace qrm {

// The folder of the running program.
std::string ProgramDir();

// The folder that holds the client bridges (mstsc, wficace, xce): the installed bridge folder
// beside the program's folder when there is one, else the program's own folder (the build tree).
std::string BridgeDir();

} // namespace qrm
