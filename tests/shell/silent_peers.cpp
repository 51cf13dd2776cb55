/*
 * Opens Unix-socket connections that never send anything. The constructor starts one thread that
 * connects up to `held` times and keeps each success, then idles. It also starts `reconnecting`
 * threads that connect, wait until the holder closes that connection, and connect again. All
 * threads loop on going(), which ends on stop() or at the deadline. The destructor stops and joins
 * them.
 */
#include "silent_peers.h"

#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace wm::test {

using namespace std::chrono_literals;

UniqueFd connect_silently(const std::filesystem::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

bool closed_by_holder(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    // A zero timeout keeps this from blocking. A peeked read of zero bytes means the far end shut
    // down, and the peek leaves any pending data unread.
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

SilentPeers::SilentPeers(std::filesystem::path socket, int held, int reconnecting, std::chrono::seconds limit)
    : socket_(std::move(socket)), end_(std::chrono::steady_clock::now() + limit) {
    threads_.emplace_back([this, held] {
        for (int i = 0; i < held && going(); ++i)
            if (auto fd = connect_silently(socket_)) {
                held_.push_back(std::move(fd));
                ++held_open;
            }
        while (going()) std::this_thread::sleep_for(10ms);
    });
    for (int i = 0; i < reconnecting; ++i)
        threads_.emplace_back([this] {
            while (going()) {
                auto fd = connect_silently(socket_);
                if (!fd) {
                    // A failed connect is retried after a millisecond instead of spinning.
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                ++connections;
                while (going() && !closed_by_holder(fd.get())) {
                    // Waiting at most 20 ms means going() is checked again at least that often.
                    pollfd p{fd.get(), POLLIN, 0};
                    ::poll(&p, 1, 20);
                }
            }
        });
}

SilentPeers::~SilentPeers() { stop(); }

bool SilentPeers::going() const { return !stopped_ && std::chrono::steady_clock::now() < end_; }

void SilentPeers::stop() {
    // The flag is set before joining; each loop sees it within about 20 ms.
    stopped_ = true;
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace wm::test
