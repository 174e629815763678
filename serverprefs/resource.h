// Resource ids of the server search dialogs (Load Balance Servers, Preferred Load Balanced
// Servers): their templates, controls and strings in res/serverprefs.json.
#pragma once

#define IDD_PREFERRED_SERVERS 155
#define IDD_LOAD_BALANCE_SERVERS 157
#define IDS_INVALID_IP_TEXT 32775
#define IDS_INVALID_IP_CAPTION 32776
#define IDS_SERVER_IN_LIST_TEXT 32777
#define IDS_SERVER_IN_LIST_CAPTION 32778
#define IDS_INVALID_NAME_TEXT 32779
#define IDS_INVALID_NAME_CAPTION 32780
#define IDS_NO_SERVERS_TEXT 32781
#define IDS_NO_SERVERS_CAPTION 32782
#define IDC_ADD_SERVER 1000
#define IDC_OCTET1 1015
#define IDC_OCTET2 1016
#define IDC_SERVER_LIST 1017
#define IDC_OCTET3 1018
#define IDC_OCTET4 1019
#define IDC_REMOVE_SERVER 1022
#define IDC_MOVE_UP 1029
#define IDC_USE_IP_ADDRESS 1030
#define IDC_REMOVE_ALL 1031
#define IDC_MOVE_DOWN 1032
#define IDC_SERVER_LABEL 1036
#define IDC_SERVER_NAME 1037
#define IDC_AUTO_REORDER 1038
#define IDC_SUBNET_BROADCAST 1039
#define IDC_EDIT_PREFERRED 1041
#define IDC_USE_PREFERRED 1043
#define IDC_USE_BROADCAST_ADDRESS 1044
#define IDC_SERVER_PREFERENCES 1046

// The program's registry failure message, which its own string table carries (the manager's
// res/strings.json): the same numbers as there.
#define IDS_REGISTRY_FAILURE_CAPTION 35
#define IDS_REGISTRY_FAILURE_TEXT 36
