#include "lbquery/locator.h"

#include <cstring>
#include <string>

#include "lbquery/settings.h"
#include "platform/base/textconv.h"
#include "platform/net/winsock.h"
#include "platform/registry/regtxn.h"

namespace {

// The search's text buffers hold 255 characters; a longer entry is never processed.
constexpr int kMaxServerText = 255;

void Progress(ILbReport* pReport, const WCHAR* pszServer, const WCHAR* pszLabel) {
    if (pReport != nullptr)
        pReport->Querying(pszServer, pszLabel);
}

// A dotted address, else the first address the name resolves to; 0 when neither works.
DWORD ResolveServer(const CString& strEntry) {
    std::string text = qrm::ToUtf8(strEntry.str());
    DWORD dwAddress = inet_addr(text.c_str());
    if (dwAddress != INADDR_NONE)
        return dwAddress;
    hostent* pHost = gethostbyname(text.c_str());
    if (pHost == nullptr || pHost->h_addr_list == nullptr || pHost->h_addr_list[0] == nullptr ||
        pHost->h_length != 4)
        return 0;
    std::memcpy(&dwAddress, pHost->h_addr_list[0], 4);
    return dwAddress;
}

BOOL SameList(const CStringArray& a, const CStringArray& b) {
    if (a.GetSize() != b.GetSize())
        return FALSE;
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        if (a.GetAt(i) != b.GetAt(i))
            return FALSE;
    return TRUE;
}

// Stores the list rotated left by nAnswered, the index of the entry that answered in the list
// as it was read. The search waited for replies since that read, and another search or the
// administrator may have stored the list meanwhile: writing back the old copy would undo their
// change. So the stored list is read again in the same transaction as the write; when it
// changed, it is rotated so that the answering entry comes first, and left alone when it no
// longer holds that entry.
void StoreRotated(const CRegMultiStringValue& read, INT_PTR nAnswered) {
    qrm::RegistryTransaction txn;
    if (txn.status() != ERROR_SUCCESS)
        return;
    CRegMultiStringValue servers;
    LbBindValue(servers, REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS);
    if (!servers.Read())
        return;
    CStringArray& list = servers.m_arrValues;
    INT_PTR nFirst = nAnswered;
    if (!SameList(list, read.m_arrValues)) {
        const CString& strAnswered = read.m_arrValues.GetAt(nAnswered);
        for (nFirst = 0; nFirst < list.GetSize() && list.GetAt(nFirst) != strAnswered; ++nFirst) {
        }
        if (nFirst == list.GetSize())
            return;
    }
    CStringArray order;
    for (INT_PTR i = 0; i < list.GetSize(); ++i)
        order.Add(list.GetAt((nFirst + i) % list.GetSize()));
    list.Copy(order);
    if (servers.Write())
        txn.Commit();
}

} // namespace

CServerLocator::CServerLocator() : m_bWinsockStarted(FALSE), m_pSession(nullptr) {
    WSADATA wsaData;
    m_bWinsockStarted = WSAStartup(0x0101, &wsaData) == 0;
}

CServerLocator::~CServerLocator() {
    if (!m_bWinsockStarted)
        return;
    if (m_pSession != nullptr)
        LbCloseSession(m_pSession);
    m_pSession = nullptr;
    WSACleanup();
}

BOOL CServerLocator::Locate(ILbReport* pReport) {
    if (!m_bWinsockStarted)
        return FALSE;
    if (m_pSession != nullptr)
        LbCloseSession(m_pSession);
    m_pSession = nullptr;

    DWORD dwSubnet = LbReadGlobalDword(REGVAL_LOCAL_SUBNET_BROADCAST, 1);
    DWORD dwPreferred = LbReadGlobalDword(REGVAL_USE_PREFERRED_SERVER_LIST, 1);
    BOOL bFound = FALSE;
    if (dwSubnet == 1) {
        Progress(pReport, u"", u"Broadcasting on local subnet...");
        m_pSession = LbOpenSession(nullptr, 0, TRUE);
        bFound = m_pSession != nullptr;
    } else if (dwPreferred == 0) {
        bFound = LocateBroadcastAddress(pReport);
    } else if (dwPreferred == 1) {
        bFound = LocatePreferred(pReport);
    }
    if (!bFound)
        return FALSE;

    DWORD dwServer = LbGetQueryServer(m_pSession);
    BYTE b[4];
    std::memcpy(b, &dwServer, 4); // network order: first octet first
    m_strResult.Format(u"%d.%d.%d.%d responded.", b[0], b[1], b[2], b[3]);
    return TRUE;
}

BOOL CServerLocator::LocateBroadcastAddress(ILbReport* pReport) {
    CRegStringValue address;
    LbBindValue(address, REGKEY_CONNECTIONS, REGVAL_BROADCAST_ADDRESS);
    if (!address.Read() || address.m_strValue.GetLength() > kMaxServerText)
        return FALSE;
    Progress(pReport, address.m_strValue, u"Broadcast Address:  ");
    // No name resolution here; 255.255.255.255 is indistinguishable from a parse failure.
    DWORD dwTarget = inet_addr(qrm::ToUtf8(address.m_strValue.str()).c_str());
    if (dwTarget == INADDR_NONE)
        return FALSE;
    m_pSession = LbOpenSession(&dwTarget, 1, TRUE);
    return m_pSession != nullptr;
}

BOOL CServerLocator::LocatePreferred(ILbReport* pReport) {
    CRegMultiStringValue servers;
    LbBindValue(servers, REGKEY_CONNECTIONS, REGVAL_PREFERRED_SERVERS);
    if (!servers.Read())
        return FALSE;

    // After k failures the list is stored rotated left by k: the answering entry comes first.
    const INT_PTR nEntries = servers.m_arrValues.GetSize();
    for (INT_PTR i = 0; i < nEntries; ++i) {
        const CString strEntry = servers.m_arrValues.GetAt(i);
        if (strEntry.GetLength() <= kMaxServerText) {
            Progress(pReport, strEntry, nullptr);
            // An unresolved name is greeted at 0, which the socket layer refuses to send: the
            // entry fails after the reply wait.
            DWORD dwTarget = ResolveServer(strEntry);
            m_pSession = LbOpenSession(&dwTarget, 1, FALSE);
        }
        if (m_pSession != nullptr) {
            if (LbReadGlobalDword(REGVAL_AUTO_REORDER, 1) == 1)
                StoreRotated(servers, i);
            return TRUE;
        }
    }
    return FALSE;
}
