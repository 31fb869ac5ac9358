/*
 * Passes one already-read stream through httplib's request processing and runs httplib's accept
 * loop on an unreachable socket so that httplib counts itself as running. stopIdling, also called
 * by the destructor, closes that socket and joins the loop.
 */
#include "router.h"

#include "listener.h"
#include "platform.h"

#include <chrono>

namespace qbt::server {

bool Router::handle(httplib::Stream& stream, bool last) {
    bool closed = false;
    const bool written = process_request(stream, last, closed, setup_);
    return written && !closed && !last;
}

bool Router::startIdling() {
    const int socket = unreachableListeningSocket();
    if (socket < 0) return false;
    // Any connection the idle loop accepts is dropped by NoTasks.
    new_task_queue = [] { return new NoTasks; };
    svr_sock_ = socket;
    idler_ = std::thread([this] { listen_after_bind(); });
    // The loop is polled every millisecond for up to about five seconds.
    for (int i = 0; i < 5000 && !is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return is_running();
}

void Router::stopIdling() {
    const auto socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) platform::closeSocket(socket);
    if (idler_.joinable()) idler_.join();
}

}  // namespace qbt::server
