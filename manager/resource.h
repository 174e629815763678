// Resource ids of the manager: string table entries and dialog templates.
#pragma once

#define IDS_NO_SERVER_IN_GROUP 33
#define IDS_NO_SERVER_FOUND_CAPTION 34
#define IDS_REGISTRY_FAILURE_CAPTION 35
#define IDS_REGISTRY_FAILURE_TEXT 36
#define IDS_NO_SERVER_FOR_APP 39
#define IDS_NO_GROUP_CAPTION 44
#define IDS_NO_GROUP_TEXT 45
#define IDS_BEST_HOST_IN_GROUP 53
#define IDS_X_SERVER_ACTIVE_CAPTION 55
#define IDS_X_SERVER_ACTIVE_TEXT 56
#define IDS_BEST_HOST_FOR_APP 57
