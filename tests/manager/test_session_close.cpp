// Ending a started session from outside while the start is still under way: the session
// window "QRMLBWindow" closed while a start dialog is up, and the signals that end the program
// on a shutdown or an administrator's request.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/manager/sessiontest.h"

namespace qrm::test {
namespace {

const auto* const kEnvironment = AddXvfbEnvironment();

using namespace std::chrono_literals;

class SessionClose : public SessionTest {
protected:
    std::optional<DWORD> SecondPid(const std::u16string& description) {
        return GetDword(HKEY_LOCAL_MACHINE, Below(kConnectionsKey, description), u"SecondPID");
    }
    // Kiosk RDP whose stand-in shows its "Connecting" window for connectingMs.
    Env KioskRdp(int connectingMs) {
        SetUpKioskRdp();
        Env env = ManagerChildEnv(120000);
        env["QRM_STANDIN_SHOW_CONNECTING"] = "1";
        env["QRM_STANDIN_CONNECTING_MS"] = std::to_string(connectingMs);
        return env;
    }
};

// The wait dialog has no owner, so it blocks no other window: the close reaches the session
// window, and the answer that comes after it starts nothing.
TEST_F(SessionClose, ClosingDuringPleaseWaitEndsTheManagerWithoutStartingTheClient) {
    m_sim.reset();
    StartSimulator(
        R"({"delay_ms": 2000, "groups": [{"name": "Sales", "best_host": "127.0.2.10"}]})");
    InstallClient("mstsc.exe");
    AddRecord(u"Sales");
    ChildProcess manager(ManagerArgv("Sales"), ManagerChildEnv(120000));
    qrm::x11::WindowId session = SessionWindow();
    ASSERT_TRUE(WaitForWindow("Please Wait...", 20s));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_EQ(manager.Wait(15s), 0) << "the close did not end the manager";
    EXPECT_TRUE(StandinLines().empty()) << "a client was started after the close";
    EXPECT_EQ(SecondPid(u"Sales").value_or(0), 0u);
}

// Kiosk RDP: the connecting dialog is up while the client connects; closing the session window
// then still closes the client and ends the manager.
TEST_F(SessionClose, ClosingDuringTheKioskConnectingDialogClosesTheClient) {
    Env env = KioskRdp(60000); // the client stays at "Connecting" for the whole test
    ChildProcess manager(ManagerArgv("Sales"), env);
    DWORD pid = WaitForClientWindow();
    ASSERT_NE(pid, 0u);
    qrm::x11::WindowId session = SessionWindow();
    ASSERT_TRUE(WaitForWindow("Connecting...", 20s));
    ASSERT_TRUE(m_desktop->Close(session));
    EXPECT_TRUE(WaitFor([&] { return m_desktop->FindByPid(pid) == 0; }, 15s))
        << "the client was not asked to close";
    EXPECT_EQ(manager.Wait(15s), 0);
    EXPECT_EQ(SecondPid(u"Sales").value_or(0), 0u);
}

} // namespace
} // namespace qrm::test
