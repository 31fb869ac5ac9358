#pragma once

#include "child_process.h"

#include <chrono>
#include <string>
#include <vector>

namespace qbt::picture::test {

// The real picture worker program, driven through its stdin and stdout; its stderr goes to a file.
class WorkerProcess {
  public:
    using Read = qbt::test::ChildProcess::Read;

    WorkerProcess(const std::vector<std::string>& arguments, const std::string& stderrFile,
                  const std::vector<std::string>& extraEnvironment = {})
        : child_(QBT_PICTURE_WORKER, arguments, options(stderrFile, extraEnvironment)) {}

    bool send(const std::string& text) { return child_.send(text); }
    // The next line without its newline, the end of the worker's output, or nothing within the
    // time allowed (the worker hangs).
    Read readLine(std::string& line, int timeoutSeconds = 60) {
        return child_.readLine(line, std::chrono::seconds(timeoutSeconds));
    }
    void closeInput() { child_.closeInput(); }
    // Waits for the end of the process (call after its output ended); the raw wait status.
    int wait() {
        int status = 0;
        child_.wait(std::chrono::minutes(5), status);
        return status;
    }

  private:
    static qbt::test::ChildProcess::Options options(const std::string& stderrFile,
                                                    const std::vector<std::string>& environment) {
        qbt::test::ChildProcess::Options o;
        o.extraEnvironment = environment;
        o.pipeInput = true;
        o.pipeOutput = true;
        o.errorFile = stderrFile;
        o.appendErrors = true;
        return o;
    }

    qbt::test::ChildProcess child_;
};

}  // namespace qbt::picture::test
