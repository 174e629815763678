#include "lbquery/lbproto.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "lbquery/lbclock.h"
#include "lbquery/lbsubnet.h"
#include "lbquery/lbwire.h"

using namespace qrm::lb;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDrainWait{2};
// A peer that keeps sending must not hold a caller for ever: the greeting's drain of late
// replies and the discard of stale datagrams before a request are bounded.
constexpr int kMaxDrained = 256;
constexpr auto kMaxDrainTime = std::chrono::seconds(60);
constexpr int kMaxStale = 1024;

timeval ToTimeval(std::chrono::microseconds left) {
    if (left.count() < 0)
        left = std::chrono::microseconds(0);
    timeval tv;
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return tv;
}

timeval Remaining(Clock::time_point deadline) {
    return ToTimeval(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
}

bool WaitReadable(SOCKET s, const timeval& tv) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s, &fds);
    return select(0, &fds, nullptr, nullptr, &tv) > 0;
}

void Discard(SOCKET s) {
    char buf[LB_MAX_DATAGRAM];
    recv(s, buf, sizeof buf, 0);
}

// Late answers to an earlier request must not be taken for the answer to the next one.
void DiscardQueued(SOCKET s) {
    const timeval now = {0, 0};
    for (int i = 0; i < kMaxStale && WaitReadable(s, now); ++i)
        Discard(s);
}

// After a greeting: read and drop what else arrives until 2 seconds pass with nothing.
void DrainLateReplies(SOCKET s) {
    const auto start = Clock::now();
    const auto bound = LbSpan(kMaxDrainTime);
    const timeval wait = ToTimeval(LbSpan(kDrainWait));
    for (int i = 0; i < kMaxDrained && Clock::now() - start < bound; ++i) {
        if (!WaitReadable(s, wait))
            return;
        Discard(s);
    }
}

bool SendTo(SOCKET s, DWORD dwAddress, const BYTE* buf, int len) {
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(LB_PORT);
    to.sin_addr.s_addr = dwAddress;
    return sendto(s, reinterpret_cast<const char*>(buf), len, 0,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to) == len;
}

// Waits up to nWait whole seconds for one datagram into buf (LB_MAX_DATAGRAM bytes). With
// pdwSource, datagrams from any other address are dropped and the wait goes on to the same
// deadline; with pfnWanted, so are datagrams it refuses (empty and oversized ones included).
// Returns the length, 0 when nothing came in time, -1 when the receive failed or gave an empty
// datagram.
int ReceiveAnswer(SOCKET s, const DWORD* pdwSource, BYTE* buf, LONG nWait,
                  bool (*pfnWanted)(const BYTE*, int) = nullptr) {
    const auto deadline = Clock::now() + LbSpan(std::chrono::seconds(nWait));
    timeval tv = Remaining(deadline);
    for (;;) {
        if (!WaitReadable(s, tv))
            return 0;
        sockaddr_in from;
        memset(&from, 0, sizeof from);
        int fromLen = sizeof from;
        int n = recvfrom(s, reinterpret_cast<char*>(buf), LB_MAX_DATAGRAM, 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
        bool bHeard = n >= 0 || WSAGetLastError() == WSAEMSGSIZE;
        bool bOther = pdwSource != nullptr && bHeard && from.sin_addr.s_addr != *pdwSource;
        bool bUnwanted = pfnWanted != nullptr && bHeard && (n <= 0 || !pfnWanted(buf, n));
        if (bOther || bUnwanted) {
            if (Clock::now() >= deadline)
                return 0;
            tv = Remaining(deadline);
            continue;
        }
        return n > 0 ? n : -1;
    }
}

// Anyone may answer a greeting sent to a broadcast address, so whatever else reaches the port
// meanwhile (junk, other replies) must not end the wait: only a whole greeting reply does.
bool IsGreetingReply(const BYTE* p, int n) {
    GreetingReply reply;
    return ParseGreetingReply(p, n, &reply);
}

// The local subnet's broadcast address (the session's own target, by the adapter's mask), or
// any address whose last octet is 255.
bool IsBroadcastEntry(const LB_SESSION* pSession, DWORD dwAddress) {
    BYTE b[4];
    memcpy(b, &dwAddress, 4); // network order: the last octet is the last byte
    if (b[3] == 255)
        return true;
    for (LONG i = 0; i < pSession->nTargets; ++i)
        if (pSession->dwTargets[i] == dwAddress)
            return true;
    return false;
}

void CloseAndFree(LB_SESSION* pSession) {
    closesocket(pSession->s);
    free(pSession);
}

template <class Record> using RecordParser = int (*)(const BYTE*, int, WORD, int, Record*);

// The list exchanges: one request to the query server, an answer of one or more datagrams.
template <class Record>
BOOL GetList(LB_SESSION* pSession, BYTE* buf, int nRequest, bool (*pfnTypeOk)(BYTE),
             RecordParser<Record> pfnParse, Record** ppOut, int* pnOut) {
    pSession->nLostDatagrams = 0;
    DiscardQueued(pSession->s);
    if (!SendTo(pSession->s, pSession->dwQueryServer, buf, nRequest))
        return FALSE;
    Record* pRecords = nullptr;
    int nRecords = 0, nDatagrams = 0, nAnnounced = 0;
    int n = ReceiveAnswer(pSession->s, &pSession->dwQueryServer, buf, pSession->nReplyWait);
    if (n == 0)
        return FALSE;
    for (;;) {
        ListHeader head;
        if (n < 0 || !ParseListHeader(buf, n, &head) || !pfnTypeOk(head.type)) {
            free(pRecords);
            return FALSE;
        }
        ++nDatagrams;
        nAnnounced = head.nDatagrams;
        if (head.nRecords == 0)
            break;
        void* pGrown =
            realloc(pRecords, (static_cast<size_t>(nRecords) + head.nRecords) * sizeof(Record));
        if (pGrown == nullptr) {
            free(pRecords);
            return FALSE;
        }
        pRecords = static_cast<Record*>(pGrown);
        nRecords += pfnParse(buf, n, head.wVersion, head.nRecords, pRecords + nRecords);
        if (nDatagrams >= head.nDatagrams)
            break;
        n = ReceiveAnswer(pSession->s, &pSession->dwQueryServer, buf, pSession->nReplyWait);
        if (n == 0) {
            pSession->nLostDatagrams = nAnnounced - nDatagrams;
            break;
        }
    }
    if (nRecords == 0) { // every record was cut short: hand over no array at all
        free(pRecords);
        pRecords = nullptr;
    }
    *ppOut = pRecords;
    *pnOut = nRecords;
    return TRUE;
}

bool IsGroupListReply(BYTE type) {
    return type == LB_GROUP_LIST_REPLY || type == LB_GROUP_LIST_REPLY_ALT;
}
bool IsAppListReply(BYTE type) {
    return type == LB_APP_LIST_REPLY;
}

} // namespace

