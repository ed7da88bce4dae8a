// Brings the program's panels up as its start-up does, headless, without
// running the event loop, so tests drive its code directly: with widgets drawn
// offscreen, or in the lean headless mode (no widgets at all, as the program
// runs headless) where ORVO_TEST_LEAN=1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Orvo_Daskel_uir.h"
#include "engine_testing.h"
#include "orvo_engine.h"
#include "startup.h"

class PanelsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char name[] = "orvo_simulator_tests";
        static char *argv[] = {name, nullptr};
        const char *lean = std::getenv("ORVO_TEST_LEAN");
        if (!lean || std::strcmp(lean, "1") != 0)
            EngineUseWidgets();
        ASSERT_EQ(InitEngine(1, argv), 1);
    }

    void SetUp() override
    {
        pRs232dev = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev);
        panelHandle = LoadPanel(0, "Orvo_Daskel.uir", PANEL);
        ASSERT_GT(pRs232dev, 0);
        ASSERT_GT(panelHandle, 0);
    }

    void TearDown() override
    {
        DiscardPanel(pRs232dev);
        DiscardPanel(panelHandle);
    }

    static int IntValue(int panel, int control)
    {
        int value = -12345;
        GetCtrlVal(panel, control, &value);
        return value;
    }
    static double DoubleValue(int panel, int control)
    {
        double value = -12345.0;
        GetCtrlVal(panel, control, &value);
        return value;
    }
    static std::string TextValue(int panel, int control)
    {
        char text[512] = "";
        GetCtrlVal(panel, control, text, sizeof text);
        return text;
    }
};
