// The layout of a connection record and of the settings beside it: every key path, value name and
// fixed text that the manager, the wizard and the platform's connection manager agree on.
// All keys are below HKEY_LOCAL_MACHINE except the RDP client keys (HKEY_CURRENT_USER).
#pragma once

#include "platform/base/cstring.h"

// Protocol codes: a connection's Protocol value and the bits of a protocol set.
inline constexpr DWORD PROTOCOL_RDP = 1;
inline constexpr DWORD PROTOCOL_ICA = 2;
inline constexpr DWORD PROTOCOL_X = 4;

// Keys.
inline constexpr WCHAR REGKEY_REGISTRATION[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB";
inline constexpr WCHAR REGKEY_CONNECTIONS[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\QRMLB\\Connections";
inline constexpr WCHAR REGKEY_RDP_CLIENTS[] = u"Software\\Microsoft\\Terminal Server Client";
inline constexpr WCHAR REGKEY_ICA_CONNECTIONS[] =
    u"Software\\Microsoft\\WBT\\Clients\\Registration\\ICA\\Connections";

// Registration key values.
inline constexpr WCHAR REGVAL_RDPFILE[] = u"RDPFILE";
inline constexpr WCHAR REGVAL_ICAFILE[] = u"ICAFILE";
inline constexpr WCHAR REGVAL_REFERENCE_COUNT[] = u"ReferenceCount";
inline constexpr WCHAR REGVAL_MAX_REFERENCE_COUNT[] = u"MaxReferenceCount";

// Client programs assumed when RDPFILE / ICAFILE cannot be read: the wizard tests a device path,
// the manager starts a bare program name.
inline constexpr WCHAR WIZARD_DEFAULT_RDPFILE[] = u"\\windows\\mstsc.exe";
inline constexpr WCHAR WIZARD_DEFAULT_ICAFILE[] = u"\\windows\\wficace.exe";
inline constexpr WCHAR MANAGER_DEFAULT_RDPFILE[] = u"mstsc.exe";
inline constexpr WCHAR MANAGER_DEFAULT_ICAFILE[] = u"wficace";

// Global values of the connections key itself.
inline constexpr WCHAR REGVAL_LOCAL_SUBNET_BROADCAST[] = u"LocalSubnetBroadcast";
inline constexpr WCHAR REGVAL_USE_PREFERRED_SERVER_LIST[] = u"UsePreferredServerList";
inline constexpr WCHAR REGVAL_BROADCAST_ADDRESS[] = u"BroadcastAddress";
inline constexpr WCHAR REGVAL_PREFERRED_SERVERS[] = u"PreferredServers";
inline constexpr WCHAR REGVAL_AUTO_REORDER[] = u"AutoReorder";
inline constexpr WCHAR REGVAL_MAXIMUM_LB_TIMEOUT[] = u"MaximumLBTimeout";
inline constexpr WCHAR REGVAL_MAXIMUM_GATHER_TIME[] = u"MaximumGatherTime"; // seconds
inline constexpr WCHAR REGVAL_KIOSK[] = u"Kiosk";
inline constexpr WCHAR REGVAL_CUSTOM_WAIT_TITLE[] = u"CustomWaitTitle";
inline constexpr WCHAR REGVAL_CUSTOM_WAIT_MESSAGE[] = u"CustomWaitMessage";
inline constexpr WCHAR REGVAL_PING_FREQUENCY[] = u"PingFrequency";

// Connection key values common to every protocol, in the order a new record is written.
inline constexpr WCHAR REGVAL_DESCRIPTION[] = u"Description";
inline constexpr WCHAR REGVAL_START_EXE[] = u"StartExe";
inline constexpr WCHAR REGVAL_START_CMD_LINE_ARGS[] = u"StartCmdLineArgs";
inline constexpr WCHAR REGVAL_PROPERTIES_EXE[] = u"PropertiesExe";
inline constexpr WCHAR REGVAL_PROPERTIES_CMD_LINE_ARGS[] = u"PropertiesCmdLineArgs";
inline constexpr WCHAR REGVAL_DELETE_EXE[] = u"DeleteExe";
inline constexpr WCHAR REGVAL_DELETE_CMD_LINE_ARGS[] = u"DeleteCmdLineArgs";
inline constexpr WCHAR REGVAL_LOAD_BALANCE_GROUP[] = u"Load Balance Group";
inline constexpr WCHAR REGVAL_PROTOCOL[] = u"Protocol";
inline constexpr WCHAR REGVAL_PUBLISHED_APPLICATION[] = u"Published Application";
inline constexpr WCHAR REGVAL_PARENT_GROUP[] = u"Parent Group";
inline constexpr WCHAR REGVAL_SECOND_PID[] = u"SecondPID";

// ICA values of the connection key.
inline constexpr WCHAR REGVAL_ADDRESS[] = u"Address";
inline constexpr WCHAR REGVAL_TAPI_DEVICE[] = u"TAPIDevice";
inline constexpr WCHAR REGVAL_DESIRED_COLOR[] = u"DesiredColor";
inline constexpr WCHAR REGVAL_ICA_COMPRESS[] = u"Compress";
inline constexpr WCHAR REGVAL_PERSISTENT_CACHE_ENABLED[] = u"PersistentCacheEnabled";
inline constexpr WCHAR REGVAL_CLIENT_AUDIO[] = u"ClientAudio";
inline constexpr WCHAR REGVAL_AUDIO_BANDWIDTH_LIMIT[] = u"AudioBandwidthLimit";
inline constexpr WCHAR REGVAL_SCREEN_PERCENT[] = u"ScreenPercent";
inline constexpr WCHAR REGVAL_TRANSPORT_DRIVER[] = u"TransportDriver";
inline constexpr WCHAR REGVAL_WIN_STATION_DRIVER[] = u"WinStationDriver";
inline constexpr WCHAR REGVAL_WORK_DIRECTORY[] = u"WorkDirectory";
inline constexpr WCHAR REGVAL_INITIAL_PROGRAM[] = u"InitialProgram";

// X value of the connection key.
inline constexpr WCHAR REGVAL_X_COLOR_DEPTH[] = u"X Color Depth";

// RDP client key values.
inline constexpr WCHAR REGVAL_SERVER_NAME[] = u"ServerName";
inline constexpr WCHAR REGVAL_AUTO_CONNECT[] = u"Auto Connect";
inline constexpr WCHAR REGVAL_START_FULL_SCREEN[] = u"StartFullScreen";
inline constexpr WCHAR REGVAL_KEYBOARD_HOOK_MODE[] = u"KeyboardHookMode";
inline constexpr WCHAR REGVAL_RDP_COMPRESS[] = u"Compress";
inline constexpr WCHAR REGVAL_AUTO_LOGON[] = u"AutoLogon";
inline constexpr WCHAR REGVAL_USER_NAME[] = u"UserName";
inline constexpr WCHAR REGVAL_PASSWORD[] = u"Password"; // only ever deleted, never written
inline constexpr WCHAR REGVAL_DOMAIN[] = u"Domain";
inline constexpr WCHAR REGVAL_ALTERNATE_SHELL[] = u"AlternateShell";
inline constexpr WCHAR REGVAL_DESKTOP[] = u"Desktop";
inline constexpr WCHAR REGVAL_WORKING_DIR[] = u"WorkingDir";
inline constexpr WCHAR REGVAL_DESKTOP_SIZE_ID[] = u"Desktop Size ID";

// Fixed contents.
inline constexpr WCHAR MANAGER_EXE[] = u"Quorvane.exe";
inline constexpr WCHAR CMDLINE_START[] = u"/s ";
inline constexpr WCHAR CMDLINE_PROPERTIES[] = u"/e ";
inline constexpr WCHAR CMDLINE_DELETE[] = u"/d ";
inline constexpr WCHAR ICA_ON[] = u"On";
inline constexpr WCHAR ICA_OFF[] = u"Off";
inline constexpr WCHAR ICA_COLOR_16[] = u"1";
inline constexpr WCHAR ICA_COLOR_256[] = u"2";
inline constexpr WCHAR ICA_SCREEN_PERCENT[] = u"100";
inline constexpr WCHAR ICA_TRANSPORT_DRIVER[] = u"TCP/IP";
inline constexpr WCHAR ICA_WIN_STATION_DRIVER[] = u"ICA 3.0";
inline constexpr WCHAR SOUND_QUALITY_HIGH[] = u"High";
inline constexpr WCHAR SOUND_QUALITY_MEDIUM[] = u"Medium";
inline constexpr WCHAR SOUND_QUALITY_LOW[] = u"Low";
inline constexpr WCHAR AUDIO_BANDWIDTH_NONE[] = u"-1";
inline constexpr DWORD RDP_DESKTOP_PROGRAM = 2; // Desktop value when AlternateShell names a program

// Values a manager assumes when a record lacks them (loading for editing).
inline constexpr WCHAR DEFAULT_DESIRED_COLOR[] = u"1";
inline constexpr WCHAR DEFAULT_ICA_COMPRESS[] = u"On";
inline constexpr WCHAR DEFAULT_CLIENT_AUDIO[] = u"Off";
inline constexpr WCHAR DEFAULT_AUDIO_BANDWIDTH_LIMIT[] = u"2";
inline constexpr DWORD DEFAULT_X_COLOR_DEPTH = 8;

// The ICA client's per-connection file: ICA_FILE_FOLDER + description + ICA_FILE_EXTENSION.
inline constexpr WCHAR ICA_FILE_FOLDER[] = u"\\storage card\\";
inline constexpr WCHAR ICA_FILE_EXTENSION[] = u".ica";

// Paths and texts built from a description (the subkey name; never quoted).
CString ConnectionKeyPath(const CString& strDescription);    // HKEY_LOCAL_MACHINE
CString RdpClientKeyPath(const CString& strDescription);     // HKEY_CURRENT_USER
CString IcaConnectionKeyPath(const CString& strDescription); // HKEY_LOCAL_MACHINE, platform's own
CString IcaFilePath(const CString& strDescription);
CString StartCmdLineArgs(const CString& strDescription);
CString PropertiesCmdLineArgs(const CString& strDescription);
CString DeleteCmdLineArgs(const CString& strDescription);

// "0" for "High", "1" for "Medium", "2" for "Low" (exact, case counts), else "-1".
CString AudioBandwidthLimitOf(const CString& strQuality);
