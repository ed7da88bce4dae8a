// The device settings dialog, driven as a user would: click the port lamp,
// choose in the rings, OK or Cancel or the close box.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QWidget>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "device_dialog.h"
#include "engine_testing.h"
#include "events.h"
#include "faults.h"
#include "ini_text.h"
#include "link.h"
#include "orvo_clock.h"
#include "panels_fixture.h"
#include "serial_client.h"
#include "send_path.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

class DeviceDialog : public PanelsFixture {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvo-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (int n = 1; n <= 10; n++)
            setenv(("ORVO_COM" + std::to_string(n)).c_str(), ("pty:" + Link(n)).c_str(), 1);

        PanelsFixture::SetUp();
        // Start-up as the program does it, with the settings file in our own
        // directory instead of beside the test program.
        Initialize_Orvo_Daskel_Before_DisplayPanel();
        std::snprintf(vexa_ini_setting.iniPath, sizeof vexa_ini_setting.iniPath, "%s",
                      (dir + "/Orvo_Daskel.ini").c_str());
        DisplayPanel(panelHandle);
        Initialize_Orvo_Daskel();
        EngineProcessEvents(0.05);
    }

    void TearDown() override
    {
        Orvo_rs232Finish(&vexaDrv.rs232);
        PanelsFixture::TearDown();
        fs::remove_all(dir);
    }

    std::string Link(int n) const { return dir + "/COM" + std::to_string(n); }

    void ClickLamp()
    {
        QWidget *lamp = EngineControlWidget(panelHandle, PANEL_LED_Comm);
        ASSERT_NE(lamp, nullptr);
        QTest::mouseClick(lamp, Qt::LeftButton);
    }

    void Choose(int ring, const QString &text)
    {
        auto *combo = qobject_cast<QComboBox *>(EngineControlWidget(pRs232dev, ring));
        ASSERT_NE(combo, nullptr);
        int target = combo->findText(text);
        ASSERT_GE(target, 0) << text.toStdString();
        combo->setFocus();
        if (combo->currentIndex() < 0)
            QTest::keyClick(combo, Qt::Key_Home);
        while (combo->currentIndex() < target)
            QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > target)
            QTest::keyClick(combo, Qt::Key_Up);
    }

    std::string Shown(int ring)
    {
        auto *combo = qobject_cast<QComboBox *>(EngineControlWidget(pRs232dev, ring));
        return combo ? combo->currentText().toStdString() : "?";
    }

    void Press(int button)
    {
        QWidget *w = EngineControlWidget(pRs232dev, button);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }

    std::string LampLabel()
    {
        char label[64] = "";
        GetCtrlAttribute(panelHandle, PANEL_LED_Comm, ATTR_LABEL_TEXT, label, sizeof label);
        return label;
    }

    bool DialogShown() { return EnginePanelWidget(pRs232dev)->isVisible(); }

    // One tick of the timer, as the event loop would run it.
    void Tick() { TimerCB(panelHandle, PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }

    std::string dir;
};

} // namespace

