// The relay's handling of any datagram from anyone: it never crashes, never grows without bound,
// and everything it sends parses.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/MediaRelay.h"

using namespace zv::server;
using zv::nembra::Packet;
using zv::nembra::Type;

namespace {

constexpr int64_t kNow = 1'700'000'000;
constexpr uint32_t kChannel = 9;

uint32_t Key(RelayRole role) {
    RelaySecret s;
    return IssueRelayKey(s, role, kChannel, kNow, 3600);
}

}  // namespace

// Input: datagrams, each behind a selector byte and a 16-bit length. Selector bits 0-1: the sender
// (the publisher, the viewer, two strangers); bit 2: put the sender's real cookie in bytes 8..11,
// so pieces reach the fan-out; bits 3-7: milliseconds to step the clock by first x 64.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RelayLimits limits;
    limits.max_peers = 64;
    RelayCore core(RelaySecret{}, limits, [] { return kNow; });
    const RelayEndpoint at[4] = {{0x0100007F, 1}, {0x0100007F, 2}, {0x0200007F, 3}, {0x0300007F, 4}};
    int64_t now_us = 1'000'000;
    uint32_t cookies[4] = {};
    std::vector<RelayOut> out;
    const auto collect = [&] {
        out.clear();
        core.Collect(now_us, out);
        for (const RelayOut &o : out) {
            if (!o.datagram || !zv::nembra::Parse(o.datagram->data(), o.datagram->size())) abort();
            auto p = zv::nembra::Parse(o.datagram->data(), o.datagram->size());
            if (p->type == Type::kWelcome && p->result == 0)
                for (int i = 0; i < 4; ++i)
                    if (at[i] == o.to) cookies[i] = p->cookie;
        }
    };
    for (int i = 0; i < 2; ++i) {
        Packet hello{Type::kHello, kChannel};
        hello.key = Key(i == 0 ? RelayRole::kPublish : RelayRole::kView);
        hello.session = uint32_t(i + 1);
        hello.role = i == 0 ? zv::nembra::Role::kPublish : zv::nembra::Role::kView;
        hello.wants = 3;
        const auto bytes = zv::nembra::Encode(hello);
        core.Receive(at[i], bytes.data(), bytes.size(), now_us);
    }
    collect();
    for (size_t pos = 0; pos + 3 <= size;) {
        const uint8_t selector = data[pos];
        size_t n = data[pos + 1] | data[pos + 2] << 8;
        pos += 3;
        n = std::min(n, size - pos);
        std::vector<uint8_t> datagram(data + pos, data + pos + n);
        pos += n;
        const int who = selector & 3;
        if ((selector & 4) && datagram.size() >= 12)
            for (int i = 0; i < 4; ++i) datagram[8 + i] = static_cast<uint8_t>(cookies[who] >> (8 * i));
        now_us += int64_t(selector >> 3) * 64'000;
        core.Receive(at[who], datagram.data(), datagram.size(), now_us);
        core.Tick(now_us);
        collect();
        if (core.stats().peers > limits.max_peers) abort();
    }
    return 0;
}
