#pragma once
// The few things the server needs from the operating system. Everything here is implemented in
// platform_posix.cpp; the rest of the server is portable C++.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qbt::server::platform {

// Today's local date as "YYYYMMDD".
std::string localDate();

// A moment as UTC text "YYYY-MM-DDThh:mm:ssZ", and back (-1 when the text is not of that form).
std::string utcText(std::int64_t secondsSinceEpoch);
std::int64_t utcSeconds(const std::string& text);

// True for the text of an IPv4 or IPv6 address.
bool isIpAddress(const std::string& text);

// A client that goes away during an answer must cost that answer only, not end the process.
void ignoreBrokenPipes();

// Shuts down and closes a socket (a thread blocked on a listening socket wakes up).
void closeSocket(int socket);

// Reads one line from standard input, without echo when it is a terminal. Nothing when the input
// ends before a line or the line is longer than maxBytes.
std::optional<std::string> readSecretLine(const char* prompt, std::size_t maxBytes);

// Writes a file whole: the bytes go into a new file beside it first (permission bits mode), which
// then takes the name: replacing an existing file when replace is true, and refusing to when it
// is false (an existing file is never touched then). False, with a reason in error, on failure.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                    bool replace, std::string& error);

// Turns SIGTERM and SIGINT into one call of onStop on a thread of its own. Construct it before
// any other thread starts, so that no other thread receives those signals.
class StopSignals {
  public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

}  // namespace qbt::server::platform
