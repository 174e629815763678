/*
 * Turns the scenario text into a Scenario whose list answers are already encoded. ParseScenario
 * reads and range-checks every key through small helpers that throw a ScenarioError naming the
 * key, then Build encodes the lists and tries out the best-host replies, so a scenario that cannot
 * be encoded is refused at load and not in the middle of a run. Build must come last, because the
 * encoding depends on the record versions and reply types settled before it. ResolveBestHost
 * serves both that check and the live requests, so both follow the same lookup order.
 */
#include "tools/qrm-lbsim/scenario.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lbsim {

namespace {

using nlohmann::json;

// Thrown with the path of the offending key; caught once in ParseScenario.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Refuses unknown keys, so a misspelt one is reported and does not quietly leave a default in
// force. It also proves obj is an object, which the helpers called after it take for granted.
void OnlyKeys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
    if (!obj.is_object())
        throw ScenarioError(where + ": must be an object");
    for (const auto& [key, value] : obj.items()) {
        bool known = false;
        for (const char* k : keys)
            known = known || key == k;
        if (!known)
            throw ScenarioError(where + ": unknown key \"" + key + "\"");
    }
}

// Returns dflt only if the key is missing; null, a negative number or a fraction such as 1.0 is an
// error. The limit is tested on the full 64 bits before callers narrow the result, so 65536 for a
// 16-bit field is refused and does not wrap to 0.
uint64_t Unsigned(const json& obj, const char* key, const std::string& where, uint64_t max,
                  uint64_t dflt) {
    if (!obj.contains(key))
        return dflt;
    const json& v = obj[key];
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max)
        throw ScenarioError(where + "." + key + ": must be a whole number from 0 to " +
                            std::to_string(max));
    return v.get<uint64_t>();
}

// A missing key and an empty string give the same result, so callers cannot tell them apart.
std::string Text(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key))
        return "";
    if (!obj[key].is_string())
        throw ScenarioError(where + "." + key + ": must be a string");
    return obj[key].get<std::string>();
}

// Missing and null both mean no address. Any other value that is not a dotted address leaves a
// empty and ends in the error below.
std::optional<uint32_t> Address(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key) || obj[key].is_null())
        return std::nullopt;
    std::optional<uint32_t> a;
    if (obj[key].is_string())
        a = ParseDotted(obj[key].get<std::string>());
    if (!a)
        throw ScenarioError(where + "." + key + ": must be a dotted IPv4 address or null");
    return a;
}

BestHostChoice Best(const json& obj, const std::string& where) {
    BestHostChoice b;
    b.host = Address(obj, "best_host", where);
    // Set only if the key is there, because ResolveBestHost replaces an unset number with
    // best_host_number, while an explicit 0 has to stay 0.
    if (obj.contains("number"))
        b.number = static_cast<uint32_t>(Unsigned(obj, "number", where, UINT32_MAX, 0));
    return b;
}

// Reads group_list or app_list. withType is true only for group_list; in app_list a reply_type
// counts as an unknown key. If the whole object is missing, the defaults of ListBehaviour are
// returned.
ListBehaviour List(const json& root, const char* key, bool withType) {
    ListBehaviour l;
    if (!root.contains(key))
        return l;
    const json& o = root[key];
    std::string where = key;
    if (withType)
        OnlyKeys(o, where,
                 {"reply_type", "records_per_datagram", "record_versions", "announce", "drop"});
    else
        OnlyKeys(o, where, {"records_per_datagram", "record_versions", "announce", "drop"});
    if (withType)
        l.shape.replyType = static_cast<uint8_t>(Unsigned(o, "reply_type", where, 255, 8));
    l.shape.recordsPerDatagram =
        static_cast<unsigned>(Unsigned(o, "records_per_datagram", where, 255, 0));
    if (o.contains("record_versions")) {
        const json& v = o["record_versions"];
        if (!v.is_array() || v.empty())
            throw ScenarioError(where + ".record_versions: must be a non-empty array");
        // Drops the default versions first, so the array replaces them and is not added to them.
        l.shape.versions.clear();
        for (const json& e : v) {
            if (!e.is_number_unsigned() || e.get<uint64_t>() > 65535)
                throw ScenarioError(where + ".record_versions: entries must be 0 to 65535");
            l.shape.versions.push_back(static_cast<uint16_t>(e.get<uint64_t>()));
        }
    }
    // Assigned only when given, so that without the key the default held by the shape survives and
    // is not overwritten with 0.
    if (o.contains("announce"))
        l.shape.announce = static_cast<uint8_t>(Unsigned(o, "announce", where, 255, 0));
    if (o.contains("drop")) {
        const json& d = o["drop"];
        if (!d.is_array())
            throw ScenarioError(where + ".drop: must be an array");
        for (const json& e : d) {
            // Numbers start at 1 because Simulator::Handle counts datagrams from 1; a 0 would
            // never match one.
            if (!e.is_number_unsigned() || e.get<uint64_t>() < 1 || e.get<uint64_t>() > 255)
                throw ScenarioError(where + ".drop: entries must be datagram numbers 1 to 255");
            l.drop.insert(static_cast<unsigned>(e.get<uint64_t>()));
        }
    }
    return l;
}

