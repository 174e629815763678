// One selectable item of the gathered list: a load-balance group or a published application.
#pragma once

#include "platform/base/types.h"

#define LB_ENTRY_GROUP 0
#define LB_ENTRY_APPLICATION 1

struct LB_ENTRY {
    WCHAR szName[256];        // group or application name
    WCHAR szProgram[512];     // program a session starts; empty: the desktop
    DWORD dwEnabled;          // the group's enabled word; 0: not offered for selection
    DWORD dwProtocols;        // the group's protocol set: 1 RDP, 2 ICA, 4 X
    LONG nKind;               // LB_ENTRY_GROUP or LB_ENTRY_APPLICATION
    WCHAR szParentGroup[256]; // an application's group; empty for a group
    WCHAR szWorkDir[260];     // the program's working directory; empty when none is reported
};
