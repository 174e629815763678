// Shared setup of the worker tests: a private registry and loopback network per test, and the
// registry settings the search reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "tests/lbquery/lbclocktest.h"
#include "tests/lbquery/workers/lbpeer.h"
#include "tests/support/testsupport.h"

namespace qrm::test {

void SetDword(const WCHAR* pszKey, const WCHAR* pszName, DWORD dwValue);
void SetString(const WCHAR* pszKey, const WCHAR* pszName, const std::u16string& value);
void SetMultiString(const WCHAR* pszKey, const WCHAR* pszName,
                    const std::vector<std::u16string>& values);
// The stored list, or nullopt when the value cannot be read.
std::optional<std::vector<std::u16string>> GetMultiString(const WCHAR* pszKey,
                                                          const WCHAR* pszName);

std::u16string U16(const std::string& text);

// Runs body on a thread of its own until it returns. The kiosk loop ends only by success, so a
// body still running after the deadline ends the test process with a message: its thread uses
// the caller's stack, which must not go away under it.
void RunToEnd(const std::function<void()>& body,
              std::chrono::seconds deadline = std::chrono::seconds(90));

class WorkersTest : public ::testing::Test {
protected:
    // 127.N.M.host of this test's own network.
    std::string Addr(int host) const { return m_net + "." + std::to_string(host); }
    std::u16string WAddr(int host) const { return U16(Addr(host)); }

    // The adapter's TCP/IP values: 127.N.M.1/24, so the subnet broadcast goes to 127.N.M.255.
    void SetAdapter();
    // Search the preferred servers given, in that order.
    void UsePreferred(const std::vector<std::u16string>& servers);
    std::optional<std::vector<std::u16string>> StoredPreferred() const;

    IsolatedEnv m_env;
    std::string m_net = UniqueLoopbackNet();
};

// The same with the load-balance waits at a tenth: for the tests of this folder and of the
// progress dialogs, whose servers answer at once or never.
class QuickWorkersTest : public WorkersTest {
protected:
    ScopedLbClock m_clock{TenthLbClock()};
};

} // namespace qrm::test