LB_SESSION* LbOpenSession(const DWORD* pdwTargets, int nTargets, BOOL bDrain) {
    if (nTargets < 0 || (nTargets > 0 && pdwTargets == nullptr))
        return nullptr;
    LB_SESSION* pSession = static_cast<LB_SESSION*>(malloc(sizeof(LB_SESSION)));
    if (pSession == nullptr)
        return nullptr;
    memset(pSession, 0, sizeof *pSession);
    pSession->nTargets = 0;
    pSession->s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (pSession->s == INVALID_SOCKET) {
        free(pSession);
        return nullptr;
    }
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    int nBroadcast = 1;
    if (bind(pSession->s, reinterpret_cast<const sockaddr*>(&local), sizeof local) ==
            SOCKET_ERROR ||
        setsockopt(pSession->s, SOL_SOCKET, SO_BROADCAST,
                   reinterpret_cast<const char*>(&nBroadcast), sizeof nBroadcast) == SOCKET_ERROR) {
        CloseAndFree(pSession);
        return nullptr;
    }
    // A larger buffer is an improvement, not a need: the default one still takes most answers.
    int nReceiveBuffer = LB_RECEIVE_BUFFER_BYTES;
    setsockopt(pSession->s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nReceiveBuffer),
               sizeof nReceiveBuffer);
    AppendSubnetBroadcast(pSession);
    pSession->nReplyWait = kBaseReplyWait;

    const DWORD* pTargets = nTargets > 0 ? pdwTargets : pSession->dwTargets;
    const int nCount = nTargets > 0 ? nTargets : pSession->nTargets;
    BYTE buf[LB_MAX_DATAGRAM];
    const int nGreeting = BuildGreeting(buf);
    for (int i = 0; i < nCount; ++i)
        SendTo(pSession->s, pTargets[i], buf, nGreeting);

    // One target without drain is a named server, unless it is a broadcast address: servers
    // answer a directed broadcast from their own addresses. A named server must answer itself;
    // a broadcast is answered by whichever servers hear it.
    const bool bOneUndrained = nTargets == 1 && !bDrain;
    const bool bNamedServer = bOneUndrained && !IsBroadcastEntry(pSession, pdwTargets[0]);
    int n = bNamedServer
                ? ReceiveAnswer(pSession->s, &pdwTargets[0], buf, pSession->nReplyWait)
                : ReceiveAnswer(pSession->s, nullptr, buf, pSession->nReplyWait, IsGreetingReply);
    GreetingReply reply;
    if (n <= 0 || !ParseGreetingReply(buf, n, &reply)) {
        CloseAndFree(pSession);
        return nullptr;
    }
    pSession->wServerVersion = reply.wServerVersion;
    pSession->dwQueryServer = reply.dwQueryServer;
    pSession->nReplyWait = reply.nReplyWait;
    if (!bOneUndrained)
        DrainLateReplies(pSession->s);
    if (pSession->dwQueryServer == 0) {
        CloseAndFree(pSession);
        return nullptr;
    }
    return pSession;
}

