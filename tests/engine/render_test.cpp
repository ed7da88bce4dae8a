// Rendering: texts must really be drawn (offscreen Qt without fonts draws
// them blank without a word), Korean included.
#include "Orvo_Daskel_uir.h"
#include "engine_testing.h"
#include "orvo_engine.h"
#include "test_environment.h"

#include <QFontDatabase>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Pixels that differ clearly from the image's top-left pixel (the background).
int inkPixels(const QImage &image)
{
    // Works only if the corner is background. The callers pass pictures of single controls, where
    // the text does not reach the top left pixel.
    QRgb bg = image.pixel(0, 0);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            // Compares grey levels from 0 to 255, so both light text on dark and dark text on
            // light count, while faint smoothing at the edges of letters does not.
            if (std::abs(qGray(p) - qGray(bg)) > 60)
                ++n;
        }
    return n;
}

} // namespace

TEST(Render, TextsAreDrawnAndThePanelRendersToPng)
{
    EXPECT_FALSE(QFontDatabase().families(QFontDatabase::Korean).isEmpty())
        << "no font with Hangul installed (fonts-nanum)";
    int main = LoadPanel(0, "Orvo_Daskel.uir", PANEL);
    int dialog = LoadPanel(0, "Orvo_Daskel.uir", P_RS232Dev);
    ASSERT_GT(main, 0);
    ASSERT_GT(dialog, 0);
    // Gives the chart a curve to draw. The sine stays within -10 to 10, inside the chart's range
    // of -15 to 15.
    for (int i = 0; i < 30; ++i)
        PlotStripChartPoint(main, PANEL_scVoltage, 10 * std::sin(i / 3.0));

    const struct {
        int panel;
        int control;
    } texts[] = {{main, PANEL_TEXTMSG_6},  {main, PANEL_TEXTMSG_4}, {main, PANEL_strVoltage},
                 {main, PANEL_LED_Comm},   {dialog, P_RS232Dev_txtDeviceSetting},
                 {dialog, P_RS232Dev_cmdRS232DevSetOK}};
    for (const auto &t : texts) {
        QWidget *w = EngineControlWidget(t.panel, t.control);
        ASSERT_NE(w, nullptr);
        // A lamp's text is its label beside it: render the panel's area there.
        QImage image = w->grab().toImage();
        // Moves the left edge past the lamp by 4 pixels and the right edge out by 60, which leaves
        // a strip 56 pixels wide whatever the lamp's width.
        if (t.control == PANEL_LED_Comm)
            image = EnginePanelWidget(main)->grab(w->geometry().adjusted(w->width() + 4, 0, 60, 0))
                        .toImage();
        EXPECT_GT(inkPixels(image), 40) << "control " << t.control << " draws no text";
    }

    TempDir dir;
    // The first pair fixes the element type, and the second braces are converted to it.
    for (auto [panel, name] : {std::pair{main, "main_panel.png"}, {dialog, "dialog.png"}}) {
        std::string path = dir.file(name);
        ASSERT_EQ(EngineRenderPanel(panel, path.c_str()), 0);
        QImage png(QString::fromStdString(path));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), EnginePanelWidget(panel)->size());
        // When the variable names a folder, the pictures are also saved there for a look by eye.
        // The test's result does not depend on it.
        if (const char *keep = std::getenv("ORVO_TEST_RENDER_DIR"))
            png.save(QString::fromLocal8Bit(keep) + "/" + name);
    }
    EXPECT_EQ(EngineRenderPanel(9999, dir.file("x.png").c_str()), ENGINE_ERR_BAD_PANEL);
    DiscardPanel(main);
    DiscardPanel(dialog);
}
