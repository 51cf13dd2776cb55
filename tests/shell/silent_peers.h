#pragma once
// Local clients of the one-copy socket that never ask for anything, as a
// hostile or broken program of the same user could be.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace wm::test {

// A connection to the socket at `socket` that sends nothing; none when it could not connect.
UniqueFd connect_silently(const std::filesystem::path& socket);

// True once the other end has closed its side of `fd`.
bool closed_by_holder(int fd);

// `held` connections kept open, and `reconnecting` peers that connect again
// whenever the holder closes them, each sending nothing. They stop when told,
// or by themselves after `limit`.
class SilentPeers {
public:
    SilentPeers(std::filesystem::path socket, int held, int reconnecting, std::chrono::seconds limit);
    ~SilentPeers();
    SilentPeers(const SilentPeers&) = delete;
    SilentPeers& operator=(const SilentPeers&) = delete;

    // True while the peers still go on (neither told to stop nor out of time).
    bool going() const;
    void stop();

    std::atomic<int> held_open{0}, connections{0};

private:
    std::filesystem::path socket_;
    std::chrono::steady_clock::time_point end_;
    std::atomic<bool> stopped_{false};
    std::vector<UniqueFd> held_;
    std::vector<std::thread> threads_;
};

}  // namespace wm::test
