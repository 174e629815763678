// The gathering workers of the manager and the wizard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "lbquery/gather.h"
#include "tests/lbquery/workers/fixture.h"

namespace qrm::test {
namespace {

using EntryView =
    std::tuple<std::u16string, std::u16string, DWORD, DWORD, LONG, std::u16string,
               std::u16string>; // name, program, enabled, protocols, kind, parent, dir

// Turns the list into tuples, so one comparison checks fields, order and length. The pointer is
// not touched when the count is 0.
std::vector<EntryView> Entries(const LB_APP_STATE& state) {
    std::vector<EntryView> out;
    for (int i = 0; i < state.m_nEntries; ++i) {
        const LB_ENTRY& e = state.m_pEntries[i];
        out.emplace_back(e.szName, e.szProgram, e.dwEnabled, e.dwProtocols, e.nKind,
                         e.szParentGroup, e.szWorkDir);
    }
    return out;
}

EntryView Group(const std::u16string& name, const std::u16string& program, DWORD enabled,
                DWORD protocols, const std::u16string& dir) {
    return {name, program, enabled, protocols, LB_ENTRY_GROUP, u"", dir};
}
// An application record carries no enabled flag or protocols of its own, so both are expected to
// come from the parent group.
EntryView App(const std::u16string& name, const std::u16string& program, DWORD enabled,
              DWORD protocols, const std::u16string& parent, const std::u16string& dir) {
    return {name, program, enabled, protocols, LB_ENTRY_APPLICATION, parent, dir};
}

// Three groups: RDP with three applications, ICA+X with one, RDP+ICA without any.
PeerScript ThreeGroups() {
    PeerScript s;
    // The fields are name, program, directory, enabled, protocols and applications, in that order;
    // failApps keeps its default.
    s.groups = {
        {u"Office",
         u"office.exe",
         u"C:\\office",
         1,
         1,
         {{u"Word", u"word.exe", u"C:\\w"}, {u"Excel", u"excel.exe", u""}, {u"Mail", u"", u""}}},
        {u"Design", u"", u"", 0, 6, {{u"CAD", u"cad.exe", u"D:\\cad"}}},
        {u"Lab", u"lab.exe", u"", 1, 3, {}},
    };
    return s;
}

class GatherTest : public QuickWorkersTest {
protected:
    void SetUp() override { UsePreferred({WAddr(1)}); }

    // The worker runs on the test's own thread, so m_state can be read as soon as this returns.
    UINT RunManager(DWORD dwProtocol) {
        m_state.m_dwProtocol = dwProtocol;
        LB_GATHER_REQUEST request{nullptr, LbShareState(&m_state)};
        return LbGatherThread(&request);
    }
    // Sets no protocol, as the wizard is expected to list groups of any.
    UINT RunWizard() {
        LB_GATHER_REQUEST request{nullptr, LbShareState(&m_state)};
        return LbWizardGatherThread(&request);
    }
    // A list from an earlier gathering, to see whether a failure keeps it.
    void PreviousList() {
        // calloc zeroes the other fields, so the entry holds only its name; the count has to match
        // the one entry allocated.
        m_state.m_pEntries = static_cast<LB_ENTRY*>(calloc(1, sizeof(LB_ENTRY)));
        std::memcpy(m_state.m_pEntries[0].szName, u"Old", sizeof u"Old");
        m_state.m_nEntries = 1;
    }

