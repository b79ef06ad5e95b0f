// The runner's own housekeeping: each run's folder is there for the test to
// read until the next run, and none is left behind when the process ends.
#include "tests/wirefeed/program_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

ProgramCase asking_for_help() {
    ProgramCase c;
    c.args = {"/?"};
    c.files = {{"kept.txt", "read after the run"}};
    return c;
}

TEST(ProgramRunner, AFolderStaysUntilTheNextRun) {
    run_program(asking_for_help());
    fs::path first = program_work_dir();
    EXPECT_TRUE(fs::exists(first / "kept.txt"));
    run_program(asking_for_help());
    fs::path second = program_work_dir();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second / "kept.txt"));
}

TEST(ProgramRunner, TheLastFolderGoesWhenTheProcessEnds) {
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // a test process that runs the program once and ends
        close(names[0]);
        run_program(asking_for_help());
        std::string dir = program_work_dir();
        if (write(names[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) _exit(2);
        exit(0);
    }
    close(names[1]);
    std::string dir;
    char buf[256];
    for (ssize_t n; (n = read(names[0], buf, sizeof buf)) > 0;) dir.append(buf, static_cast<size_t>(n));
    close(names[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(dir.rfind("/tmp/wirefeed-run-", 0), 0u) << dir;
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