void LbCloseSession(LB_SESSION* pSession) {
    if (pSession != nullptr)
        CloseAndFree(pSession);
}

WORD LbGetServerVersion(const LB_SESSION* pSession) {
    return pSession != nullptr ? pSession->wServerVersion : 0;
}

DWORD LbGetQueryServer(const LB_SESSION* pSession) {
    return pSession != nullptr ? pSession->dwQueryServer : 0;
}

BOOL LbGetBestHost(LB_SESSION* pSession, DWORD dwDestination, LPCWSTR pszGroup, LPCWSTR pszUser,
                   DWORD dwProtocol, DWORD* pdwHost, DWORD* pdwNumber, LPWSTR pszProgram,
                   LPWSTR pszWorkingDir) {
    if (pSession == nullptr)
        return FALSE;
    const DWORD dwTo = dwDestination != 0 ? dwDestination : pSession->dwQueryServer;
    if (pszWorkingDir != nullptr)
        pszWorkingDir[0] = 0;
    BYTE buf[LB_MAX_DATAGRAM];
    int nRequest =
        BuildBestHostRequest(buf, pSession->wServerVersion, pszGroup, pszUser, dwProtocol);
    if (nRequest == 0)
        return FALSE;
    DiscardQueued(pSession->s);
    if (!SendTo(pSession->s, dwTo, buf, nRequest))
        return FALSE;
    int n = ReceiveAnswer(pSession->s, &dwTo, buf, pSession->nReplyWait);
    if (n <= 0)
        return FALSE;
    DWORD dwHost = 0, dwNumber = 0;
    WCHAR szProgram[LB_BEST_HOST_TEXT_LEN], szWorkingDir[LB_BEST_HOST_TEXT_LEN];
    szProgram[0] = szWorkingDir[0] = 0;
    if (!ParseBestHostReply(buf, n, pSession->wServerVersion, &dwHost, &dwNumber, szProgram,
                            szWorkingDir))
        return FALSE;
    if (pdwNumber != nullptr)
        *pdwNumber = dwNumber;
    if (pszProgram != nullptr)
        memcpy(pszProgram, szProgram, sizeof szProgram);
    if (pszWorkingDir != nullptr)
        memcpy(pszWorkingDir, szWorkingDir, sizeof szWorkingDir);
    if (dwHost == 0)
        return FALSE;
    if (pdwHost != nullptr)
        *pdwHost = dwHost;
    return TRUE;
}

BOOL LbGetGroups(LB_SESSION* pSession, LB_GROUP_RECORD** ppGroups, int* pnGroups) {
    *ppGroups = nullptr;
    *pnGroups = 0;
    if (pSession == nullptr)
        return FALSE;
    BYTE buf[LB_MAX_DATAGRAM];
    return GetList<LB_GROUP_RECORD>(pSession, buf, BuildGroupListRequest(buf), IsGroupListReply,
                                    ParseGroupRecords, ppGroups, pnGroups);
}

BOOL LbGetApplications(LB_SESSION* pSession, LPCWSTR pszGroup, LB_APP_RECORD** ppApps,
                       int* pnApps) {
    *ppApps = nullptr;
    *pnApps = 0;
    if (pSession == nullptr)
        return FALSE;
    BYTE buf[LB_MAX_DATAGRAM];
    int nRequest = BuildAppListRequest(buf, pszGroup);
    if (nRequest == 0)
        return FALSE;
    return GetList<LB_APP_RECORD>(pSession, buf, nRequest, IsAppListReply, ParseAppRecords, ppApps,
                                  pnApps);
}

LONG LbGetLostDatagrams(const LB_SESSION* pSession) {
    return pSession != nullptr ? pSession->nLostDatagrams : 0;
}

void LbFreeList(void* pList) {
    free(pList);
}