    LB_APP_STATE m_state;
};

// Protocols are bits: 1 & 1 and 3 & 1 keep Office and Lab, while 6 & 1 = 0 leaves out Design. Each
// group's applications follow it directly, before the next group.
TEST_F(GatherTest, ManagerKeepsGroupsOfItsProtocolEachFollowedByItsApplications) {
    LbPeer peer({Addr(1)}, ThreeGroups());
    EXPECT_EQ(RunManager(1), 0u);
    EXPECT_EQ(Entries(m_state), (std::vector<EntryView>{
                                    Group(u"Office", u"office.exe", 1, 1, u"C:\\office"),
                                    App(u"Word", u"word.exe", 1, 1, u"Office", u"C:\\w"),
                                    App(u"Excel", u"excel.exe", 1, 1, u"Office", u""),
                                    App(u"Mail", u"", 1, 1, u"Office", u""),
                                    Group(u"Lab", u"lab.exe", 1, 3, u""),
                                }));
    EXPECT_EQ(peer.Received(23), 2); // the left-out group's applications are not asked for
}

// Seven entries: three groups and four applications. Design is disabled yet listed, and CAD takes
// its 0 and 6.
TEST_F(GatherTest, WizardListsEveryGroupWhateverItsProtocols) {
    LbPeer peer({Addr(1)}, ThreeGroups());
    EXPECT_EQ(RunWizard(), 0u);
    EXPECT_EQ(Entries(m_state), (std::vector<EntryView>{
                                    Group(u"Office", u"office.exe", 1, 1, u"C:\\office"),
                                    App(u"Word", u"word.exe", 1, 1, u"Office", u"C:\\w"),
                                    App(u"Excel", u"excel.exe", 1, 1, u"Office", u""),
                                    App(u"Mail", u"", 1, 1, u"Office", u""),
                                    Group(u"Design", u"", 0, 6, u""),
                                    App(u"CAD", u"cad.exe", 0, 6, u"Design", u"D:\\cad"),
                                    Group(u"Lab", u"lab.exe", 1, 3, u""),
                                }));
}

// Format 1 has no working directory, so Office arrives without C:\office. Nor may the worker send
// a type 23 request to such a server.
TEST_F(GatherTest, VersionOneServerYieldsGroupsOnly) {
    PeerScript script = ThreeGroups();
    script.version = 1;
    LbPeer peer({Addr(1)}, script);
    EXPECT_EQ(RunWizard(), 0u);
    EXPECT_EQ(Entries(m_state), (std::vector<EntryView>{
                                    Group(u"Office", u"office.exe", 1, 1, u""),
                                    Group(u"Design", u"", 0, 6, u""),
                                    Group(u"Lab", u"lab.exe", 1, 3, u""),
                                }));
    EXPECT_EQ(peer.Received(23), 0);
}

// The peer answers Office's list with type 99. Its three applications drop out of the seven
// entries, which leaves four, and the run still counts as a success.
TEST_F(GatherTest, FailedApplicationListCostsOnlyThatGroupsApplications) {
    PeerScript script = ThreeGroups();
    script.groups[0].failApps = true;
    LbPeer peer({Addr(1)}, script);
    EXPECT_EQ(RunWizard(), 0u);
    std::vector<EntryView> entries = Entries(m_state);
    // Ends the test here if the count is wrong, before the indexes below could run past the
    // vector.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(std::get<0>(entries[0]), u"Office");
    EXPECT_EQ(std::get<0>(entries[1]), u"Design");
    EXPECT_EQ(std::get<0>(entries[2]), u"CAD");
    EXPECT_EQ(std::get<0>(entries[3]), u"Lab");
}

TEST_F(GatherTest, GatheringTwiceLeavesOnlyTheSecondList) {
    {
        // Lives in an inner block so that it has closed its socket before the second peer binds
        // the same address.
        LbPeer peer({Addr(1)}, ThreeGroups());
        ASSERT_EQ(RunManager(1), 0u);
        ASSERT_EQ(m_state.m_nEntries, 5);
    }
    PeerScript second;
    second.groups = {{u"Night", u"", u"", 1, 1, {}}};
    LbPeer peer({Addr(1)}, second);
    // The same m_state is filled again: one entry must remain, not 5 + 1.
    EXPECT_EQ(RunManager(1), 0u);
    EXPECT_EQ(Entries(m_state), (std::vector<EntryView>{Group(u"Night", u"", 1, 1, u"")}));
}

// Failures: the manager empties its list, the wizard keeps the list it had.
enum class Fault { NoServer, ListFails, NoGroups };
struct FailureCase {
    const char* name;
    Fault fault;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class GatherFailure : public GatherTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    std::unique_ptr<LbPeer> StartPeer() {
        PeerScript script;
        // NoGroups needs no setting: a default script has no groups, and the peer then sends a
        // valid list with count 0.
        script.failGroupList = GetParam().fault == Fault::ListFails;
        if (GetParam().fault == Fault::NoServer)
            return nullptr;
        return std::make_unique<LbPeer>(std::vector{Addr(1)}, script);
    }
};

TEST_P(GatherFailure, ManagerReportsFailureWithAnEmptyList) {
    auto peer = StartPeer();
    // Without an earlier entry, an emptied list would look the same as one never filled.
    PreviousList();
    EXPECT_EQ(RunManager(1), 1u);
    EXPECT_EQ(m_state.m_nEntries, 0);
}

TEST_P(GatherFailure, WizardReportsFailureAndKeepsItsList) {
    auto peer = StartPeer();
    PreviousList();
    EXPECT_EQ(RunWizard(), 1u);
    // Checked first, since a list emptied by mistake might leave no entry to read.
    ASSERT_EQ(m_state.m_nEntries, 1);
    EXPECT_EQ(std::u16string(m_state.m_pEntries[0].szName), u"Old");
}

// The three faults are no answer at all, a reply of the wrong type and a valid but empty list;
// each runs both tests above, with opposite outcomes for the earlier list.
INSTANTIATE_TEST_SUITE_P(Faults, GatherFailure,
                         ::testing::Values(FailureCase{"NoServer", Fault::NoServer},
                                           FailureCase{"ListFails", Fault::ListFails},
                                           FailureCase{"NoGroups", Fault::NoGroups}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qrm::test
