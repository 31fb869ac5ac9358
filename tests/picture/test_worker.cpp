/*
 * Runs the real picture worker as a child process and drives it through its line protocol. A
 * request goes in on stdin, one answer line comes back on stdout, and stderr collects in a file
 * that must stay empty. The helpers send a request and decode its answer, check the headers of the
 * written page and thumbnail, and end a worker by closing its input. The tests cover the whole
 * corpus, a crash, exotic paths, refused arguments and mutated pictures. Each worker takes many
 * requests in turn, and a worker that ended is replaced by a new one.
 */
#include "corpus_table.h"
#include "picture_header.h"
#include "picture_test_support.h"
#include "request.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

using namespace qbt::picture;
using namespace qbt::picture::test;

namespace {

// Sends one request and reads its answer; a worker that neither answers nor ends fails the test.
WorkerProcess::Read ask(WorkerProcess& worker, const std::string& source, const std::string& page,
                        const std::string& thumb, WorkerAnswer& answer) {
    EXPECT_TRUE(worker.send(encodeRequest(source, page, thumb)));
    std::string line;
    // The Read result lets callers tell a crash (End) from an answer; a Timeout fails the test
    // here but is still returned.
    const WorkerProcess::Read read = worker.readLine(line);
    EXPECT_NE(read, WorkerProcess::Read::Timeout) << "no answer for " << source;
    // The answer is decoded only from a real line; on End or Timeout, answer keeps whatever it
    // held before.
    if (read == WorkerProcess::Read::Line) {
        EXPECT_TRUE(decodeAnswer(line, answer)) << line;
    }
    return read;
}

std::string fileText(const std::string& path) {
    // The whole file is read as raw bytes, so any stderr output at all shows up in the comparison.
    const auto bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void expectPageAndThumbnail(const std::string& page, const std::string& thumb,
                            const std::string& what) {
    // Every picture here must give a 2048 × 1500 JPEG page and a 120 × 88 JPEG thumbnail, whatever
    // its own size; the answer reports the source size separately.
    const PictureHeader p = readPictureHeader(page), t = readPictureHeader(thumb);
    EXPECT_EQ(p.format, PictureFormat::Jpeg) << what;
    EXPECT_EQ(p.width, 2048) << what;
    EXPECT_EQ(p.height, 1500) << what;
    EXPECT_EQ(t.format, PictureFormat::Jpeg) << what;
    EXPECT_EQ(t.width, 120) << what;
    EXPECT_EQ(t.height, 88) << what;
}

// Ends the worker by closing its input: it must stop at once, with nothing more said.
void expectCleanEnd(WorkerProcess& worker, const std::string& stderrFile) {
    // Closing stdin is the stop signal. readLine must then report End with no partial text, and
    // the exit status must be 0.
    worker.closeInput();
    std::string rest;
    EXPECT_EQ(worker.readLine(rest), WorkerProcess::Read::End);
    EXPECT_EQ(rest, "");
    const int status = worker.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Quiet, and no sanitizer found anything in it.
    EXPECT_EQ(fileText(stderrFile), "");
}

}  // namespace

// One worker, with limits, takes the whole corpus: every good picture becomes its two files,
// every bad one is refused with its code and leaves nothing behind.
TEST(PictureWorker, TakesTheWholeCorpusOnePictureAfterAnother) {
    TempFolder folder;
    const std::string errors = folder.file("stderr.txt");
    // Limits of 2048 MB and 60 CPU seconds apply to the whole run of the corpus, since one worker
    // takes every picture.
    WorkerProcess worker({"--memory-mb", "2048", "--cpu-seconds", "60"}, errors);
    // Gathers every name from both tables, so the scan of the corpus folder below can flag any
    // file with no expected outcome.
    std::set<std::string> listed;
    // Shared by both loops, so output names (B-1.jpg, B-1t.jpg, B-2.jpg…) never repeat.
    int n = 0;

    for (const GoodPicture& p : goodPictures()) {
        listed.insert(p.name);
        const std::string page = folder.file("B-" + std::to_string(++n) + ".jpg");
        const std::string thumb = folder.file("B-" + std::to_string(n) + "t.jpg");
        WorkerAnswer a;
        // ASSERT stops the test when the worker ended or hung, because every later request would
        // go to a dead process.
        ASSERT_EQ(ask(worker, corpusFile(p.name), page, thumb, a), WorkerProcess::Read::Line)
            << p.name;
        EXPECT_TRUE(a.ok) << p.name << ": " << a.code << " " << a.message;
        EXPECT_EQ(a.width, p.width) << p.name;
        EXPECT_EQ(a.height, p.height) << p.name;
        expectPageAndThumbnail(page, thumb, p.name);
    }
    for (const BadPicture& p : badPictures()) {
        listed.insert(p.name);
        const std::string page = folder.file("B-" + std::to_string(++n) + ".jpg");
        const std::string thumb = folder.file("B-" + std::to_string(n) + "t.jpg");
        WorkerAnswer a;
        ASSERT_EQ(ask(worker, corpusFile(p.name), page, thumb, a), WorkerProcess::Read::Line)
            << p.name;
        EXPECT_FALSE(a.ok) << p.name;
        EXPECT_EQ(a.code, p.code) << p.name << ": " << a.message;
        EXPECT_FALSE(a.message.empty()) << p.name;
        // A refused picture must leave neither the page nor the thumbnail behind.
        EXPECT_FALSE(std::filesystem::exists(page)) << p.name;
        EXPECT_FALSE(std::filesystem::exists(thumb)) << p.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(QBT_PICTURE_CORPUS)) {
        const std::string name = entry.path().filename().string();
        // README.md is the only non-picture file allowed in the corpus folder.
        if (name != "README.md") {
            EXPECT_TRUE(listed.count(name)) << name << " has no expected outcome";
        }
    }

    WorkerAnswer a;
    // A source that does not exist gives "unreadable".
    ask(worker, folder.file("no-such-photo.jpg"), folder.file("x.jpg"), folder.file("xt.jpg"), a);
    EXPECT_EQ(a.code, "unreadable");
    // The folder "gone" is never created, so writing the page fails.
    ask(worker, corpusFile("flat-1000x800.png"), folder.file("gone/x.jpg"),
        folder.file("gone/xt.jpg"), a);
    EXPECT_EQ(a.code, "writefailed");
    // The page's folder exists but the thumbnail's does not. The check after this request requires
    // that the page written first does not remain.
    ask(worker, corpusFile("flat-1000x800.png"), folder.file("y.jpg"), folder.file("gone/yt.jpg"),
        a);
    EXPECT_EQ(a.code, "writefailed");
    EXPECT_FALSE(std::filesystem::exists(folder.file("y.jpg")));

    // Malformed request lines, the empty line included, each get the same fixed answer, and the
    // worker keeps taking requests after them.
    for (const char* line :
         {"\n", "just one field\n", "two\tfields\n", "a\tb\tc\td\n", "bad\\escape\tb\tc\n"}) {
        ASSERT_TRUE(worker.send(line));
        std::string answer;
        ASSERT_EQ(worker.readLine(answer), WorkerProcess::Read::Line) << line;
        EXPECT_EQ(answer, "ERR unreadable bad request") << line;
    }
    expectCleanEnd(worker, errors);
}

// A crash in a decoder ends the worker without an answer for that picture, and only that one:
// a fresh worker takes the next.
TEST(PictureWorker, ACrashCostsOnePicture) {
    TempFolder folder;
    const std::string errors = folder.file("stderr.txt");
    // A good PNG copied under a name that holds the text set in the environment below. The worker
    // must abort with SIGABRT on this file, as the status check requires.
    const std::string crashing = folder.file("crash-here.png");
    std::filesystem::copy_file(corpusFile("flat-1000x800.png"), crashing);
    const std::vector<std::string> env = {"QBT_WORKER_CRASH_ON=crash-here"};

    WorkerProcess worker({"--cpu-seconds", "30"}, errors, env);
    WorkerAnswer a;
    ASSERT_EQ(ask(worker, corpusFile("red-half-400x300.gif"), folder.file("A-1.jpg"),
                  folder.file("A-1t.jpg"), a),
              WorkerProcess::Read::Line);
    EXPECT_TRUE(a.ok);
    // The crash shows as the end of output with no answer line.
    EXPECT_EQ(ask(worker, crashing, folder.file("A-2.jpg"), folder.file("A-2t.jpg"), a),
              WorkerProcess::Read::End);
    const int status = worker.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(folder.file("A-2.jpg")));
    // Files written for the request before the crash stay complete.
    expectPageAndThumbnail(folder.file("A-1.jpg"), folder.file("A-1t.jpg"), "before the crash");

