// The save over an existing record (the properties editor's) against a real registry file: what
// it removes that the new choices no longer need, the rename, the client key it does not make,
// and the names it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/textconv.h"
#include "record_expect.h"
#include "store/regvalue.h"
#include "tests/support/testsupport.h"
#include "tests/support/writefault.h"

using namespace storetest;

namespace {

std::vector<RawValue> Sorted(std::optional<std::vector<RawValue>> values) {
    EXPECT_TRUE(values.has_value()) << "the key is missing";
    std::vector<RawValue> v = values.value_or(std::vector<RawValue>{});
    std::sort(v.begin(), v.end(),
              [](const RawValue& a, const RawValue& b) { return a.name < b.name; });
    return v;
}

CConnectionRecord Rdp(const std::u16string& description) {
    CConnectionRecord r;
    r.m_strDescription = CString(description);
    r.m_dwProtocol = PROTOCOL_RDP;
    r.m_strGroup = u"Office";
    r.m_bLowSpeed = TRUE;
    r.m_bAutoLogon = TRUE;
    r.m_strUserName = u"jdoe";
    r.m_strDomain = u"CORP";
    r.m_bRunDesktop = FALSE;
    r.m_strApplication = u"notepad";
    r.m_strWorkingDir = u"\\docs";
    return r;
}

CConnectionRecord Ica(const std::u16string& description) {
    CConnectionRecord r = Rdp(description);
    r.m_dwProtocol = PROTOCOL_ICA;
    r.m_bSound = TRUE;
    r.m_strSoundQuality = u"Medium";
    return r;
}

class RecordUpdate : public ::testing::Test {
protected:
    qrm::test::IsolatedEnv env;
};

// Options turned off take their values with them; the password nobody writes goes too.
TEST_F(RecordUpdate, RdpChoicesTurnedOffRemoveTheirValues) {
    CConnectionRecord r = Rdp(u"Desk");
    ASSERT_EQ(WriteNewConnectionRecord(r), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(PutRaw(HKEY_CURRENT_USER, RdpPath(r), Sz(u"Password", u"typed by hand")), 0);
    ASSERT_EQ(PutRaw(HKEY_CURRENT_USER, RdpPath(r), Dw(u"Desktop Size ID", 3)), 0);

    r.m_bLowSpeed = FALSE;
    r.m_bAutoLogon = FALSE;
    r.m_bRunDesktop = TRUE;
    ASSERT_EQ(UpdateConnectionRecord(u"Desk", r), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(Sorted(EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(r))), Sorted(ExpectedCommon(r)));
    EXPECT_EQ(Sorted(EnumValues(HKEY_CURRENT_USER, RdpPath(r))),
              Sorted(std::vector<RawValue>{Sz(u"ServerName", u""), Dw(u"Auto Connect", 1),
                                           Dw(u"StartFullScreen", 1), Dw(u"KeyboardHookMode", 0),
                                           Sz(u"AlternateShell", u"")}));

    // And on again: the same values as a new record of these choices.
    const CConnectionRecord again = Rdp(u"Desk");
    ASSERT_EQ(UpdateConnectionRecord(u"Desk", again), DWORD(ERROR_SUCCESS));
    const auto updated = Sorted(EnumValues(HKEY_CURRENT_USER, RdpPath(again)));
    ASSERT_EQ(WriteNewConnectionRecord(again), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(updated, Sorted(EnumValues(HKEY_CURRENT_USER, RdpPath(again))));
}

// The desktop removes the program values; the quality's code is kept with sound off, as the
// editor's list still shows it.
TEST_F(RecordUpdate, IcaDesktopAndSoundOff) {
    CConnectionRecord r = Ica(u"Ledger");
    ASSERT_EQ(WriteNewConnectionRecord(r), DWORD(ERROR_SUCCESS));
    r.m_bRunDesktop = TRUE;
    r.m_bSound = FALSE;
    ASSERT_EQ(UpdateConnectionRecord(u"Ledger", r), DWORD(ERROR_SUCCESS));
    const auto values = EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(r));
    ASSERT_TRUE(values);
    auto find = [&](std::u16string_view name) {
        return std::find_if(values->begin(), values->end(),
                            [&](const RawValue& v) { return v.name == name; });
    };
    EXPECT_EQ(find(u"InitialProgram"), values->end());
    EXPECT_EQ(find(u"WorkDirectory"), values->end());
    ASSERT_NE(find(u"ClientAudio"), values->end());
    EXPECT_EQ(*find(u"ClientAudio"), Sz(u"ClientAudio", u"Off"));
    ASSERT_NE(find(u"AudioBandwidthLimit"), values->end());
    EXPECT_EQ(*find(u"AudioBandwidthLimit"), Sz(u"AudioBandwidthLimit", u"1"));
}

// A new name: the old keys go with everything in them (a recorded process id too), the new ones
// hold the record and only it.
TEST_F(RecordUpdate, RenameMovesTheRecordAndDropsTheOldKeys) {
    const CConnectionRecord before = Rdp(u"Old Name");
    ASSERT_EQ(WriteNewConnectionRecord(before), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(PutRaw(HKEY_LOCAL_MACHINE, ConnectionPath(before), Dw(u"SecondPID", 4242)), 0);

    const CConnectionRecord after = Rdp(u"New Name");
    ASSERT_EQ(UpdateConnectionRecord(u"Old Name", after), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ConnectionPath(before)));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, RdpPath(before)));
    EXPECT_EQ(Sorted(EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(after))),
              Sorted(ExpectedCommon(after)));
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, RdpPath(after)));
    EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, RdpPath(after), u"UserName"), Sz(u"UserName", u"jdoe"));
}

