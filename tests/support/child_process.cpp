/*
 * Starts programs for tests through posix_spawn, connecting standard input, output and errors to
 * pipes, files or /dev/null. It watches the child through a pidfd, so running() and wait() can
 * poll it without reaping it early. readLine keeps any partial line in buffer_, and readAll
 * returns that buffered text first. wait or kill reaps the child and sets pid_ to -1, after which
 * signal and kill do nothing; the destructor closes input, kills the child, then closes output.
 * runProgram combines these into a one-shot run that takes given input and returns merged output
 * and an exit code.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qbt::test {

namespace {

using Clock = std::chrono::steady_clock;

// An empty name sends the stream to /dev/null opened write-only, ignoring flags. Otherwise the
// file is opened with flags, and created with mode 0644 when they include O_CREAT.
void openOnto(posix_spawn_file_actions_t& actions, int fd, const std::string& file, int flags) {
    posix_spawn_file_actions_addopen(&actions, fd, file.empty() ? "/dev/null" : file.c_str(),
                                     file.empty() ? O_WRONLY : flags, 0644);
}

}  // namespace

// Clamps the time left to 0 so that poll returns at once after the deadline instead of getting a
// negative, endless timeout.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const Options& options) {
    ::signal(SIGPIPE, SIG_IGN);  // writing to a child that died must not end the test
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The copies dup2 makes onto
    // descriptors 0 and 1 do not carry it.
    if ((options.pipeInput && pipe2(in, O_CLOEXEC) != 0) ||
        (options.pipeOutput && pipe2(out, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipeInput)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipeOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        openOnto(actions, 1, options.outputFile, O_WRONLY | O_CREAT | O_TRUNC);
    // This runs after descriptor 1 is set up, so merged errors follow wherever output went.
    if (options.mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        openOnto(actions, 2, options.errorFile,
                 O_WRONLY | O_CREAT | (options.appendErrors ? O_APPEND : O_TRUNC));

    // argv[0] is the program itself. posix_spawn does not search PATH, so program must be a path.
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // The child gets this process's environment followed by the extraEnvironment entries.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.extraEnvironment.begin(), options.extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading sees end of file once the child and its
    // descendants close theirs.
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        pid_ = -1;
        return;
    }
    // The pidfd becomes readable when the child ends.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
    closeInput();
    kill();
    if (out_ >= 0) close(out_);
}

bool ChildProcess::running() const {
    if (pid_ <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    // A poll result of 0 means the pidfd is not readable, so the child is still running.
    return poll(&p, 1, 0) == 0;
}

bool ChildProcess::send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        // A failed write returns false; SIGPIPE is ignored, so writing to a dead child fails here
        // instead of ending the test.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

ChildProcess::Read ChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const std::size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return Read::Line;
        }
        if (out_ < 0) return Read::End;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Read::Timeout;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // At end of file the unterminated remainder is handed back as the last line, with End.
        if (n <= 0) {
            line = buffer_;
            buffer_.clear();
            return Read::End;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string text = std::move(buffer_);
    buffer_.clear();
    char chunk[4096];
    while (out_ >= 0) {
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout, int& status) {
    if (pid_ <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    // The pidfd is already readable, so waitpid reaps without blocking.
    if (waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    ended_ = true;
    close(pidfd_);
    pidfd_ = -1;
    return true;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!wait(timeout, status)) return -1;
    // Death by a signal reports 128 plus its number, so SIGKILL gives 137. A timeout gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaping here leaves no zombie behind.
    waitpid(pid_, &status, 0);
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = -1;
    pidfd_ = -1;
    ended_ = true;
}

ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::milliseconds timeout) {
    ChildProcess::Options options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.mergeErrors = true;
    ChildProcess child(program, arguments, options);
    child.send(input);
    child.closeInput();
    const auto deadline = Clock::now() + timeout;
    ProgramOutput run;
    run.output = child.readAll(timeout);
    // readAll and waitForExit share one deadline, so the whole run waits at most about timeout.
    run.exitCode = child.waitForExit(std::chrono::milliseconds(millisecondsUntil(deadline)));
    return run;
}

}  // namespace qbt::test