// Accepts a request by name or by its type number, so "besthost" and 13 give the same Kind.
// Anything else, including other JSON types, falls through both searches to the error at the end.
Kind SilentKind(const json& e) {
    static const std::pair<const char*, Kind> names[] = {{"greeting", Kind::Greeting},
                                                         {"groups", Kind::GroupList},
                                                         {"apps", Kind::AppList},
                                                         {"besthost", Kind::BestHost},
                                                         {"besthost_v1", Kind::BestHostV1}};
    static const std::pair<unsigned, Kind> types[] = {{1, Kind::Greeting},
                                                      {7, Kind::GroupList},
                                                      {23, Kind::AppList},
                                                      {13, Kind::BestHost},
                                                      {3, Kind::BestHostV1}};
    if (e.is_string())
        for (const auto& [n, k] : names)
            if (e.get<std::string>() == n)
                return k;
    if (e.is_number_unsigned())
        for (const auto& [t, k] : types)
            if (e.get<uint64_t>() == t)
                return k;
    throw ScenarioError("silent: entries must be greeting, groups, apps, besthost, besthost_v1 "
                        "or a request type 1, 7, 23, 13, 3");
}

// Encodes n records through enc, which takes a record index and a version. No datagrams at all
// means failure, even for n = 0, since an empty list still has to be answered with something.
std::vector<Bytes> BuildList(size_t n, const std::function<Bytes(size_t, uint16_t)>& enc,
                             const ListBehaviour& l, const std::string& what) {
    std::string err;
    auto d = ListAnswer(n, enc, l.shape, err);
    if (d.empty())
        throw ScenarioError(what + ": " + err);
    return d;
}

// Builds the replies to request types 3 and 13 only to see whether they can be encoded, then
// throws them away. The name goes through ResolveBestHost, so what is tested is what a client
// asking for that name would get, even if the name occurs twice.
void CheckBestHost(const Scenario& s, const std::string& name, const std::string& where) {
    BestHostAnswer a = ResolveBestHost(s, name);
    std::string err;
    // Every form the scenario can be asked in must fit: type 4 always, type 14 by version.
    if (BestHostReply(3, s.serverVersion, a, err).empty() ||
        BestHostReply(13, s.serverVersion, a, err).empty())
        throw ScenarioError(where + ": " + err);
}

// Needs the groups and both list shapes complete, as it encodes with them. The results are what
// Simulator::Handle copies for each list request.
void Build(Scenario& s) {
    s.groupAnswer = BuildList(
        s.groups.size(),
        [&](size_t i, uint16_t v) { return EncodeGroupRecord(s.groups[i].record, v); }, s.groupList,
        "group list");
    for (const Group& g : s.groups) {
        // ResolveBestHost also takes the first group of a name, so the application list and the
        // best host come from the same group.
        if (s.appAnswers.count(g.record.name))
            continue; // a repeated name answers as its first
        s.appAnswers[g.record.name] = BuildList(
            g.apps.size(),
            [&](size_t i, uint16_t v) { return EncodeAppRecord(g.apps[i].record, v); }, s.appList,
            "applications of " + g.record.name);
        CheckBestHost(s, g.record.name, "best host of " + g.record.name);
        for (const App& a : g.apps)
            CheckBestHost(s, a.record.name, "best host of " + a.record.name);
    }
    // Sent for application requests that name an unknown group. There are no records, so no
    // encoder is passed.
    s.emptyAppAnswer = BuildList(0, nullptr, s.appList, "application list");
}

} // namespace