    // The same stderr file is reused and appended to. The final check that it is empty therefore
    // also requires that the aborted worker wrote nothing there. The A-2 paths are reused, so the
    // fresh worker writes where the crash left nothing.
    WorkerProcess fresh({"--cpu-seconds", "30"}, errors, env);
    ASSERT_EQ(ask(fresh, corpusFile("orientation-6.jpg"), folder.file("A-2.jpg"),
                  folder.file("A-2t.jpg"), a),
              WorkerProcess::Read::Line);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 400);
    expectCleanEnd(fresh, errors);
}

// Tabs, line breaks, backslashes and Chinese in every path survive the trip through the process.
TEST(PictureWorker, AnyPathReachesTheWorkerExactly) {
    TempFolder folder;
    const std::string errors = folder.file("stderr.txt");
    // A source path with a tab, backslash, newline, return, space and Chinese. POSIX file names
    // may hold any byte except '/' and NUL, so the copy succeeds.
    const std::string odd = folder.path() + "/老師\t的\\照片\n第 1 張\r.jpg";
    std::filesystem::copy_file(corpusFile("photo-1600x1200.jpg"), odd);
    const std::string page = folder.path() + "/書\t1\\-00001\n.jpg",
                      thumb = folder.path() + "/書\t1\\-00001\nt.jpg";

    // No arguments: the worker runs without limits.
    WorkerProcess worker({}, errors);
    WorkerAnswer a;
    ASSERT_EQ(ask(worker, odd, page, thumb, a), WorkerProcess::Read::Line);
    EXPECT_TRUE(a.ok) << a.code << " " << a.message;
    EXPECT_EQ(a.width, 1600);
    expectPageAndThumbnail(page, thumb, "odd names");
    expectCleanEnd(worker, errors);
}

