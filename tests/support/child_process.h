#pragma once
// A program started for a test, without Qt (Linux: posix_spawn and pidfd): its standard input a
// pipe or nothing, its output a pipe or files. What remains running is killed at the end.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qbt::test {

class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> extraEnvironment;  // NAME=value, added to this process's
        bool pipeInput = false;                     // else /dev/null
        bool pipeOutput = false;                    // standard output through a pipe
        bool mergeErrors = false;                   // standard error with standard output
        std::string outputFile;                     // else: a file, or /dev/null when ""
        std::string errorFile;                      // /dev/null when ""
        bool appendErrors = false;                  // else the error file starts empty
    };
    enum class Read { Line, End, Timeout };

    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || ended_; }
    pid_t pid() const { return pid_; }
    bool running() const;

    bool send(const std::string& text);
    void closeInput();
    // The next line without its newline, the end of the output, or nothing in time.
    Read readLine(std::string& line, std::chrono::milliseconds timeout);
    // Everything it writes until its output ends or the time is up.
    std::string readAll(std::chrono::milliseconds timeout);

    // Waits for the end; false when it did not end in time. status is the raw wait status.
    bool wait(std::chrono::milliseconds timeout, int& status);
    // The exit code (128 + the signal when one ended it), or -1 when it did not end in time.
    int waitForExit(std::chrono::milliseconds timeout);
    void signal(int number);
    void kill();  // SIGKILL, and the end reaped

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ended_ = false;
    std::string buffer_;
};

// Milliseconds left until deadline, 0 when it has passed (for poll).
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

struct ProgramOutput {
    int exitCode = -1;   // -1: did not end in time
    std::string output;  // standard output and standard error
};
// Runs a program to its end with the given standard input (a few kilobytes at most).
ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::minutes(1));

}  // namespace qbt::test
