// The settings record's binding to the INI list: every stored field has its
// item, and one that finds no room is named rather than lost quietly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "settings.h"
#include "test_environment.h"

TEST(Settings, EveryFieldIsBoundAndOneWithoutRoomIsNamed)
{
    TempDir dir;
    std::ofstream(dir.file("Orvo_Daskel.ini"))
        << "[Environment]\nWorkDir=/rig\nPanelPos_top=11\n"
           "[Section]\nAdd Noise=1\n"
           "[Communication]\nStopBits=1\nTimeOut value=0.75\n";

    // The fifteen fields of the file.
    IniSetting setting{};
    Orvo_INIDATA2_LIST list{};
    ASSERT_EQ(Orvo_INIDATA2_LIST_Initialize(&list, 15), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Orvo_Daskel_Add_INI_Item(&list, &setting), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(list.count, 15);
    ASSERT_EQ(Orvo_INIDATA2_LIST_Open(dir.file("Orvo_Daskel.ini").c_str(), &list), 1);
    EXPECT_STREQ(setting.workingDir, "/rig");
    EXPECT_EQ(setting.panelTop, 11);
    EXPECT_EQ(setting.addNoise, 1);
    EXPECT_EQ(setting.stopBits, 1);
    EXPECT_EQ(setting.timeOutValue, 0.75);
    Orvo_INIDATA2_LIST_Finish(&list);

    ASSERT_EQ(Orvo_INIDATA2_LIST_Initialize(&list, 14), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Orvo_Daskel_Add_INI_Item(&list, &setting), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "settings: [Communication] TimeOut value cannot be registered\n");
    Orvo_INIDATA2_LIST_Finish(&list);
}
