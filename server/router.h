#pragma once
// httplib's routing, for the requests the listener has read whole.

#include <httplib.h>

#include <functional>
#include <thread>

namespace qbt::server {

class Router final : public httplib::Server {
  public:
    ~Router() override { stopIdling(); }

    // Runs before the routing, on the request as parsed (its ranges included).
    void setSetup(std::function<void(httplib::Request&)> setup) { setup_ = std::move(setup); }

    // last: the answer closes the connection. True when the connection may carry another
    // request (the answer left whole and the client did not ask to close).
    bool handle(httplib::Stream& stream, bool last);

    // httplib streams the answers of content providers (downloads) only while it believes it is
    // listening: its accept loop runs on a socket that no client can reach, until stopIdling().
    bool startIdling();
    void stopIdling();

  private:
    struct NoTasks final : httplib::TaskQueue {
        void enqueue(std::function<void()>) override {}
        void shutdown() override {}
    };
    std::thread idler_;
    std::function<void(httplib::Request&)> setup_;
};

}  // namespace qbt::server
