/*
 * Turns the TOML configuration text into a checked FarmConfig or a list of errors. LoadFarmConfig
 * reads the file and hands its text to ParseFarmConfig, which reads the server table, then the
 * groups with their hosts, then the applications that point at those groups, and last tests
 * whether the lists fit their answers. Reading goes on after most problems, so one run can report
 * several; a configuration comes back only when none was added. The small helpers translate
 * between text and the forms kept in memory: subnets in host byte order, protocols as bits, names
 * as keys for comparing.
 */
#include "server/farmconfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "platform/base/textconv.h"
#include "server/lbreply.h"
#include "server/tomlcheck.h"

namespace lbfarm {

bool Subnet::Contains(uint32_t addrNet) const {
    return (ntohl(addrNet) & mask) == net;
}

// Counts the leading one bits of the mask, so 0xFFFFFF00 gives /24. The shift brings in zeros,
// which ends the loop after 32 rounds even for a full mask.
std::string Subnet::Text() const {
    int bits = 0;
    for (uint32_t m = mask; m & 0x80000000u; m <<= 1)
        ++bits;
    return lbreply::DottedAddress(htonl(net)) + "/" + std::to_string(bits);
}

// Each protocol has its own bit, so a set of them fits one number. Names match in lower case only.
// 0 means unknown, and a caller has to test for it, since combining it with other bits would drop
// the name silently.
uint32_t ProtocolBit(const std::string& name) {
    if (name == "rdp")
        return 1;
    if (name == "ica")
        return 2;
    if (name == "x")
        return 4;
    return 0;
}

// 5 gives "rdp,x" and a value without any known bit gives "-"; bits that have no name are left
// out.
std::string ProtocolNames(uint32_t bits) {
    std::string s;
    for (auto [bit, name] : {std::pair{1u, "rdp"}, {2u, "ica"}, {4u, "x"}})
        if (bits & bit)
            s += (s.empty() ? "" : ",") + std::string(name);
    return s.empty() ? "-" : s;
}

// The form in which group, application and user names are compared. Storing and looking up must
// both go through it, or spellings meant to be the same name would miss each other.
std::string NameKey(const std::string& utf8) {
    return qrm::ToUtf8(qrm::FoldCase(qrm::FromUtf8(utf8)));
}

// Without a slash the text is a single address, the same as /32.
std::optional<Subnet> ParseSubnet(const std::string& text) {
    std::string addr = text;
    int bits = 32;
    if (auto slash = text.find('/'); slash != std::string::npos) {
        addr = text.substr(0, slash);
        std::string b = text.substr(slash + 1);
        // Only one or two digits get as far as stoi, so it can neither throw nor see a sign; 33 to
        // 99 are refused after it.
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        bits = std::stoi(b);
        if (bits > 32)
            return std::nullopt;
    }
    auto a = lbreply::ParseDotted(addr);
    if (!a)
        return std::nullopt;
    Subnet s;
    // Shifting a 32-bit value by 32 is undefined, so /0 is handled apart. /20 shifts by 12 and
    // gives 0xFFFFF000.
    s.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    s.net = ntohl(*a) & s.mask;
    return s;
}

// The IPv4 subnets of the interfaces as they are at the time of the call. A failed query gives an
// empty list, which a caller cannot tell from a machine without IPv4 addresses.
std::vector<Subnet> OwnSubnets() {
    std::vector<Subnet> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs can list an interface without an address or netmask, and lists other families
        // too; the casts below hold only for AF_INET.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET)
            continue;
        Subnet s;
        s.mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        s.net = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) & s.mask;
        out.push_back(s);
    }
    freeifaddrs(list);
    return out;
}

