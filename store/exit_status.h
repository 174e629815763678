// The exit statuses of Quorvane and Pellamar: what one run did, for the program that started it
// (qrm-connections passes 10 to 15 on). The device's programs carry no meaning in their exit code;
// on Linux a start that failed must not look like one that ran.
#pragma once

enum QRM_EXIT_STATUS : int {
    // A session ran and ended; the dialog saved; the connection was written or deleted.
    QRM_EXIT_DONE = 0,
    // A command line the program does not understand.
    QRM_EXIT_USAGE = 2,
    // No load-balance server answered.
    QRM_EXIT_NO_SERVER = 10,
    // Servers answered, but none named a host (or offered a group).
    QRM_EXIT_NO_HOST = 11,
    // The client program is missing or cannot be started.
    QRM_EXIT_NO_CLIENT = 12,
    // The user cancelled, or closed the session before its client ran.
    QRM_EXIT_CANCELLED = 13,
    // A registry operation failed.
    QRM_EXIT_REGISTRY = 14,
    // Another failure: a record that cannot be started, the local X server running.
    QRM_EXIT_FAILED = 15,
};
// 1 and 3 are left out on purpose: a sanitizer report ends a program with 1, a failed
// automation script with 3.

// What a status of the list above says, for a message; null for any other status.
inline const char* QrmExitStatusText(int nStatus) {
    switch (nStatus) {
    case QRM_EXIT_NO_SERVER:
        return "no load-balance server answered";
    case QRM_EXIT_NO_HOST:
        return "no host was found";
    case QRM_EXIT_NO_CLIENT:
        return "the client program could not be started";
    case QRM_EXIT_CANCELLED:
        return "cancelled";
    case QRM_EXIT_REGISTRY:
        return "a registry operation failed";
    case QRM_EXIT_FAILED:
        return "failed";
    default:
        return nullptr;
    }
}

// Whether a caller passes the status on as its own: the outcomes other than success and usage.
inline bool QrmIsOutcomeStatus(int nStatus) {
    return nStatus >= QRM_EXIT_NO_SERVER && nStatus <= QRM_EXIT_FAILED;
}
