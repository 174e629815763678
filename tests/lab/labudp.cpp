// qrm-lab-udp: a small UDP peer for the lab's own checks, run inside a lab host.
//   qrm-lab-udp listen PORT SECONDS        prints "FROM TEXT" per datagram until SECONDS pass
//   qrm-lab-udp log PORT SECONDS           prints "MS FROM LENGTH" per datagram, MS the arrival on
//                                          the monotonic clock (the same in every namespace)
//   qrm-lab-udp send ADDRESS PORT TEXT     one datagram (broadcast allowed)
//   qrm-lab-udp echo PORT                  answers every datagram with its own bytes, for ever
//   qrm-lab-udp ping ADDRESS PORT COUNT    COUNT datagrams one after the other, each waiting up
//                                          to 2 s for its echo; prints the round trip in ms or
//                                          "lost" per datagram
// The ready line "ready" is printed once the socket is bound (listen and echo).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Socket(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("qrm-lab-udp: bind");
        exit(2);
    }
    return fd;
}

sockaddr_in Address(const char* text, const char* port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    if (inet_pton(AF_INET, text, &a.sin_addr) != 1) {
        fprintf(stderr, "qrm-lab-udp: bad address %s\n", text);
        exit(2);
    }
    return a;
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

int Usage() {
    fprintf(stderr,
            "usage: qrm-lab-udp listen|log PORT SECONDS | send ADDRESS PORT TEXT | echo PORT "
            "| ping ADDRESS PORT COUNT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3)
        return Usage();
    std::string mode = argv[1];
    char buf[2048];
    if ((mode == "listen" || mode == "log") && argc == 4) {
        int fd = Socket(atoi(argv[2]));
        printf("ready\n");
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[3]));
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !Readable(fd, static_cast<int>(left)))
                return 0;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                continue;
            buf[n] = 0;
            if (mode == "log") {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                printf("%lld %s %zd\n",
                       static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                       inet_ntoa(from.sin_addr), n);
            } else {
                printf("%s %s\n", inet_ntoa(from.sin_addr), buf);
            }
        }
    }
    if (mode == "send" && argc == 5) {
        int fd = Socket(0);
        sockaddr_in to = Address(argv[2], argv[3]);
        if (sendto(fd, argv[4], strlen(argv[4]), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
            0) {
            perror("qrm-lab-udp: sendto");
            return 1;
        }
        return 0;
    }
    if (mode == "echo" && argc == 3) {
        int fd = Socket(atoi(argv[2]));
        printf("ready\n");
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 0)
                sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    if (mode == "ping" && argc == 5) {
        int fd = Socket(0);
        sockaddr_in to = Address(argv[2], argv[3]);
        int count = atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            std::string tag = "ping" + std::to_string(i);
            auto start = std::chrono::steady_clock::now();
            sendto(fd, tag.data(), tag.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            bool got = false;
            // Late echoes of earlier datagrams are skipped by their tag.
            while (!got) {
                auto waited = std::chrono::steady_clock::now() - start;
                int left =
                    2000 -
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
                if (left <= 0 || !Readable(fd, left))
                    break;
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                got = n == static_cast<ssize_t>(tag.size()) &&
                      memcmp(buf, tag.data(), tag.size()) == 0;
            }
            if (got)
                printf("%.1f\n", std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
            else
                printf("lost\n");
        }
        return 0;
    }
    return Usage();
}