// Without a rename the client key must be there: one deleted behind the editor's back is not
// made again.
TEST_F(RecordUpdate, MissingClientKeyFailsAndIsNotMade) {
    const CConnectionRecord r = Rdp(u"Desk");
    ASSERT_EQ(WriteNewConnectionRecord(r), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, RdpClientKeyPath(r.m_strDescription)),
              ERROR_SUCCESS);
    EXPECT_EQ(UpdateConnectionRecord(u"Desk", r), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, RdpPath(r)));
}

// An old name that addresses another key would have that key deleted by the rename.
TEST_F(RecordUpdate, RefusesNamesThatAddressAnotherKey) {
    const CConnectionRecord other = Ica(u"Other");
    ASSERT_EQ(WriteNewConnectionRecord(other), DWORD(ERROR_SUCCESS));
    const auto before = EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(other));
    struct Case {
        const char* what;
        std::u16string oldName, newName;
        DWORD protocol, code;
    };
    const Case cases[] = {
        {"empty old name", u"", u"New", PROTOCOL_ICA, ERROR_INVALID_NAME},
        {"old name below another", u"Other\\Sub", u"New", PROTOCOL_ICA, ERROR_INVALID_NAME},
        {"empty new name", u"Other", u"", PROTOCOL_ICA, ERROR_INVALID_NAME},
        {"no protocol", u"Other", u"New", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        CConnectionRecord r = Ica(c.newName);
        r.m_dwProtocol = c.protocol;
        EXPECT_EQ(UpdateConnectionRecord(CString(c.oldName), r), c.code) << c.what;
        EXPECT_EQ(EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(other)), before) << c.what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ConnectionKeyPath(u"New").str())) << c.what;
    }
}

} // namespace

namespace {

// A rename that fails part-way, run as the editor runs it: nothing of the new name stays and the
// old connection is there with every value it had, one put there by hand included.
TEST_F(RecordUpdate, ARenameFailingPartWayLeavesTheOldRecordWhole) {
    struct Case {
        DWORD protocol;
        const char16_t* failOn;
    };
    const Case cases[] = {
        {PROTOCOL_RDP, REGVAL_DESCRIPTION},        {PROTOCOL_RDP, REGVAL_DOMAIN},
        {PROTOCOL_RDP, REGVAL_WORKING_DIR},        {PROTOCOL_ICA, REGVAL_PARENT_GROUP},
        {PROTOCOL_ICA, REGVAL_WIN_STATION_DRIVER}, {PROTOCOL_X, REGVAL_X_COLOR_DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qrm::ToUtf8(c.failOn));
        CConnectionRecord before = Ica(u"Old Name");
        before.m_dwProtocol = c.protocol;
        ASSERT_EQ(WriteNewConnectionRecord(before), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(PutRaw(HKEY_LOCAL_MACHINE, ConnectionPath(before), Sz(u"Note", u"by hand")), 0);
        const auto oldValues = EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(before));
        const auto oldClient = EnumValues(HKEY_CURRENT_USER, RdpPath(before));

        CConnectionRecord after = before;
        after.m_strDescription = u"New Name";
        qrm::test::FailWritesOf(c.failOn);
        const DWORD dw = WriteAllOrNothing(
            [&] { return UpdateConnectionRecord(before.m_strDescription, after); });
        qrm::test::FailWritesOf(nullptr);
        EXPECT_EQ(dw, DWORD(qrm::test::kWriteFaultCode));
        EXPECT_EQ(EnumValues(HKEY_LOCAL_MACHINE, ConnectionPath(before)), oldValues);
        EXPECT_EQ(EnumValues(HKEY_CURRENT_USER, RdpPath(before)), oldClient);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ConnectionPath(after)));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, RdpPath(after)));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, ConnectionKeyPath(before.m_strDescription));
        RegDeleteKeyW(HKEY_CURRENT_USER, RdpClientKeyPath(before.m_strDescription));
    }
}

} // namespace
