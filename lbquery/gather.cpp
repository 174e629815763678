#include "lbquery/gather.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "lbquery/textcopy.h"

LB_APP_STATE::~LB_APP_STATE() {
    free(m_pEntries);
}

std::shared_ptr<LB_APP_STATE> LbShareState(LB_APP_STATE* pState) {
    if (pState == nullptr)
        return nullptr;
    if (std::shared_ptr<LB_APP_STATE> pOwned = pState->weak_from_this().lock())
        return pOwned;
    return std::shared_ptr<LB_APP_STATE>(std::shared_ptr<LB_APP_STATE>(), pState);
}

std::shared_ptr<CServerLocator> LbShareLocator(LB_APP_STATE* pState) {
    std::shared_ptr<LB_APP_STATE> pShare = LbShareState(pState);
    if (pShare == nullptr)
        return nullptr;
    return std::shared_ptr<CServerLocator>(pShare, &pShare->m_locator);
}

namespace {

enum class Variant { Manager, Wizard };

// The entry array under construction. m_pEntries always points at a valid block, so the
// entries gathered so far survive a failed growth.
class CEntryBuilder {
public:
    explicit CEntryBuilder(LB_APP_STATE* pState) : m_pState(pState) {}

    // Room for nMore entries beyond the current capacity: every group has its slot from the
    // start, each group's applications add theirs.
    BOOL Grow(size_t nMore) {
        if (nMore > static_cast<size_t>(INT32_MAX) - m_nCapacity)
            return FALSE;
        size_t nNew = m_nCapacity + nMore;
        if (nNew > SIZE_MAX / sizeof(LB_ENTRY))
            return FALSE;
        void* p = m_pState->m_pEntries ? realloc(m_pState->m_pEntries, nNew * sizeof(LB_ENTRY))
                                       : malloc(nNew * sizeof(LB_ENTRY));
        if (p == nullptr)
            return FALSE;
        m_pState->m_pEntries = static_cast<LB_ENTRY*>(p);
        m_nCapacity = nNew;
        return TRUE;
    }

    LB_ENTRY& Append() {
        assert(m_nUsed < m_nCapacity);
        LB_ENTRY& e = m_pState->m_pEntries[m_nUsed++];
        e = LB_ENTRY{};
        return e;
    }

    int Count() const { return static_cast<int>(m_nUsed); }

private:
    LB_APP_STATE* m_pState;
    size_t m_nUsed = 0, m_nCapacity = 0;
};

void AppendGroup(CEntryBuilder& builder, const LB_GROUP_RECORD& g) {
    LB_ENTRY& e = builder.Append();
    LbCopyText(e.szName, g.szName);
    LbCopyText(e.szProgram, g.szProgram);
    e.dwEnabled = g.dwEnabled;
    e.dwProtocols = g.dwProtocols;
    e.nKind = LB_ENTRY_GROUP;
    LbCopyText(e.szWorkDir, g.szWorkingDir);
}

// A failed or empty application list, or no room for it, costs only this group's applications.
// An answer cut short adds its lost datagrams to *pnLost.
void AppendApplications(CEntryBuilder& builder, LB_SESSION* pSession, const LB_GROUP_RECORD& g,
                        LONG* pnLost) {
    LB_APP_RECORD* pApps = nullptr;
    int nApps = 0;
    BOOL bListed = LbGetApplications(pSession, g.szName, &pApps, &nApps);
    if (bListed)
        *pnLost += LbGetLostDatagrams(pSession);
    if (!bListed) {
        if (pApps != nullptr)
            LbFreeList(pApps);
        return;
    }
    if (nApps > 0 && builder.Grow(static_cast<size_t>(nApps))) {
        for (int i = 0; i < nApps; ++i) {
            LB_ENTRY& e = builder.Append();
            LbCopyText(e.szName, pApps[i].szName);
            LbCopyText(e.szProgram, pApps[i].szProgram);
            e.dwEnabled = g.dwEnabled;
            e.dwProtocols = g.dwProtocols;
            e.nKind = LB_ENTRY_APPLICATION;
            LbCopyText(e.szParentGroup, g.szName);
            LbCopyText(e.szWorkDir, pApps[i].szWorkingDir);
        }
    }
    if (pApps != nullptr)
        LbFreeList(pApps);
}

UINT Finish(ILbReport* pReport, UINT code) {
    if (pReport != nullptr)
        pReport->Done(code);
    return code == LB_GATHER_OK ? 0 : 1;
}

UINT Gather(LPVOID pParam, Variant variant) {
    auto* pRequest = static_cast<LB_GATHER_REQUEST*>(pParam);
    // The request's share keeps the state while this runs, even past its owner's end.
    LB_APP_STATE* pState = pRequest->pState.get();
    ILbReport* pReport = pRequest->pReport.get();
    if (pState == nullptr)
        return Finish(pReport, LB_GATHER_NO_SERVER);
    const bool bWizard = variant == Variant::Wizard;

    if (!bWizard)
        pState->m_nEntries = 0;
    if (!pState->m_locator.Locate(pReport))
        return Finish(pReport, LB_GATHER_NO_SERVER);
    if (pReport != nullptr)
        pReport->Responded(pState->m_locator.m_strResult.GetString());

    LB_SESSION* pSession = pState->m_locator.m_pSession;
    LB_GROUP_RECORD* pGroups = nullptr;
    int nGroups = 0;
    if (!LbGetGroups(pSession, &pGroups, &nGroups))
        return Finish(pReport, bWizard ? LB_GATHER_LIST_FAILED : LB_GATHER_NO_SERVER);
    LONG nLost = LbGetLostDatagrams(pSession);
    if (nGroups <= 0) {
        if (pGroups != nullptr)
            LbFreeList(pGroups);
        return Finish(pReport, bWizard ? LB_GATHER_NO_GROUPS : LB_GATHER_NO_SERVER);
    }
    const unsigned nVersion = LbGetServerVersion(pSession);

    free(pState->m_pEntries);
    pState->m_pEntries = nullptr;
    pState->m_nEntries = 0;
    CEntryBuilder builder(pState);
    if (!builder.Grow(static_cast<size_t>(nGroups))) {
        LbFreeList(pGroups);
        // Reported as a failure in both programs: an empty list is not a finished gathering.
        return Finish(pReport, bWizard ? LB_GATHER_NO_GROUPS : LB_GATHER_NO_SERVER);
    }
    for (int i = 0; i < nGroups; ++i) {
        const LB_GROUP_RECORD& g = pGroups[i];
        if (!bWizard && (g.dwProtocols & pState->m_dwProtocol) == 0)
            continue;
        AppendGroup(builder, g);
        if (nVersion > 1)
            AppendApplications(builder, pSession, g, &nLost);
    }
    pState->m_nEntries = builder.Count();
    LbFreeList(pGroups);
    // The list is used as far as it came; the dialog says that it may lack entries.
    if (nLost > 0 && pReport != nullptr)
        pReport->Incomplete(nLost);
    return Finish(pReport, LB_GATHER_OK);
}

} // namespace

UINT LbGatherThread(LPVOID pParam) {
    return Gather(pParam, Variant::Manager);
}

UINT LbWizardGatherThread(LPVOID pParam) {
    return Gather(pParam, Variant::Wizard);
}
