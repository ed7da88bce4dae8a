// The utility functions that act on panel controls through the engine.

#include "orvo_engine.h"
#include "orvo_manips.h"
#include "readout_format.h"

// The control is handed text, not a number. The temporary string lives until SetCtrlVal returns.
int Orvo_SetStringVal(int panel, int control, double value, int)
{
    return SetCtrlVal(panel, control, orvo::formatDecimal(value).c_str());
}

int Orvo_SetStringVal_AdjValUnit2(int panel, int control, double value, const char *unit,
                                  int digits, int)
{
    return SetCtrlVal(panel, control, orvo::formatValueUnit(value, unit, digits).c_str());
}

// Both pointers are checked before the first engine call, so a null one leaves both outputs
// untouched.
int Orvo_GetGraphColor_PlotGrid(int panel, int control, int *plotColor, int *gridColor)
{
    if (!plotColor || !gridColor)
        return ENGINE_ERR_BAD_TYPE;
    const int plot = GetCtrlAttribute(panel, control, ATTR_PLOT_BGCOLOR, plotColor);
    const int grid = GetCtrlAttribute(panel, control, ATTR_GRID_COLOR, gridColor);
    // Both attributes are read even if the first fails; a negative plot result takes precedence
    // over the grid's.
    return plot < 0 ? plot : grid;
}

// A failure on one colour does not undo or prevent setting the other.
int Orvo_SetGraphColor_PlotGrid(int panel, int control, int plotColor, int gridColor)
{
    const int plot = SetCtrlAttribute(panel, control, ATTR_PLOT_BGCOLOR, plotColor);
    const int grid = SetCtrlAttribute(panel, control, ATTR_GRID_COLOR, gridColor);
    return plot < 0 ? plot : grid;
}
