// The link between two network namespaces: attaches to a TUN device of the
// same name in each, and hands every packet read on one side to the other
// after half the round trip. No bandwidth limit, no loss, no reordering.
//
//   bench_network_forwarder NAMESPACE_A NAMESPACE_B DEVICE RTT_MS
//
// The devices must exist already (`ip -n NS tuntap add dev DEVICE mode tun`);
// addresses and routes are the caller's. Runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <queue>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_network_forwarder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The TUN device's file descriptor, opened inside the namespace: a TUN file
// belongs to the namespace it was opened in, whatever thread reads it later.
int openTunIn(const std::string &netns, const std::string &device)
{
    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || target < 0)
        fail("cannot open the namespace " + netns);
    if (setns(target, CLONE_NEWNET) != 0)
        fail("cannot enter the namespace " + netns);
    const int tun = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (tun < 0)
        fail("cannot open /dev/net/tun in " + netns);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
    if (ioctl(tun, TUNSETIFF, &request) != 0)
        fail("cannot attach to " + device + " in " + netns);
    if (setns(home, CLONE_NEWNET) != 0)
        fail("cannot return to the first namespace");
    close(target);
    close(home);
    return tun;
}

struct Packet
{
    std::int64_t releaseNs;
    std::uint64_t sequence; // arrival order among packets released at the same moment
    int toFd;
    std::vector<char> bytes;
};

struct LaterFirst
{
    bool operator()(const Packet &a, const Packet &b) const
    {
        return a.releaseNs != b.releaseNs ? a.releaseNs > b.releaseNs : a.sequence > b.sequence;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_network_forwarder NAMESPACE_A NAMESPACE_B DEVICE RTT_MS\n");
        return 2;
    }
    char *end = nullptr;
    const double rttMs = std::strtod(argv[4], &end);
    if (*end != '\0' || !(rttMs >= 0 && rttMs <= 10000)) {
        std::fprintf(stderr, "bench_network_forwarder: RTT_MS must be 0 to 10000, not \"%s\"\n", argv[4]);
        return 2;
    }
    const std::int64_t holdNs = std::int64_t(rttMs * 1e6 / 2);

    struct sigaction onStop
    {
    };
    onStop.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGINT, &onStop, nullptr);
    sigaction(SIGTERM, &onStop, nullptr);
    // Wake-ups at the release time, not up to 50 µs later.
    prctl(PR_SET_TIMERSLACK, 1UL);

    const int fds[2] = {openTunIn(argv[1], argv[3]), openTunIn(argv[2], argv[3])};
    std::priority_queue<Packet, std::vector<Packet>, LaterFirst> held;
    std::uint64_t sequence = 0;
    std::uint64_t forwarded = 0, dropped = 0;
    std::printf("forwarding %s <-> %s on %s, each way %.3f ms\n", argv[1], argv[2], argv[3], holdNs / 1e6);
    std::fflush(stdout);

    std::vector<char> buffer(65536);
    while (!stopRequested) {
        std::int64_t now = nowNs();
        while (!held.empty() && held.top().releaseNs <= now) {
            const Packet &p = held.top();
            // A TUN write hands the packet to the kernel at once; it fails only
            // for a packet the kernel will not take, which a real link drops too.
            if (write(p.toFd, p.bytes.data(), p.bytes.size()) < 0)
                ++dropped;
            else
                ++forwarded;
            held.pop();
        }
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        timespec wait{};
        timespec *timeout = nullptr;
        if (!held.empty()) {
            const std::int64_t left = std::max<std::int64_t>(0, held.top().releaseNs - nowNs());
            wait.tv_sec = left / 1000000000;
            wait.tv_nsec = left % 1000000000;
            timeout = &wait;
        }
        if (ppoll(polled, 2, timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        now = nowNs();
        for (int side = 0; side < 2; ++side) {
            if (!(polled[side].revents & POLLIN))
                continue;
            // Everything waiting now, so a burst is held as a burst.
            for (;;) {
                const ssize_t n = read(fds[side], buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        break;
                    fail("read");
                }
                held.push(
                    {now + holdNs, sequence++, fds[1 - side], std::vector<char>(buffer.data(), buffer.data() + n)});
            }
        }
    }
    std::printf("forwarded %llu packets, dropped %llu\n", static_cast<unsigned long long>(forwarded),
                static_cast<unsigned long long>(dropped));
    return 0;
}