TEST_F(DeviceDialog, ShowsTheRecordAndReopensThePortOnOk)
{
    ASSERT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 1);
    EXPECT_EQ(LampLabel(), "COM1");

    ClickLamp();
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 0);
    ASSERT_TRUE(DialogShown());
    char title[128] = "";
    GetPanelAttribute(pRs232dev, ATTR_TITLE, title, sizeof title);
    EXPECT_STREQ(title, "Orvo RS-232 Simulator");
    EXPECT_EQ(Shown(P_RS232Dev_ringDSComPort), "COM1");
    EXPECT_EQ(Shown(P_RS232Dev_ringDSBaudRate), "9600");
    EXPECT_EQ(Shown(P_RS232Dev_ringDSParity), "None");
    EXPECT_EQ(Shown(P_RS232Dev_ringDSDataBits), "8");
    EXPECT_EQ(Shown(P_RS232Dev_ringDSStopBits), "2");

    // Not modal: the timer keeps serving while the dialog is open.
    vexaDrv.contData = 1;
    vexaDrv.funcSelect = FUNC_TEMP;
    Choose(P_RS232Dev_ringDSComPort, "COM4");
    Choose(P_RS232Dev_ringDSBaudRate, "256000");
    Choose(P_RS232Dev_ringDSParity, "Even");
    Choose(P_RS232Dev_ringDSStopBits, "1");
    Press(P_RS232Dev_cmdRS232DevSetOK);

    EXPECT_FALSE(DialogShown());
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 1);
    EXPECT_EQ(LampLabel(), "COM4");
    EXPECT_EQ(vexaDrv.rs232.port, 4);
    EXPECT_EQ(vexaDrv.rs232.baudRate, 256000);
    EXPECT_EQ(vexaDrv.rs232.parity, 2);
    EXPECT_EQ(vexaDrv.rs232.dataBits, 8);
    EXPECT_EQ(vexaDrv.rs232.stopBits, 1);
    EXPECT_EQ(vexaDrv.contData, 0) << "reopening ends continuous data";
    EXPECT_EQ(vexaDrv.funcSelect, FUNC_TEMP);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(1)))) << "the old port is released";

    // A controller on the new port is served.
    SerialClient client;
    ASSERT_TRUE(client.open(Link(4)));
    client.write(":FUNC?\n");
    Tick();
    EXPECT_EQ(client.readLine(2.0), "TEMP\r\n");

    // The new parameters are what the exit saves.
    Finish_Orvo_Daskel();
    std::ifstream in(dir + "/Orvo_Daskel.ini");
    std::stringstream saved;
    saved << in.rdbuf();
    auto communication = IniSection(saved.str(), "Communication");
    EXPECT_EQ(communication["ComPort"], "4");
    EXPECT_EQ(communication["BaudRate"], "256000");
    EXPECT_EQ(communication["Parity"], "2");
    EXPECT_EQ(communication["StopBits"], "1");
}

TEST_F(DeviceDialog, OkOnTheSamePortKeepsTheControllerConnectedOnItsOpenFile)
{
    SerialClient client;
    ASSERT_TRUE(client.open(Link(1)));
    client.write("*IDN?\n");
    Tick();
    ASSERT_EQ(client.readLine(2.0), std::string(ORVO_IDENTITY) + "\r\n");

    for (const char *rate : {"9600", "19200"}) { // unchanged, then a new rate
        SCOPED_TRACE(rate);
        ClickLamp();
        Choose(P_RS232Dev_ringDSBaudRate, rate);
        Press(P_RS232Dev_cmdRS232DevSetOK);
        EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 1);

        // Served on the file it opened before: no end-of-file, no EIO.
        ASSERT_TRUE(client.write(":FUNC?\n"));
        Tick();
        EXPECT_EQ(client.readLine(2.0), "VOLT\r\n");
        termios line{};
        ASSERT_EQ(tcgetattr(client.fd(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), std::string(rate) == "9600" ? B9600 : B19200)
            << "the new line settings apply";
    }
}

TEST_F(DeviceDialog, ALineHeldWhenThePortChangesIsDroppedNotSentOnTheNewPort)
{
    SerialClient before;
    ASSERT_TRUE(before.open(Link(1)));
    Faults_Inject({{"kind", "delay"}, {"seconds", 0.3}, {"count", 1}});
    const unsigned long long since = Events_Since(1ULL << 52, 0)["next"];
    Send_Path_Send(&vexaDrv, "OK\r\n", LINE_REPLY);

    ClickLamp();
    Choose(P_RS232Dev_ringDSComPort, "COM4");
    Press(P_RS232Dev_cmdRS232DevSetOK);
    ASSERT_EQ(vexaDrv.rs232.port, 4);
    SerialClient after;
    ASSERT_TRUE(after.open(Link(4)));
    // Past the line's time: its timer, had it been left, would have rung.
    EngineProcessEvents(0.6);
    EXPECT_EQ(after.readFor(0.1), "");
    nlohmann::json events = Events_Since(since, 100, SIZE_MAX, "dropped")["events"];
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["reason"], "port closed");
}

TEST_F(DeviceDialog, CancelAndTheCloseBoxOnlyHideIt)
{
    for (bool closeBox : {false, true}) {
        ClickLamp();
        ASSERT_TRUE(DialogShown());
        Choose(P_RS232Dev_ringDSComPort, "COM9");
        if (closeBox)
            EngineClosePanelWindow(pRs232dev);
        else
            Press(P_RS232Dev_cmdRS232DevSetCancel);
        EXPECT_FALSE(DialogShown());
        EXPECT_EQ(vexaDrv.rs232.port, 1);
        EXPECT_EQ(vexaDrv.rs232.state, 1) << "the port stays open";
        // The click already darkened the lamp; only a good OK lights it again.
        EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 0);
        EXPECT_EQ(LampLabel(), "COM1");
    }
    // Opening again shows the record, not the choice that was dropped.
    ClickLamp();
    EXPECT_EQ(Shown(P_RS232Dev_ringDSComPort), "COM1");
}