// Returns nothing and fills error if the text is not JSON or a key breaks a rule; a partly read
// scenario never reaches the caller.
std::optional<Scenario> ParseScenario(const std::string& text, std::string& error) {
    try {
        json root = json::parse(text);
        OnlyKeys(root, "scenario",
                 {"server_version", "query_server", "extra_wait", "delay_ms", "silent",
                  "best_host_number", "best_host", "group_list", "app_list", "groups"});
        Scenario s;
        s.serverVersion =
            static_cast<uint16_t>(Unsigned(root, "server_version", "scenario", 65535, 4));
        s.queryServer = Address(root, "query_server", "scenario");
        s.extraWait =
            static_cast<uint32_t>(Unsigned(root, "extra_wait", "scenario", UINT32_MAX, 0));
        s.delayMs = static_cast<unsigned>(Unsigned(root, "delay_ms", "scenario", 60000, 0));
        s.bestHostNumber =
            static_cast<uint32_t>(Unsigned(root, "best_host_number", "scenario", UINT32_MAX, 0));
        // Only the host is read here. The fallback's number stays unset, so ResolveBestHost uses
        // best_host_number for it.
        s.fallbackBest.host = Address(root, "best_host", "scenario");
        if (root.contains("silent")) {
            if (!root["silent"].is_array())
                throw ScenarioError("silent: must be an array");
            for (const json& e : root["silent"])
                s.silent.insert(SilentKind(e));
        }
        s.groupList = List(root, "group_list", true);
        s.appList = List(root, "app_list", false);
        // Without record_versions every datagram carries the server's own version.
        if (!root.contains("group_list") || !root["group_list"].contains("record_versions"))
            s.groupList.shape.versions = {s.serverVersion};
        if (!root.contains("app_list") || !root["app_list"].contains("record_versions"))
            s.appList.shape.versions = {s.serverVersion};
        // Fixed, since app_list has no key for it, and set before Build encodes the lists.
        s.appList.shape.replyType = 24;
        if (root.contains("groups")) {
            if (!root["groups"].is_array())
                throw ScenarioError("groups: must be an array");
            for (size_t i = 0; i < root["groups"].size(); ++i) {
                const json& g = root["groups"][i];
                // Builds the path shown in error messages, such as groups[0].apps[2].name for the
                // third application of the first group.
                std::string where = "groups[" + std::to_string(i) + "]";
                OnlyKeys(g, where,
                         {"name", "enabled", "protocols", "reserved", "program",
                          "working_directory", "best_host", "number", "apps"});
                Group group;
                group.record.name = Text(g, "name", where);
                group.record.program = Text(g, "program", where);
                group.record.workingDirectory = Text(g, "working_directory", where);
                group.record.enabled =
                    static_cast<uint32_t>(Unsigned(g, "enabled", where, UINT32_MAX, 1));
                group.record.protocols =
                    static_cast<uint32_t>(Unsigned(g, "protocols", where, UINT32_MAX, 1));
                if (g.contains("reserved")) {
                    const json& r = g["reserved"];
                    // The array and size tests come first, so r[0] and r[1] are read only when
                    // both exist.
                    if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() ||
                        !r[1].is_number_unsigned() || r[0].get<uint64_t>() > UINT32_MAX ||
                        r[1].get<uint64_t>() > UINT32_MAX)
                        throw ScenarioError(where + ".reserved: must be two 32-bit numbers");
                    group.record.reserved1 = static_cast<uint32_t>(r[0].get<uint64_t>());
                    group.record.reserved2 = static_cast<uint32_t>(r[1].get<uint64_t>());
                }
                group.best = Best(g, where);
                if (g.contains("apps")) {
                    if (!g["apps"].is_array())
                        throw ScenarioError(where + ".apps: must be an array");
                    for (size_t j = 0; j < g["apps"].size(); ++j) {
                        const json& a = g["apps"][j];
                        std::string aw = where + ".apps[" + std::to_string(j) + "]";
                        OnlyKeys(a, aw,
                                 {"name", "program", "working_directory", "best_host", "number"});
                        App app;
                        app.record.name = Text(a, "name", aw);
                        app.record.program = Text(a, "program", aw);
                        app.record.workingDirectory = Text(a, "working_directory", aw);
                        app.best = Best(a, aw);
                        group.apps.push_back(std::move(app));
                    }
                }
                s.groups.push_back(std::move(group));
            }
        }
        // Left until everything has been read. It can still throw a ScenarioError, which is caught
        // below like the ones from reading.
        Build(s);
        return s;
    } catch (const json::exception& e) {
        error = std::string("not valid JSON: ") + e.what();
    } catch (const ScenarioError& e) {
        error = e.what();
    }
    return std::nullopt;
}

// Looks through all groups first, then the applications of every group, and takes the first match,
// so a group hides an application of the same name. The scenario's best_host is used only for
// names found nowhere: a known group without a best_host of its own gets a reply with no host.
BestHostAnswer ResolveBestHost(const Scenario& s, const std::string& name) {
    auto answer = [&](const BestHostChoice& b, const std::string& program, const std::string& wd) {
        BestHostAnswer a;
        // With best_host_number 3, an entry without a number answers 3, while an entry with number
        // 0 answers 0.
        a.number = b.number.value_or(s.bestHostNumber);
        // Without a host the reply carries no texts either: there is nothing to start.
        if (b.host && *b.host != 0) {
            a.hostNet = *b.host;
            a.program = program;
            a.workingDirectory = wd;
        }
        return a;
    };
    for (const Group& g : s.groups)
        if (g.record.name == name)
            return answer(g.best, g.record.program, g.record.workingDirectory);
    for (const Group& g : s.groups)
        for (const App& a : g.apps)
            if (a.record.name == name)
                return answer(a.best, a.record.program, a.record.workingDirectory);
    return answer(s.fallbackBest, "", "");
}

} // namespace lbsim
