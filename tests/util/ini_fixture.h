// A settings list like the program's, bound to a record, over a private
// directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvo_manips.h"

struct Settings {
    char workDir[ORVO_INI_PATH_SIZE] = "/opt/orvo";
    int comPort = 1;
    int baudRate = 9600;
    double pressValue = 5.0;
    double stdDev = 0.05;
    int addNoise = 0;
};

class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo_ini_XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, so the name is taken from it only
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = (dir / "Orvo_Daskel.ini").string();
        // The 6 matches the six entries bind adds; change both together.
        ASSERT_EQ(Orvo_INIDATA2_LIST_Initialize(&list, 6), 1);
        bind(s);
    }

    void TearDown() override
    {
        Orvo_INIDATA2_LIST_Finish(&list);
        std::filesystem::remove_all(dir);
    }

    // Hands the addresses of t's fields to the list, so t has to live as long as the list is used
    // with it. Resetting the count makes every call fill indices 0 to 5 again, which lets a test
    // switch to a second record.
    void bind(Settings &t)
    {
        list.count = 0;
        add(t.workDir, "Environment", "WorkDir", ORVO_INI_PATH);
        add(&t.comPort, "Communication", "ComPort", ORVO_INI_INT);
        add(&t.baudRate, "Communication", "BaudRate", ORVO_INI_INT);
        add(&t.pressValue, "Section", "Press value", ORVO_INI_DOUBLE);
        add(&t.stdDev, "Section", "Random Gaussian noise Standard deviation", ORVO_INI_DOUBLE);
        add(&t.addNoise, "Section", "Add Noise", ORVO_INI_YESNO);
    }

    void add(void *value, const char *section, const char *key, int type)
    {
        const int index = list.count++;
        // A failed assertion returns from add only; bind still goes on to its next entry.
        ASSERT_EQ(Orvo_INIDATA2_Add(list.items, index, value, section, key, type), 1);
    }

    static void writeFile(const std::string &p, const std::string &data)
    {
        // Binary mode keeps line ends as given. The temporary stream closes at the end of the
        // statement, so the data is written out before the caller goes on.
        std::ofstream(p, std::ios::binary) << data;
    }

    static std::string readFile(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Files left in the directory besides the settings file itself.
    int strayFiles() const
    {
        int n = 0;
        // Each name that differs adds 1: the settings file beside one leftover gives 1, and the
        // settings file alone gives 0. Subdirectories count as one entry and are not searched.
        for (const auto &e : std::filesystem::directory_iterator(dir))
            n += e.path().filename() != "Orvo_Daskel.ini";
        return n;
    }

    std::filesystem::path dir;
    std::string path;
    Orvo_INIDATA2_LIST list{};
    Settings s;
};
