// What every test process owns: a private directory of its own, used as its
// runtime and temporary directory, and a fixed locale, so no test depends on
// what the caller's shell has set or on what another test writes.
#pragma once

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

// Sets up this process's environment for the tests: XDG_RUNTIME_DIR, TMPDIR
// and gtest's TEST_TMPDIR in a fresh private directory, LC_ALL=C.UTF-8, and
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
