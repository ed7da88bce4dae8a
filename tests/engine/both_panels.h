// Both panels of the real resource, loaded through the engine for one test
// and discarded after it, with the record of callback calls cleared.
#pragma once

#include "Orvo_Daskel_uir.h"
#include "engine_testing.h"
#include "orvo_engine.h"
#include "stub_callbacks.h"

#include <gtest/gtest.h>

class BothPanels : public testing::Test {
protected:
    void SetUp() override
    {
        dialog = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev);
        main = LoadPanel(0, "Orvo_Daskel.uir", PANEL);
        ASSERT_GT(dialog, 0);
        ASSERT_GT(main, 0);
        recordedCalls().clear();
    }
    void TearDown() override
    {
        DiscardPanel(main);
        DiscardPanel(dialog);
        EngineProcessEvents(0);
    }

    int main = 0;
    int dialog = 0;
};
