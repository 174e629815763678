// Process start and control of the device: programs run from a descriptor, never through a shell.
#pragma once

#include "platform/base/types.h"
#include "platform/system/handles.h"

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// Creation flags. Accepted and without effect here: DETACHED_PROCESS, CREATE_NEW_CONSOLE, the
// priority classes, CREATE_NEW_PROCESS_GROUP, CREATE_UNICODE_ENVIRONMENT, INHERIT_CALLER_PRIORITY,
// CREATE_NO_WINDOW. Refused with ERROR_INVALID_PARAMETER because ignoring them would change what
// the caller gets: DEBUG_PROCESS, DEBUG_ONLY_THIS_PROCESS, CREATE_SUSPENDED, any other bit.
#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define INHERIT_CALLER_PRIORITY 0x00020000u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

// Starts a program.
// - lpApplicationName given: it names the program (device path, host path or bare name, see
//   device.h) and lpCommandLine holds the arguments only, as on the device; argv[0] is the
//   program's host path. lpApplicationName null: the program is the first token of lpCommandLine
//   (see cmdline.h) and the rest are the arguments.
// - The arguments are split by the device's rules (cmdline.h) into argv.
// - The child gets this process's environment and standard input, output and error; no other
//   descriptor is passed on but the parent link (TakeParentLink below). lpCurrentDirectory, when
//   given, is a device or host path of a folder (ERROR_DIRECTORY otherwise). lpEnvironment must be
//   null (the device has no environment blocks). Security attributes, bInheritHandles and
//   lpStartupInfo are accepted and have no effect.
// - A program that cannot start is reported here, not by a child that exits at once:
//   ERROR_FILE_NOT_FOUND (no such program), ERROR_PATH_NOT_FOUND (its folder is missing),
//   ERROR_ACCESS_DENIED (not executable, a folder, or a path refused by device.h),
//   ERROR_BAD_EXE_FORMAT (no program the host can run).
// - lpProcessInformation receives a process handle, a thread handle for its first thread (it
//   ends with the process; GetExitCodeThread gives the process's exit code), the process id and
//   that thread's id (the same number on Linux). Close both handles.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the process runs; then its exit status (0 to 255); for a process that
// TerminateProcess ended, the code given there; for one ended by another signal, 128 + the
// signal number (as shells report it); 1 if something else in this process collected the
// status first (SIGCHLD ignored).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// Kills the process (SIGKILL); its exit code becomes uExitCode. The kill cannot reach another
// process that reused the id. A process that has ended already gives ERROR_ACCESS_DENIED.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

DWORD GetCurrentProcessId();

namespace qrm {

// Every program CreateProcessW starts can learn of this process's end: the environment variable
// QRM_PARENT_LINK names a descriptor of the child that reads end-of-file (poll: POLLHUP) once
// this process has ended, whether it exited or was killed, and never before. Nothing is written
// to it. (A parent-death signal cannot do this: it follows the thread that started the child,
// and one set between the start and exec of the program is lost on the start's path.)
inline constexpr char kParentLinkVariable[] = "QRM_PARENT_LINK";

// In a started program: the parent link's descriptor (close-on-exec from now on), or -1 when
// there is none or the variable names no pipe's read end. The variable is removed either way.
int TakeParentLink();

// What a process id recorded by an earlier run names now. Gone: no such process (or only its
// exit status is left); Other: a process that does not run program (a device or host path, as
// CreateProcessW takes it), the id having been given to another; Running: that program, still
// the child of a process running this process's own program (a live run of it waits for it);
// Orphaned: that program, whose starter has ended. With arguments (a command line's text after
// the program), a process started with other arguments is Other too.
enum class RecordedProcess { Gone, Other, Running, Orphaned };
RecordedProcess LookUpRecordedProcess(DWORD dwProcessId, LPCWSTR program,
                                      LPCWSTR arguments = nullptr);

// Ends a process that is not this process's child: SIGTERM, SIGKILL when it is still there after
// dwGraceMs; TRUE once it is gone (waits at most dwGraceMs + 2 s in all).
BOOL EndRecordedProcess(DWORD dwProcessId, DWORD dwGraceMs);

} // namespace qrm