namespace {

// query_server, listen and allow are touched only when their key is present, so for an absent key
// the values that s came with stand.
void ReadServer(Checker& c, const toml::table& t, ServerConf& s) {
    const std::string w = "server";
    c.OnlyKeys(t, w,
               {"version",         "query_server", "extra_wait",     "listen",        "port",
                "report_port",     "allow",        "rate",           "burst",         "key_file",
                "pending_seconds", "min_free_mib", "max_clock_skew", "check_seconds", "rdp_port",
                "ica_port",        "xdmcp_port",   "status_socket",  "metrics",       "debug"});
    s.version = static_cast<uint16_t>(c.Number(t, "version", w, 1, 65535, 4));
    if (const toml::node* q = t.get("query_server")) {
        auto text = q->value<std::string>();
        auto a = text ? lbreply::ParseDotted(*text) : std::nullopt;
        // Zero reads the same in both byte orders, so the address needs no conversion for this
        // test.
        if (!a || *a == 0)
            c.Error(q, w + ".query_server: must be a dotted IPv4 address other than 0.0.0.0");
        else
            s.queryServer = a;
    }
    s.extraWait = static_cast<uint32_t>(c.Number(t, "extra_wait", w, 0, 3600, 0));
    if (t.get("listen")) {
        // The listed addresses replace the default ones instead of adding to them.
        s.listen.clear();
        for (auto& [text, node] : c.Strings(t, "listen", w)) {
            auto a = lbreply::ParseDotted(text);
            if (!a)
                c.Error(node, w + ".listen: not a dotted IPv4 address: " + text);
            else
                s.listen.push_back(*a);
        }
        if (s.listen.empty())
            c.Error(t.get("listen"), w + ".listen: names no address");
    }
    s.port = static_cast<uint16_t>(c.Number(t, "port", w, 1, 65535, 2683));
    s.reportPort = static_cast<uint16_t>(c.Number(t, "report_port", w, 1, 65535, 2684));
    if (t.get("allow")) {
        // The mere presence of the key turns the own subnets off, even when its list is empty; a
        // configuration that wants them beside others has to list them.
        s.allowOwnSubnets = false;
        for (auto& [text, node] : c.Strings(t, "allow", w)) {
            auto sn = ParseSubnet(text);
            if (!sn)
                c.Error(node, w + ".allow: not a subnet (a.b.c.d/n): " + text);
            else
                s.allow.push_back(*sn);
        }
    }
    s.rate = c.Real(t, "rate", w, 0.1, 1e6, 20);
    s.burst = c.Real(t, "burst", w, 1, 1e6, 40);
    s.keyFile = c.Text(t, "key_file", w, 4096);
    s.pendingSeconds = static_cast<unsigned>(c.Number(t, "pending_seconds", w, 1, 3600, 60));
    s.minFreeMiB = static_cast<unsigned>(c.Number(t, "min_free_mib", w, 0, 1 << 30, 128));
    s.maxSkewSeconds = static_cast<unsigned>(c.Number(t, "max_clock_skew", w, 1, 3600, 60));
    s.checkSeconds = static_cast<unsigned>(c.Number(t, "check_seconds", w, 1, 3600, 5));
    s.rdpPort = static_cast<uint16_t>(c.Number(t, "rdp_port", w, 1, 65535, 3389));
    s.icaPort = static_cast<uint16_t>(c.Number(t, "ica_port", w, 1, 65535, 1494));
    s.xdmcpPort = static_cast<uint16_t>(c.Number(t, "xdmcp_port", w, 1, 65535, 177));
    s.statusSocket = c.Text(t, "status_socket", w, 100, s.statusSocket);
    s.metrics = c.Text(t, "metrics", w, 64);
    if (!s.metrics.empty()) {
        auto colon = s.metrics.rfind(':');
        auto a = colon == std::string::npos ? std::nullopt
                                            : lbreply::ParseDotted(s.metrics.substr(0, colon));
        // The missing address is tested first, because without a colon the position npos + 1 would
        // wrap to 0. Any address whose top byte is 127 passes.
        if (!a || (ntohl(*a) >> 24) != 127 || colon + 1 >= s.metrics.size() ||
            s.metrics.find_first_not_of("0123456789", colon + 1) != std::string::npos)
            c.Error(t.get("metrics"), w + ".metrics: must be a loopback address and port "
                                          "(127.0.0.1:9683)");
    }
    s.debug = c.Flag(t, "debug", w, false);
}

// Without the key a group serves rdp alone. The list rdp, x gives 1 | 4 = 5. An unknown name adds
// no bit, so a list of nothing but unknown names is reported for each name and once more for being
// empty.
uint32_t ReadProtocols(Checker& c, const toml::table& t, const std::string& w) {
    if (!t.get("protocols"))
        return 1;
    uint32_t bits = 0;
    for (auto& [name, node] : c.Strings(t, "protocols", w)) {
        uint32_t b = ProtocolBit(name);
        if (!b)
            c.Error(node, w + ".protocols: unknown protocol \"" + name + "\" (rdp, ica, x)");
        bits |= b;
    }
    if (!bits)
        c.Error(t.get("protocols"), w + ".protocols: names no protocol");
    return bits;
}

} // namespace