TEST_F(DeviceDialog, OkOntoAPortThatCannotOpenLeavesTheLampDarkAndLabelled)
{
    setenv("ORVO_COM3", (dir + "/no-such-device").c_str(), 1);
    ClickLamp();
    Choose(P_RS232Dev_ringDSComPort, "COM3");
    Press(P_RS232Dev_cmdRS232DevSetOK);
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 0);
    EXPECT_EQ(LampLabel(), "COM3");
    EXPECT_EQ(vexaDrv.rs232.state, 0);
    // The program goes on: ticks compute and show, with no serial I/O.
    Tick();
    EXPECT_EQ(vexaDrv.rs232.recvBuf[0], '\0');
}

TEST_F(DeviceDialog, AValueNoItemHasShowsNothingAndOkKeepsIt)
{
    vexaDrv.rs232.baudRate = 12345;
    ClickLamp();
    EXPECT_EQ(Shown(P_RS232Dev_ringDSBaudRate), "");
    Press(P_RS232Dev_cmdRS232DevSetOK);
    EXPECT_EQ(vexaDrv.rs232.baudRate, 12345);
    // The driver refuses the rate: the port stays closed, the lamp dark.
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 0);
}

TEST_F(DeviceDialog, OtherDevicesAreIgnored)
{
    Initialize_Orvo_Daskel_Device(5, 2, 19200, 0, 8, 1);
    EXPECT_EQ(vexaDrv.rs232.port, 1);
    EXPECT_EQ(vexaDrv.rs232.state, 1);
}

namespace {

// A pair of linked pseudo-terminals, as a USB adapter and its far end: the
// simulator opens one path, a controller the other; stopping it makes both
// vanish, as unplugging the adapter would.
class LinkedPair {
public:
    LinkedPair(const std::string &a, const std::string &b) : a_(a), b_(b)
    {
        pid_ = fork();
        if (pid_ == 0) {
            std::string left = "pty,raw,echo=0,link=" + a, right = "pty,raw,echo=0,link=" + b;
            execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        Deadline deadline(10.0);
        while (!deadline.expired() && !(fs::exists(a) && fs::exists(b)))
            Delay(0.01);
    }
    ~LinkedPair() { Stop(); }
    bool Ready() const { return fs::exists(a_) && fs::exists(b_); }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string a_, b_;
    pid_t pid_ = -1;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

} // namespace

TEST_F(DeviceDialog, ADevicePortThatVanishesIsTakenAgainOnceItIsBack)
{
    const std::string device = dir + "/ttyA", far = dir + "/ttyB";
    setenv("ORVO_COM2", device.c_str(), 1);
    auto pair = std::make_unique<LinkedPair>(device, far);
    ASSERT_TRUE(pair->Ready());

    ClickLamp();
    Choose(P_RS232Dev_ringDSComPort, "COM2");
    Press(P_RS232Dev_cmdRS232DevSetOK);
    ASSERT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 1);
    {
        SerialClient client;
        ASSERT_TRUE(client.open(far));
        client.write("*IDN?\n");
        Tick();
        EXPECT_EQ(client.readLine(2.0), std::string(ORVO_IDENTITY) + "\r\n");
    }

    // Unplugged: ticks go on, at once and without spinning.
    pair->Stop();
    double cpu = CpuSeconds(), wall = Timer();
    for (int i = 0; i < 10; i++)
        Tick();
    EXPECT_LT(CpuSeconds() - cpu, 0.5);
    EXPECT_LT(Timer() - wall, 10 * 0.3 + 1.0) << "no read waits longer than its time-out";

    // Plugged in again: OK in the dialog takes it.
    pair = std::make_unique<LinkedPair>(device, far);
    ASSERT_TRUE(pair->Ready());
    ClickLamp();
    Press(P_RS232Dev_cmdRS232DevSetOK);
    EXPECT_EQ(IntValue(panelHandle, PANEL_LED_Comm), 1);
    SerialClient client;
    ASSERT_TRUE(client.open(far));
    client.write(":FUNC?\n");
    Tick();
    EXPECT_EQ(client.readLine(2.0), "VOLT\r\n");
}
