// The widgets that show the engine's model: windows for panels, views for
// controls. They live in a module of their own (libOrvo_panel_windows.so,
// beside the program's libraries) that the engine loads only where panels are
// shown, so a headless engine never loads the widget and font machinery.
// The module reaches the model through engine_state.h; the engine calls it
// only through this interface.
#pragma once

#include "engine_state.h"

namespace orvo::engine {

class PanelViews {
public:
    virtual ~PanelViews() = default;

    // Creates the panel's window and a view for each of its controls, hidden.
    virtual void createPanel(PanelModel &panel) = 0;
    // Hides the window and deletes it once its events are handled.
    virtual void discardPanel(PanelModel &panel) = 0;
    virtual void showPanel(PanelModel &panel) = 0;
    virtual void hidePanel(PanelModel &panel) = 0;
    // Moves the window to the model's top and left.
    virtual void placePanel(PanelModel &panel) = 0;
    virtual void showTitle(PanelModel &panel) = 0;

    // Show the model's current state; none of these raise a callback.
    virtual void showValue(ControlModel &c) = 0;
    virtual void showLabel(ControlModel &c) = 0;
    virtual void showChartColors(ControlModel &c) = 0;
    virtual void showChartPoints(ControlModel &c) = 0;

    // A modal message box; returns when the user dismisses it.
    virtual void messageBox(const char *title, const char *message) = 0;
    // Delivers a close request to the panel's window, as the window system
    // does when the user closes it.
    virtual void closeWindow(PanelModel &panel) = 0;
    // Renders the panel's window, shown or not, to a PNG file; false on failure.
    virtual bool render(PanelModel &panel, const char *pngPath) = 0;
};

// Loads the module and starts the widget application on the Qt platform that
// `argv` (-platform) or QT_QPA_PLATFORM names; `argc` and `argv` must outlive
// the engine. Sets
// `loop` to Qt's event loop. Null, with a line on standard error, when the
// module cannot be loaded.
PanelViews *startPanelViews(int &argc, char **argv, EventLoop **loop);

// Loads the module; false, with a line on standard error, when it cannot be.
bool panelViewsAvailable();

// Whether Qt has a plugin for `platform` (platform_plugins.h); loads the
// module to ask. False, with a line on standard error, when it cannot be
// loaded.
bool platformPluginExists(const char *platform);

} // namespace orvo::engine

// The module's entry points, looked up by name. The first creates the
// application object and returns the views and the loop.
extern "C" orvo::engine::PanelViews *OrvoStartPanelViews(int *argc, char **argv,
                                                         orvo::engine::EventLoop **loop);
extern "C" bool OrvoPlatformPluginExists(const char *platform);
