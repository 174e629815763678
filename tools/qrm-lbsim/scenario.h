// A simulated load-balance server's behaviour, read from a JSON scenario file (README.md).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/lbreply.h"

namespace lbsim {

using namespace lbreply;

struct BestHostChoice {
    std::optional<uint32_t> host;   // network order; none: the reply names host 0
    std::optional<uint32_t> number; // bytes 8-11; none: the scenario's default
};

struct App {
    AppRecord record;
    BestHostChoice best;
};

struct Group {
    GroupRecord record;
    BestHostChoice best;
    std::vector<App> apps;
};

// One list exchange: how its answer is cut and which datagrams are left unsent.
struct ListBehaviour {
    AnswerShape shape;
    std::set<unsigned> drop; // 1-based datagram numbers
};

struct Scenario {
    uint16_t serverVersion = 4;
    std::optional<uint32_t> queryServer; // none: the address the greeting was sent to
    uint32_t extraWait = 0;
    unsigned delayMs = 0;
    std::set<Kind> silent;
    uint32_t bestHostNumber = 0;
    BestHostChoice fallbackBest; // for a best-host request naming no known group or application
    ListBehaviour groupList, appList;
    std::vector<Group> groups;

    // Answers, built once at load time so a scenario that cannot be served is refused early.
    std::vector<Bytes> groupAnswer;
    std::map<std::string, std::vector<Bytes>> appAnswers; // by group name
    std::vector<Bytes> emptyAppAnswer;                    // for a group the scenario lacks
};

// Parses and checks a scenario; on failure returns nothing and says why in error.
std::optional<Scenario> ParseScenario(const std::string& json, std::string& error);

// What a best-host request naming `name` gets: the first group of that name, else the first
// published application of that name, else the fallback.
BestHostAnswer ResolveBestHost(const Scenario& s, const std::string& name);

} // namespace lbsim
