// What every test process owns: a private directory of its own, used as its
// runtime and temporary directory, and a fixed locale, so no test depends on
// what the caller's shell has set or on what another test writes.
#pragma once

#include <functional>
#include <string>

// A fresh private directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A fresh directory right under /tmp, where another user can reach it
// (TempDir's is private to the test process); removed with everything in it.
class ReachableDir {
public:
    ReachableDir();
    ~ReachableDir();
    ReachableDir(const ReachableDir &) = delete;
    ReachableDir &operator=(const ReachableDir &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs `body` in a forked child, as the user nobody (uid and gid 65534, no
// other groups; needs root) when `asNobody`; returns its exit status, 99
// when the switch of user failed, 100 when it did not exit.
int RunInChild(const std::function<int()> &body, bool asNobody = false);

// Sets up this process's environment for the tests: XDG_RUNTIME_DIR, TMPDIR
// and gtest's TEST_TMPDIR in a fresh private directory, XDG_CONFIG_HOME
// under it, LC_ALL=C.UTF-8, and
// none of the program's own ORVO_ variables (the tests' ORVO_TEST_ knobs
// stay), and the offscreen display unless the caller sets one itself. The
// directory goes with the object.
class OwnTestEnvironment {
public:
    explicit OwnTestEnvironment(bool offscreenDisplay = true);
    OwnTestEnvironment(const OwnTestEnvironment &) = delete;
    OwnTestEnvironment &operator=(const OwnTestEnvironment &) = delete;

private:
    TempDir dir_;
};
