// Quorvane /s in kiosk mode, end to end: the custom wait window during the search, then the
// session watch that ends the client once its host stops answering, with no message shown.
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/ui/x11/x11desktop.h"
#include "tests/manager/starttest.h"
#include "tests/platform/x11/xfixture.h"

namespace qrm::test {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const g_xvfb = AddXvfbEnvironment();

struct RunCase {
    const char* name;
    DWORD protocol;
    const char* client;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class KioskRun : public StartTest, public ::testing::WithParamInterface<RunCase> {
protected:
    size_t Greetings() const {
        size_t n = 0;
        for (const auto& line : m_sim->LogLines())
            n += LogField(line, "kind") == "greeting";
        return n;
    }
};

TEST_P(KioskRun, ClientEndsWhenTheHostStopsAnswering) {
    const RunCase& c = GetParam();
    ASSERT_TRUE(XvfbEnvironment::Running());
    StartSimulator(R"({"groups": [{"name": "Sales", "protocols": 7, "best_host": ")" + m_server +
                   R"("}]})");
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"Kiosk", 1);
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"MaximumLBTimeout", 2);
    SetDword(HKEY_LOCAL_MACHINE, kConnectionsKey, u"PingFrequency", 0);
    SetString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"CustomWaitTitle", u"Kiosk start");
    SetMultiString(HKEY_LOCAL_MACHINE, kConnectionsKey, u"CustomWaitMessage",
                   {u"Welcome", u"Please wait"});
    InstallClient(c.client);
    Record record;
    record.protocol = c.protocol;
    AddRecord(u"Sales", record);

    RunResult r;
    std::atomic<bool> done{false};
    std::thread manager([&] {
        // No desktop bus for Qt on the private X server (its buffers would count as leaks).
        r = RunManager(
            "Sales", 120000,
            {{"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
        done = true;
    });
    x11::X11Desktop desktop(XvfbEnvironment::Display());
    EXPECT_TRUE(WaitFor([&] { return done || desktop.Find(nullptr, "Kiosk start") != 0; }, 30s) &&
                !done)
        << "no custom wait window";
    bool started = WaitFor([&] { return done || !StandinLines().empty(); }, 40s) && !done;
    // The watch checks the host again and again (PingFrequency 0); then the host goes.
    const size_t searchGreetings = Greetings();
    bool checked = started &&
                   WaitFor([&] { return done || Greetings() >= searchGreetings + 3; }, 20s) &&
                   !done;
    m_sim->Stop(SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 40s));
    manager.join();
    ASSERT_TRUE(started) << r.err;
    EXPECT_TRUE(checked) << "the session watch did not check the host";

    EXPECT_TRUE(MessageBoxes(r.err).empty()) << r.err;
    auto lines = StandinLines();
    ASSERT_EQ(lines.size(), 1u);
    const long pid = lines[0]["pid"].get<long>();
    EXPECT_EQ(SecondPidLines(r.err), (std::vector<long>{pid, 0})) << r.err;
    EXPECT_NE(kill(static_cast<pid_t>(pid), 0), 0) << "the client still runs";
}

INSTANTIATE_TEST_SUITE_P(Protocols, KioskRun,
                         ::testing::Values(RunCase{"ica", 2, "wficace.exe"},
                                           RunCase{"x", 4, "xce.exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qrm::test
