// The top-level window of a panel. Closing it only raises the close event:
// whether the panel hides, goes away or ends the program is the panel
// callback's decision.
#pragma once

#include <QWidget>

namespace orvo::engine {

class PanelWindow : public QWidget {
public:
    explicit PanelWindow(int handle);

    // Sets the window's position without reporting it back as a user move.
    void placeAt(int top, int left);

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    int handle_;
    bool placing_ = false;
};

} // namespace orvo::engine
