// Fuzz target: the settings file. Any bytes as the file, read into the
// program's items, then saved over it.
//
// Checked: the read succeeds and leaves every value valid for its type; the
// save succeeds; reading the saved file gives back the values that were
// saved; saving again changes nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "orvo_manips.h"
#include "settings.h"

namespace {

// Set once by LLVMFuzzerInitialize, then shared by each input: the same file is overwritten, read,
// saved and compared over and over.
std::string dir;
std::string path;

// Aborting makes libFuzzer report the current input as a crash and keep it.
[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "ini_list_fuzz: %s\n", what);
    std::abort();
}

void Require(bool condition, const char *what)
{
    if (!condition)
        Fail(what);
}

void WriteFile(const uint8_t *data, size_t size)
{
    // Truncating drops whatever the previous input's saves left in the shared file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    Require(static_cast<bool>(out), "cannot write the input file");
}

std::string ReadFile()
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mostly non-zero start values, so a setting the file leaves out still has something for the save
// to carry over. A lost baudRate would read back as 0, not 9600, because the second record starts
// zeroed.
IniSetting Defaults()
{
    IniSetting s{};
    std::snprintf(s.workingDir, sizeof s.workingDir, "%s", "C:\\Orvo");
    s.panelTop = 80;
    s.panelLeft = 120;
    s.pressValue = 5.0;
    s.noiseStdDev = 0.1;
    s.dataGenInterval = 0.5;
    s.addNoise = 1;
    s.comPort = 1;
    s.baudRate = 9600;
    s.dataBits = 8;
    s.stopBits = 1;
    s.timeOutValue = 2.0;
    return s;
}

// Ties the list to the fields of `s` by address: opening the list writes into `s` and saving takes
// the values from it, so `s` must stay in place as long as the list is used.
void Bind(Orvo_INIDATA2_LIST &list, IniSetting &s)
{
    Require(Orvo_INIDATA2_LIST_Initialize(&list, static_cast<int>(std::size(INI_ITEMS))) == 1, "initialize");
    for (const IniItem &item : INI_ITEMS) {
        void *value = reinterpret_cast<char *>(&s) + item.field;
        Require(Orvo_INIDATA2_Add(list.items, list.count, value, item.section, item.key,
                                  item.type) == 1,
                "add");
        // Add takes the count by value, so the caller advances it, and only once the add has
        // succeeded.
        list.count++;
    }
}

void CheckValid(const IniSetting &s)
{
    // memchr stays inside the array, so a missing terminator is caught here, before SavedText
    // reads the path as a C string.
    Require(std::memchr(s.workingDir, '\0', sizeof s.workingDir) != nullptr, "path not terminated");
    Require(s.addNoise == 0 || s.addNoise == 1, "yes/no flag not 0 or 1");
    for (double d : {s.pressValue, s.noiseMean, s.noiseStdDev, s.dataGenInterval, s.timeOutValue})
        Require(std::isfinite(d), "double not finite");
}

// A text value stops at a line break when saved, so nothing can pose as
// another line of the file.
std::string SavedText(const char *text)
{
    std::string s(text);
    // With no line break, find_first_of gives npos and the whole text stays; "abc\r\nx" becomes
    // "abc".
    return s.substr(0, s.find_first_of("\r\n"));
}

// Not symmetric: `a` holds the values before the save and `b` those read back, so only `a`'s path
// is cut at a line break. Doubles must match exactly, so the saved text has to keep their full
// precision.
bool SameIniSetting(const IniSetting &a, const IniSetting &b)
{
    return SavedText(a.workingDir) == b.workingDir && a.panelTop == b.panelTop &&
           a.panelLeft == b.panelLeft && a.flagSimulation == b.flagSimulation &&
           a.pressValue == b.pressValue && a.noiseMean == b.noiseMean &&
           a.noiseStdDev == b.noiseStdDev && a.dataGenInterval == b.dataGenInterval &&
           a.addNoise == b.addNoise && a.comPort == b.comPort && a.baudRate == b.baudRate &&
           a.parity == b.parity && a.dataBits == b.dataBits && a.stopBits == b.stopBits &&
           a.timeOutValue == b.timeOutValue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-ini-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    if (mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary directory");
    dir = pattern;
    path = dir + "/Orvo_Daskel.ini";
    // rmdir removes only an empty directory, so the file goes first.
    std::atexit([] {
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WriteFile(data, size);

    IniSetting first = Defaults();
    Orvo_INIDATA2_LIST list{};
    Bind(list, first);
    Require(Orvo_INIDATA2_LIST_Open(path.c_str(), &list) == 1, "open of a readable file failed");
    CheckValid(first);
    // A file that holds more than settings is refused and left as it was.
    if (Orvo_INIDATA2_LIST_Save(path.c_str(), &list) == 0) {
        Require(*Orvo_INIDATA2_LIST_SaveError() != '\0', "a refused save without a reason");
        Require(ReadFile() == std::string(reinterpret_cast<const char *>(data), size),
                "a refused save changed the file");
        Require(Orvo_INIDATA2_LIST_Finish(&list) == 1, "finish");
        return 0;
    }
    // Copied now, because the second save overwrites the file it is compared with.
    const std::string saved = ReadFile();

    IniSetting second{};
    Orvo_INIDATA2_LIST again{};
    Bind(again, second);
    Require(Orvo_INIDATA2_LIST_Open(path.c_str(), &again) == 1, "open of the saved file failed");
    Require(SameIniSetting(first, second), "the saved file reads back different values");
    Require(Orvo_INIDATA2_LIST_Save(path.c_str(), &again) == 1, "second save failed");
    Require(ReadFile() == saved, "saving the same values again changed the file");

    Require(Orvo_INIDATA2_LIST_Finish(&again) == 1 && Orvo_INIDATA2_LIST_Finish(&list) == 1,
            "finish");
    return 0;
}