TEST(PictureWorker, RefusesBadArgumentsWithoutReading) {
    TempFolder folder;
    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {"--memory-mb"}, {"--memory-mb", "0"}, {"--memory-mb", "99999999999"},
        {"--cpu-seconds", "ten"}, {"--cpu-seconds", "-5"}, {"--nice", "5"},
        {"--memory-mb", "512", "extra"},
    };
    // clang-format on
    for (const auto& arguments : cases) {
        // The file name is the same each round; it is removed at the end of each case so that
        // appended output from an earlier case cannot satisfy the usage check.
        const std::string errors = folder.file("stderr.txt");
        WorkerProcess worker(arguments, errors);
        std::string line;
        // Refusing arguments means no answer line: stdout ends at once and the worker exits with
        // status 2.
        EXPECT_EQ(worker.readLine(line), WorkerProcess::Read::End) << arguments[0];
        EXPECT_EQ(line, "");
        const int status = worker.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
            << arguments[0] << " status " << status;
        EXPECT_NE(fileText(errors).find("usage: QBT_PictureWorker"), std::string::npos);
        std::filesystem::remove(errors);
    }
}

// Mutants of the pictures our own readers take apart (WebP, TIFF, HEIC, the row-by-row PNG
// reader and the mended bitmap headers; bits flipped, cut short, sizes overwritten) each get an
// answer in time, and a page is written only for a picture that decoded: a broken file costs
// only itself. Deterministic, 30 mutants of each of eight pictures.
TEST(PictureWorker, MutatedPicturesOfEveryReaderCostOnlyThemselves) {
    TempFolder folder;
    const std::string errors = folder.file("stderr.txt");
    auto worker = std::make_unique<WorkerProcess>(
        std::vector<std::string>{"--memory-mb", "2048", "--cpu-seconds", "60"}, errors);
    // A fixed seed makes the mutants the same on every run.
    std::uint32_t seed = 20261213;
    // A linear congruential step, wrapping modulo 2^32 through unsigned overflow. It drops the low
    // 8 bits, which change with short periods, then reduces into 0..below-1. below must not be
    // zero, so each picture must be longer than 16 bytes.
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    int answered = 0, decoded = 0, crashed = 0, n = 0;
    for (const char* name :
         {"webp-lossy-400x300.webp", "webp-lossless-alpha-400x300.webp", "multipage-400x300.tiff",
          "rgb16-640x480.tiff", "heic-turn1-mirror.heic", "interlaced-800x600.png",
          "palette-alpha-300x200.png", "bmp-v5-palette-400x300.bmp"}) {
        const Bytes original = readBytes(corpusFile(name));
        for (int m = 0; m < 30; ++m) {
            Bytes bytes = original;
            // m % 3 cycles through three kinds of damage, so each picture gets 10 mutants of each
            // kind.
            switch (m % 3) {
                case 0:  // a few bits flipped past the signature
                    // Flips single bits at offsets from 12 on, leaving the first 12 bytes as they
                    // were.
                    for (int k = 0; k < 1 + static_cast<int>(next(8)); ++k)
                        bytes[12 + next(static_cast<std::uint32_t>(bytes.size() - 12))] ^=
                            static_cast<unsigned char>(1u << next(8));
                    break;
                case 1:  // cut short
                    // Keeps between 12 and size-1 bytes.
                    bytes.resize(12 + next(static_cast<std::uint32_t>(bytes.size() - 12)));
                    break;
                default:  // a size or an offset made huge
                    // Writes four 0xFF bytes in a row, starting between 12 and size-5, so the run
                    // always ends inside the file.
                    for (int k = 0; k < 4; ++k)
                        bytes[(12 + next(static_cast<std::uint32_t>(bytes.size() - 16)) + k)] =
                            0xFF;
                    break;
            }
            // Each mutant overwrites the same source file.
            const std::string source = folder.file("mutant.bin");
            writeBytes(source, bytes);
            const std::string page = folder.file("M-" + std::to_string(++n) + ".jpg");
            const std::string thumb = folder.file("M-" + std::to_string(n) + "t.jpg");
            WorkerAnswer a;
            const WorkerProcess::Read read = ask(*worker, source, page, thumb, a);
            ASSERT_NE(read, WorkerProcess::Read::Timeout) << name << " mutant " << m;
            // On a crash the old worker is dropped and a new one takes the next mutant; the crash
            // is counted and fails the test after the loop.
            if (read == WorkerProcess::Read::End) {  // a decoder crashed: a fresh worker goes on
                ++crashed;
                worker = std::make_unique<WorkerProcess>(
                    std::vector<std::string>{"--memory-mb", "2048", "--cpu-seconds", "60"}, errors);
                continue;
            }
            ++answered;
            if (a.ok) {
                ++decoded;
                // A mutant that still decodes must produce the full-size page and thumbnail like
                // an intact picture.
                expectPageAndThumbnail(page, thumb, name);
            } else {
                EXPECT_FALSE(std::filesystem::exists(page)) << name << " mutant " << m;
                EXPECT_FALSE(a.code.empty());
            }
        }
    }
    std::printf("mutants: %d answered (%d decoded), %d crashed a worker\n", answered, decoded,
                crashed);
    // Any crash fails the test, with the collected stderr text shown.
    EXPECT_EQ(crashed, 0) << fileText(errors);
    worker->closeInput();
}
