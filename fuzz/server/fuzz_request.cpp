// Requests as qrm-lbd reads them: the strict parse, then the answer built from what it parsed
// (the choice of host included), which must always be a datagram a client can take.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/farm.h"
#include "server/lbreply.h"

namespace {

lbfarm::Farm& TestFarm() {
    static lbfarm::Farm* farm = [] {
        lbfarm::FarmConfig cfg;
        lbfarm::GroupConf g;
        g.name = "Sales";
        g.protocols = 5;
        g.program = "calc";
        g.hosts.push_back({"h", inet_addr("198.18.0.10"), 1, lbfarm::Check::Connect});
        cfg.groups.push_back(g);
        cfg.apps.push_back({"Editor", "edit", "/w", "Sales"});
        auto* f = new lbfarm::Farm(1);
        f->Configure(cfg);
        return f;
    }();
    return *farm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lbreply;
    Decoded strict = DecodeRequest(data, size, Parse::Strict);
    Decoded lenient = DecodeRequest(data, size, Parse::Lenient);
    if (!strict.request) {
        if (strict.error.empty())
            abort();
        return 0;
    }
    // What the strict form takes, the lenient form takes alike.
    const Request& r = *strict.request;
    if (!lenient.request || lenient.request->kind != r.kind || lenient.request->group != r.group ||
        lenient.request->user != r.user || size > kMaxDatagram)
        abort();
    if (r.kind != Kind::BestHost && r.kind != Kind::BestHostV1)
        return 0;
    if (r.protocol != 1 && r.protocol != 2 && r.protocol != 4)
        abort();
    lbfarm::Farm& farm = TestFarm();
    auto now = lbfarm::Clock::now();
    farm.Checked(inet_addr("198.18.0.10"), 1, now);
    lbfarm::Choice c = farm.Choose(r.group, r.protocol, r.user, now);
    std::string err;
    for (uint16_t version : {1, 3, 4}) {
        Bytes reply =
            BestHostReply(r.type, version, {c.hostNet, 0, c.program, c.workingDirectory}, err);
        if (reply.empty() || reply.size() > kMaxDatagram)
            abort();
    }
    // Pending sessions expire; keep the farm from growing without bound over a long run.
    farm.Hosts().begin()->second.pending.clear();
    return 0;
}