std::optional<FarmConfig> ParseFarmConfig(const std::string& text, const std::string& path,
                                          std::vector<std::string>& errors) {
    size_t before = errors.size();
    Checker c(path, errors);
    std::optional<toml::table> parsed = ParseToml(text, path, errors);
    if (!parsed)
        return std::nullopt;
    const toml::table& root = *parsed;
    FarmConfig cfg;
    c.OnlyKeys(root, "file", {"server", "group", "application"});
    if (const toml::node* s = root.get("server")) {
        if (!s->is_table())
            c.Error(s, "server: must be a table");
        else
            ReadServer(c, *s->as_table(), cfg.server);
    }
    const uint16_t v = cfg.server.version;
    // Groups and applications share one set of names, since Farm::Choose looks among the groups
    // first and would never reach an application with the name of a group.
    std::set<std::string> names;
    std::map<uint32_t, Check> checks; // one way of checking each host
    // Collects pointers into the parsed document, so they are valid only while parsed lives. An
    // absent key gives an empty list and no error.
    auto tables = [&](const char* key) {
        std::vector<const toml::table*> out;
        if (const toml::node* n = root.get(key)) {
            const toml::array* a = n->as_array();
            if (!a || !a->is_array_of_tables())
                c.Error(n, std::string(key) + ": must be [[" + key + "]] tables");
            else
                for (const toml::node& e : *a)
                    out.push_back(e.as_table());
        }
        return out;
    };
    for (const toml::table* gt : tables("group")) {
        GroupConf g;
        std::string w = "group";
        c.OnlyKeys(*gt, w,
                   {"name", "enabled", "protocols", "program", "working_directory", "host"});
        g.name = c.Text(*gt, "name", w, 127);
        if (g.name.empty())
            c.Error(*gt, "group: needs a name");
        w = "group \"" + g.name + "\"";
        if (!g.name.empty() && !names.insert(NameKey(g.name)).second)
            c.Error(gt->get("name"), w + ": a group or application of this name comes earlier");
        g.enabled = c.Flag(*gt, "enabled", w, true);
        g.protocols = ReadProtocols(c, *gt, w);
        g.program = c.Text(*gt, "program", w, 255);
        g.workingDirectory = c.Text(*gt, "working_directory", w, 127);
        // Begun anew for each group: a host may serve several groups but stand only once in each.
        std::set<uint32_t> seen;
        if (const toml::node* hn = gt->get("host")) {
            const toml::array* ha = hn->as_array();
            if (!ha || !ha->is_array_of_tables())
                c.Error(hn, w + ".host: must be [[group.host]] tables");
            else
                for (const toml::node& he : *ha) {
                    const toml::table& ht = *he.as_table();
                    c.OnlyKeys(ht, w + " host", {"address", "weight", "check"});
                    HostRef h;
                    h.name = c.Text(ht, "address", w + " host", 255);
                    h.weight =
                        static_cast<unsigned>(c.Number(ht, "weight", w + " host", 1, 1000, 1));
                    std::string check = c.Text(ht, "check", w + " host", 16, "agent");
                    if (check == "connect")
                        h.check = Check::Connect;
                    else if (check != "agent")
                        c.Error(ht.get("check"),
                                w + " host.check: must be \"agent\" or \"connect\"");
                    if (h.name.empty()) {
                        c.Error(ht, w + " host: needs an address");
                        continue;
                    }
                    auto a = c.Resolve(h.name, ht.get("address"), w);
                    if (!a)
                        continue;
                    h.addr = *a;
                    // Compared by resolved address, so two names of one machine count as a repeat.
                    // Listed twice, the host would become two candidates in Farm::Choose and be
                    // drawn more often.
                    if (!seen.insert(h.addr).second) {
                        c.Error(ht.get("address"), w + ": host " + h.name + " is listed twice");
                        continue;
                    }
                    // Farm keeps a single state per address, with one way of checking, whichever
                    // groups list it. emplace leaves the first group's entry in place, and later
                    // groups are compared with that.
                    auto [it, fresh] = checks.emplace(h.addr, h.check);
                    if (!fresh && it->second != h.check)
                        c.Error(ht.get("check"), w + ": host " + h.name +
                                                     " is checked differently in another group");
                    g.hosts.push_back(h);
                }
        }
        // Every record must travel in the configured record format.
        lbreply::GroupRecord rec{1, g.protocols, 0, 0, g.name, g.program, g.workingDirectory};
        // The texts are encoded at their real length, once as a list record and once as a
        // best-host reply, so that a text too long shows when the configuration is read and not
        // when a client asks.
        std::string err;
        if (lbreply::EncodeGroupRecord(rec, v).size() + 8 > lbreply::kMaxDatagram ||
            lbreply::BestHostReply(v == 1 ? 3 : 13, v, {1, 0, g.program, g.workingDirectory}, err)
                .empty())
            c.Error(*gt, w + ": its texts do not fit a reply of server version " +
                             std::to_string(v) + (err.empty() ? "" : " (" + err + ")"));
        // Added even when errors were found, so that cfg.groups has one entry per group table in
        // the same order; the list check below uses one index for both. g must not be read after
        // the move.
        cfg.groups.push_back(std::move(g));
    }
    for (const toml::table* at : tables("application")) {
        AppConf a;
        std::string w = "application";
        c.OnlyKeys(*at, w, {"name", "program", "working_directory", "group"});
        a.name = c.Text(*at, "name", w, 127);
        if (a.name.empty())
            c.Error(*at, "application: needs a name");
        w = "application \"" + a.name + "\"";
        if (!a.name.empty() && !names.insert(NameKey(a.name)).second)
            c.Error(at->get("name"), w + ": a group or application of this name comes earlier");
        a.program = c.Text(*at, "program", w, 255);
        a.workingDirectory = c.Text(*at, "working_directory", w, 127);
        a.group = c.Text(*at, "group", w, 127);
        // The groups were all read before this loop, so an application may stand ahead of its
        // group in the file. Farm::Choose relies on the match found here, as its own lookup throws
        // for a missing group.
        bool found = false;
        for (const GroupConf& g : cfg.groups)
            found = found || NameKey(g.name) == NameKey(a.group);
        if (!found)
            c.Error(at->get("group") ? at->get("group") : static_cast<const toml::node*>(at),
                    w + ": names no configured group (\"" + a.group + "\")");
        std::string err;
        if (lbreply::EncodeAppRecord({a.name, a.program, a.workingDirectory}, v).size() + 8 >
                lbreply::kMaxDatagram ||
            lbreply::BestHostReply(v == 1 ? 3 : 13, v, {1, 0, a.program, a.workingDirectory}, err)
                .empty())
            c.Error(*at, w + ": its texts do not fit a reply of server version " +
                             std::to_string(v) + (err.empty() ? "" : " (" + err + ")"));
        cfg.apps.push_back(std::move(a));
    }
    // A list answer is at most 255 datagrams (its count is one byte).
    auto fits = [&](size_t n, const std::function<lbreply::Bytes(size_t, uint16_t)>& encode) {
        lbreply::AnswerShape shape;
        shape.versions = {v};
        std::string err;
        return !lbreply::ListAnswer(n, encode, shape, err).empty();
    };
    const std::vector<const toml::table*> groupTables = tables("group");
    if (!fits(cfg.groups.size(), [&](size_t i, uint16_t ver) {
            const GroupConf& g = cfg.groups[i];
            return lbreply::EncodeGroupRecord(
                {1, g.protocols, 0, 0, g.name, g.program, g.workingDirectory}, ver);
        }))
        c.Error(groupTables.empty() ? nullptr : groupTables.back(),
                "group: the list of " + std::to_string(cfg.groups.size()) +
                    " groups does not fit in 255 datagrams");
    // Applications are tested group by group, each list by itself, so many applications in all are
    // accepted as long as no single group has too many.
    for (size_t gi = 0; gi < cfg.groups.size(); ++gi) {
        const GroupConf& g = cfg.groups[gi];
        std::vector<const AppConf*> apps;
        for (const AppConf& a : cfg.apps)
            if (NameKey(a.group) == NameKey(g.name))
                apps.push_back(&a);
        if (!fits(apps.size(), [&](size_t i, uint16_t ver) {
                return lbreply::EncodeAppRecord(
                    {apps[i]->name, apps[i]->program, apps[i]->workingDirectory}, ver);
            }))
            c.Error(groupTables[gi], "group \"" + g.name + "\": the list of its " +
                                         std::to_string(apps.size()) +
                                         " applications does not fit in 255 datagrams");
    }
    // A farm whose hosts are all checked by connecting needs no key file. One message is enough,
    // so the loop stops at the first host with an agent.
    if (cfg.server.keyFile.empty() && !checks.empty())
        for (auto& [addr, check] : checks)
            if (check == Check::Agent) {
                c.Error(root.get("server") ? root.get("server") : nullptr,
                        "server.key_file: hosts with an agent need the agents' key file");
                break;
            }
    // Compared with the count at entry, so errors the caller had collected earlier do not make
    // this text fail.
    if (errors.size() != before)
        return std::nullopt;
    return cfg;
}

std::optional<FarmConfig> LoadFarmConfig(const std::string& path,
                                         std::vector<std::string>& errors) {
    std::optional<std::string> text = ReadConfigFile(path, errors);
    if (!text)
        return std::nullopt;
    return ParseFarmConfig(*text, path, errors);
}

} // namespace lbfarm
