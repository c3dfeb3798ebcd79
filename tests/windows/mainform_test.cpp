/*
 * Tests the main form's commands, menus, tool bar, sub-window layout, closing and About box, each
 * on an IdleMainForm so the form's own show handling is bypassed and only the piece under test
 * runs. The helpers in the anonymous namespace look up actions and read back the Window menu, and
 * the MainForm fixture adds showing, opening sensor windows, serving events and scanning fake
 * ports on top of MainWindowTest. Geometry tests open windows, call settle so Qt finishes placing
 * them, then trigger an action and compare positions with the client area's viewport. The exit
 * tests depend on the ticking clock so that lines_in_order can merge the port debug files into the
 * order they were written.
 */
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "main_window_fixture.h"
#include "windows/about.h"

namespace {

// The five Window commands in menu order. window_list skips exactly this many leading entries, and
// the enable checks walk this list.
const char* const kWindowActions[] = {"WindowCascade1", "WindowTileHorizontal1",
                                      "WindowTileVertical1", "WindowMinimizeAll1",
                                      "WindowArrangeAll1"};

// A missing action is recorded as a non-fatal failure tagged with its name, and null comes back.
// Callers that dereference the result at once therefore rely on it being found; the first test
// ASSERTs instead.
QAction* action(const QWidget& form, const char* name) {
    auto* a = form.findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
}

// Separators carry object names too (such as N1 and ToolButton7), so they appear in the result
// like commands do.
std::vector<std::string> names(const QList<QAction*>& actions) {
    std::vector<std::string> result;
    for (QAction* a : actions) result.push_back(a->objectName().toStdString());
    return result;
}

// The Window menu's entries below the five commands: "text", "text [x]" for a checked one,
// "text [ ]" for one that shows an empty check box.
std::vector<std::string> window_list(const TMainForm& form) {
    QMenu* menu = form.findChild<QMenu*>(QStringLiteral("Window1"));
    // Emitting aboutToShow runs what the menu does when it opens, so the entries read below
    // reflect the windows open at this moment rather than a stale list.
    emit menu->aboutToShow();
    std::vector<std::string> result;
    const QList<QAction*> entries = menu->actions();
    // Starting at index 5 skips the commands. With three windows open the result is "-" for the
    // separator followed by one entry per window.
    for (qsizetype i = 5; i < entries.size(); ++i) {
        QAction* a = entries[i];
        // The checked test comes before the checkable one, because a checked action is also
        // checkable. The text is taken raw, so an ampersand in a title stays doubled, as in
        // "Boiler && return".
        result.push_back(a->isSeparator() ? "-"
                                          : a->text().toStdString() + (a->isChecked()     ? " [x]"
                                                                       : a->isCheckable() ? " [ ]"
                                                                                          : ""));
    }
    return result;
}

// The height of a sensor window's frame above its form: its title bar and top edge, and the step
// from one cascaded window to the next.
int title_height(const QMdiSubWindow* w) { return w->widget()->mapTo(w, QPoint(0, 0)).y(); }

// Adds to the shared fixture the helpers these tests need to show the form, open windows and
// prepare ports.
class MainForm : public MainWindowTest {
protected:
    // Serves events for wall-clock time in 10 ms slices. It is used where the window system
    // applies a state change asynchronously and one settle is not enough.
    static void serve_events_for(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The fixed 800 by 600 size gives the geometry tests a known client area. The settle lets the
    // show and layout events run before anything is measured.
    void show(TMainForm& form) {
        form.resize(800, 600);
        form.show();
        settle();
    }
    // The child gets the client area as its parent and is neither shown nor settled here. Callers
    // open all their windows, then settle, after which windows() lists them in creation order.
    TMDIChild* open_window(TMainForm& form, const char* title) {
        auto* child = new TMDIChild(form.client_area());
        child->setWindowTitle(QString::fromLatin1(title));
        return child;
    }
    // Ports on the given numbers, each with one thermometer, created suspended by the scan.
    static void scan_ports(const std::vector<int>& numbers) {
        // Port n gets one fake device whose serial is 0x100 + n, so port 3 gets 0x103 and each
        // port's device is distinct.
        for (int n : numbers) fake_owire::add_device(n, fake_owire::make_device(0x28, 0x100 + n));
        TFDConnection* none = nullptr;
        // The scan must find exactly one port per number, so an empty list expects 0. An ASSERT
        // failure here returns from this helper only, not from the calling test.
        ASSERT_EQ(SearchComPorts(none), static_cast<int32_t>(numbers.size()));
    }
};

}  // namespace

TEST_F(MainForm, ActionsMenusAndToolBarCarryTheirNamesTextsAndHints) {
    IdleMainForm form;
    EXPECT_EQ(form.objectName(), "MainForm");
    struct Row {
        const char* name;
        const char* text;
        const char* category;
        int image;
        const char* short_hint;
        const char* long_hint;
    };
    // An image of -1 means the action must have no icon. A null long hint means only a non-empty
    // status tip is required.
    const Row rows[] = {
        {"FileExit1", "E&xit", "File", -1, "Exit", "Exit application"},
        {"WindowCascade1", "&Cascade", "Window", 17, "Cascade", "Cascade"},
        {"WindowTileHorizontal1", "Tile &Horizontally", "Window", 15, "Tile Horizontally",
         "Tile Horizontally"},
        {"WindowTileVertical1", "Tile &Vertically", "Window", 16, "Tile Vertically",
         "Tile Vertically"},
        {"WindowMinimizeAll1", "&Minimize All", "Window", -1, "Minimize All", "Minimize All"},
        {"WindowArrangeAll1", "&Arrange All", "Window", -1, "Arrange All", "Arrange All"},
        {"HelpAbout1", "&About...", "Help", -1, "About", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QAction* a = action(form, row.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), row.text);
        EXPECT_EQ(a->property("category").toString(), row.category);
        EXPECT_EQ(a->property("imageIndex").toInt(), row.image);
        // The icon and the image index must agree: there is an icon exactly when the index is not
        // negative.
        EXPECT_EQ(a->icon().isNull(), row.image < 0);
        EXPECT_EQ(a->toolTip(), row.short_hint);
        if (row.long_hint) {
            EXPECT_EQ(a->statusTip(), row.long_hint);
        }
        EXPECT_FALSE(a->statusTip().isEmpty());
        // None of the commands may have a keyboard shortcut.
        EXPECT_TRUE(a->shortcut().isEmpty());
    }

    auto* bar = form.findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(form.menuBar(), bar);
    const std::vector<std::pair<std::string, std::string>> menus = {
        {"&File", "File related commands"},
        {"&Window", "Window related commands"},
        {"&Help", "Help topics"}};
    // Exactly three top-level menus, checked by position against the texts and status tips above.
    ASSERT_EQ(bar->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bar->actions()[i]->text().toStdString(), menus[i].first);
        EXPECT_EQ(bar->actions()[i]->statusTip().toStdString(), menus[i].second);
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(form.findChild<QMenu*>(QStringLiteral("File1"))->actions()),
              (Names{"N1", "FileExit1"}));
    EXPECT_TRUE(action(form, "N1")->isSeparator());
    // Before any window opens, the Window menu holds only the five commands. The window entries
    // are added when the menu is about to show.
    EXPECT_EQ(names(form.findChild<QMenu*>(QStringLiteral("Window1"))->actions()),
              (Names{kWindowActions, kWindowActions + 5}));
    EXPECT_EQ(names(form.findChild<QMenu*>(QStringLiteral("Help1"))->actions()),
              (Names{"HelpAbout1"}));
    auto* tools = form.findChild<QToolBar*>(QStringLiteral("ToolBar2"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(names(tools->actions()), (Names{"ToolButton7", "WindowCascade1",
                                              "WindowTileHorizontal1", "WindowTileVertical1"}));
    // The tool bar's first item is a separator, ahead of the three layout commands.
    EXPECT_TRUE(action(form, "ToolButton7")->isSeparator());
    // Each command's button on the bar carries a name of its own.
    const std::pair<const char*, const char*> buttons[] = {
        {"ToolButton8", "WindowCascade1"},
        {"ToolButton10", "WindowTileHorizontal1"},
        {"ToolButton11", "WindowTileVertical1"}};
    // Each named button must be both the widget the tool bar made for its command and a button
    // whose default action is that command.
    for (const auto& [button, command] : buttons) {
        SCOPED_TRACE(button);
        auto* widget = form.findChild<QToolButton*>(QString::fromLatin1(button));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget, tools->widgetForAction(action(form, command)));
        EXPECT_EQ(widget->defaultAction(), action(form, command));
    }
    EXPECT_EQ(form.statusBar()->objectName(), "StatusBar");
}

TEST_F(MainForm, WindowCommandsAreGreyedWhileNoSensorWindowIsOpen) {
    IdleMainForm form;
    show(form);
    auto* tools = form.findChild<QToolBar*>(QStringLiteral("ToolBar2"));
    auto expect_enabled = [&](bool enabled) {
        for (const char* name : kWindowActions) {
            SCOPED_TRACE(name);
            EXPECT_EQ(action(form, name)->isEnabled(), enabled);
            // Only commands that are on the tool bar have a button, so the others are checked as
            // actions only.
            if (QWidget* button = tools->widgetForAction(action(form, name))) {
                EXPECT_EQ(button->isEnabled(), enabled);
            }
        }
        EXPECT_TRUE(action(form, "FileExit1")->isEnabled());
        EXPECT_TRUE(action(form, "HelpAbout1")->isEnabled());
    };
    expect_enabled(false);
    // With no windows the list is empty, not even a separator.
    EXPECT_EQ(window_list(form), std::vector<std::string>{});

    TMDIChild* first = open_window(form, "28-000000000001-00");
    TMDIChild* second = open_window(form, "28-000000000002-00");
    settle();
    expect_enabled(true);

    // Closing one of two windows keeps the commands enabled. They grey only once the last window
    // is gone, and the settle lets the deferred deletion remove it from the list.
    first->sub_window()->close();
    settle();
    expect_enabled(true);
    second->sub_window()->close();
    settle();
    EXPECT_TRUE(windows(form).isEmpty());
    expect_enabled(false);
    EXPECT_EQ(window_list(form), std::vector<std::string>{});
}

TEST_F(MainForm, WindowMenuListsTheOpenWindowsWithTheActiveOneChecked) {
    IdleMainForm form;
    show(form);
    open_window(form, "28-000000000001-00");
    // A title with an ampersand checks that the menu escapes it rather than turning it into a
    // mnemonic.
    open_window(form, "Boiler & return");
    open_window(form, "10-000000000003-00");
    settle();
    form.client_area()->setActiveSubWindow(windows(form)[1]);

    // Entries are numbered &1, &2 and so on in creation order. The active second window is the
    // checked one.
    const std::vector<std::string> listed = {"-", "&1 28-000000000001-00",
                                             "&2 Boiler && return [x]", "&3 10-000000000003-00"};
    EXPECT_EQ(window_list(form), listed);
    EXPECT_EQ(window_list(form), listed);  // built afresh each time the menu opens

    // Choosing an entry activates its window, restoring it when minimised.
    windows(form)[2]->showMinimized();
    QMenu* menu = form.findChild<QMenu*>(QStringLiteral("Window1"));
    // The last menu entry belongs to the third, minimised window.
    menu->actions().back()->trigger();
    EXPECT_EQ(form.client_area()->activeSubWindow(), windows(form)[2]);
    EXPECT_FALSE(windows(form)[2]->isMinimized());
    EXPECT_EQ(window_list(form).back(), "&3 10-000000000003-00 [x]");
}

TEST_F(MainForm, TileCascadeMinimizeAndArrange) {
    IdleMainForm form;
    show(form);
    for (const char* t : {"A", "B", "C"}) open_window(form, t);
    settle();
    const QList<QMdiSubWindow*> w = windows(form);
    const QRect room = form.client_area()->viewport()->rect();
    // The area must be tall enough that a third of it is a meaningful window height.
    ASSERT_GT(room.height(), 100);

    // Horizontally: one above the other, each the full width, together the full height.
    windows(form)[1]->showMaximized();
    action(form, "WindowTileHorizontal1")->trigger();
    int top = room.top();
    for (QMdiSubWindow* s : w) {
        EXPECT_FALSE(s->isMaximized());
        EXPECT_EQ(s->geometry().left(), room.left());
        EXPECT_EQ(s->geometry().width(), room.width());
        EXPECT_EQ(s->geometry().top(), top);
        // Heights may differ by one pixel when the height does not divide by three; 500 gives 166
        // or 167.
        EXPECT_NEAR(s->geometry().height(), room.height() / 3, 1);
        // QRect's bottom is inclusive, so the next window starts at bottom + 1. The check after
        // the loop shows the windows fill the height with no gap.
        top = s->geometry().bottom() + 1;
    }
    EXPECT_EQ(top, room.bottom() + 1);

    // Vertically: side by side, each the full height, together the full width.
    action(form, "WindowTileVertical1")->trigger();
    int left = room.left();
    for (QMdiSubWindow* s : w) {
        EXPECT_EQ(s->geometry().top(), room.top());
        EXPECT_EQ(s->geometry().height(), room.height());
        EXPECT_EQ(s->geometry().left(), left);
        left = s->geometry().right() + 1;
    }
    EXPECT_EQ(left, room.right() + 1);

    // Cascade: from the top left, each window a title bar further, at its design size.
    action(form, "WindowCascade1")->trigger();
    // The step is the offset of the form inside its frame, that is the title bar and top edge.
    const int step = w[0]->widget()->mapTo(w[0], QPoint(0, 0)).y();
    ASSERT_GT(step, 10);
    for (int i = 0; i < 3; ++i) {
        const auto* child = static_cast<TMDIChild*>(w[i]->widget());
        // With a step of 24, the third window (i = 2) sits at the area's top left plus (48, 48).
        EXPECT_EQ(w[i]->pos(), room.topLeft() + QPoint(step, step) * i);
        EXPECT_EQ(child->size(), child->design_size());
        EXPECT_EQ(child->design_size().width(), 664);
        EXPECT_GE(child->design_size().height(), 256);
    }
    // The window cascaded last ends up active.
    EXPECT_EQ(form.client_area()->activeSubWindow(), w[2]);

    // Minimize All goes from the last window to the first.
    std::vector<std::string> order;
    // Records a title only on a transition into the minimised state, so a repeated state change on
    // an already minimised window is not counted twice.
    struct Recorder : QObject {
        std::vector<std::string>* order;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::WindowStateChange && static_cast<QWidget*>(o)->isMinimized() &&
                !(static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized)) {
                order->push_back(static_cast<QWidget*>(o)->windowTitle().toStdString());
            }
            // Returning false lets the event carry on to the window as usual.
            return false;
        }
    } recorder;
    recorder.order = &order;
    for (QMdiSubWindow* s : w) s->installEventFilter(&recorder);
    action(form, "WindowMinimizeAll1")->trigger();
    EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
    // The filters are removed so that later state changes in this test are not recorded.
    for (QMdiSubWindow* s : w) s->removeEventFilter(&recorder);

    // Arrange All: the minimised windows in a row along the bottom, in creation order.
    for (QMdiSubWindow* s : w) s->move(room.center());
    action(form, "WindowArrangeAll1")->trigger();
    int x = room.left();
    for (QMdiSubWindow* s : w) {
        EXPECT_TRUE(s->isMinimized());
        // The icons sit on the area's bottom edge, each starting where the previous one ends.
        EXPECT_EQ(s->geometry().bottom(), room.bottom());
        EXPECT_EQ(s->geometry().left(), x);
        x = s->geometry().right() + 1;
    }

    // A restored window tiles above the row of the minimised ones.
    w[0]->showNormal();
    action(form, "WindowTileHorizontal1")->trigger();
    EXPECT_EQ(w[0]->geometry().top(), room.top());
    EXPECT_EQ(w[0]->geometry().width(), room.width());
    // The restored window fills the area from the top down to the row of the minimised icons,
    // whose top is w[1]'s top.
    EXPECT_EQ(w[0]->geometry().bottom() + 1, w[1]->geometry().top());
}

TEST_F(MainForm, CascadeInASmallAreaKeepsEveryWindowInsideIt) {
    IdleMainForm form;
    form.resize(560, 380);
    form.show();
    settle();
    for (const char* t : {"A", "B", "C", "D"}) open_window(form, t);
    settle();
    const QRect room = form.client_area()->viewport()->rect();
    action(form, "WindowCascade1")->trigger();
    for (QMdiSubWindow* s : windows(form)) {
        EXPECT_TRUE(room.contains(s->geometry())) << s->windowTitle().toStdString();
        // The form is 560 wide, so the area is narrower than the 664 design width and each window
        // is clipped to the area's full width.
        EXPECT_EQ(s->width(), room.width());  // as much of the design width as there is
    }
}

TEST_F(MainForm, CascadeStacksTheWindowsInItsOrderWithEveryTitleBarInSight) {
    for (const int count : {3, 13}) {
        SCOPED_TRACE(count);
        IdleMainForm form;
        // With a step above 10, thirteen windows need over 130 px of vertical offset on top of
        // their own height, which this size allows.
        form.resize(1200, 1000);  // room for thirteen without starting again at the top
        form.show();
        settle();
        for (int i = 1; i <= count; ++i)
            open_window(form, QStringLiteral("window %1").arg(i).toLatin1().constData());
        settle();
        const QList<QMdiSubWindow*> w = windows(form);
        const int step = title_height(w[0]);
        ASSERT_GT(step, 10);
        // The user clicks the first window's title bar: it becomes the active one.
        QTest::mouseClick(w[0], Qt::LeftButton, {}, QPoint(w[0]->width() / 2, step / 2));
        settle();
        ASSERT_EQ(form.client_area()->activeSubWindow(), w[0]);

        action(form, "WindowCascade1")->trigger();
        settle();
        const QRect room = form.client_area()->viewport()->rect();
        ASSERT_TRUE(room.contains(w.last()->geometry()));
        // The stacking order must equal creation order, with the last window on top and active.
        EXPECT_EQ(form.client_area()->subWindowList(QMdiArea::StackingOrder), w);
        EXPECT_EQ(form.client_area()->activeSubWindow(), w.last());

        // No window covers the title bar of one below it, and each title bar shows on the area
        // as the window itself draws it.
        const QImage area = form.client_area()->viewport()->grab().toImage();
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i + 1);
            const QRect title(w[i]->pos(), QSize(w[i]->width(), step));
            // Only later windows can cover window i, since they are stacked above it.
            for (int j = i + 1; j < count; ++j) EXPECT_FALSE(w[j]->geometry().intersects(title));
            const QImage own = w[i]->grab(QRect(0, 0, title.width(), step)).toImage();
            // The area's pixels are converted to the window's own image format so the two can be
            // compared pixel by pixel.
            const QImage shown = area.copy(title).convertToFormat(own.format());
            // The frame's rounded corners show what lies behind them.
            const int corner = 5;
            int differ = 0;
            for (int y = 0; y < step; ++y) {
                // Five pixels at each end of the title strip are skipped, because the rounded
                // corners show whatever lies behind them.
                for (int x = corner; x < title.width() - corner; ++x)
                    differ += own.pixel(x, y) != shown.pixel(x, y);
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST_F(MainForm, DoubleClickOnAMinimisedWindowRestoresIt) {
    IdleMainForm form;
    show(form);
    for (const char* t : {"A", "B", "C"}) open_window(form, t);
    settle();
    const QList<QMdiSubWindow*> w = windows(form);
    action(form, "WindowCascade1")->trigger();
    // The cascaded geometries are saved so that each restored window can be checked to return to
    // its place.
    std::vector<QRect> placed;
    for (QMdiSubWindow* s : w) placed.push_back(s->geometry());
    action(form, "WindowMinimizeAll1")->trigger();
    settle();
    for (QMdiSubWindow* s : w) ASSERT_TRUE(s->isMinimized());

    // Only the left button restores.
    QTest::mouseDClick(w[0], Qt::RightButton, {}, w[0]->rect().center());
    settle();
    EXPECT_TRUE(w[0]->isMinimized());

    // Restoring w[1] before w[0] shows the order of restores does not matter, and w[2] is left
    // alone so it stays minimised.
    for (const int i : {1, 0}) {
        SCOPED_TRACE(i);
        QTest::mouseDClick(w[i], Qt::LeftButton, {}, w[i]->rect().center());
        settle();
        EXPECT_FALSE(w[i]->isMinimized());
        EXPECT_EQ(w[i]->geometry(), placed[i]);
        EXPECT_EQ(form.client_area()->activeSubWindow(), w[i]);
    }
    EXPECT_TRUE(w[2]->isMinimized());

    // On an open window's title bar a double-click changes nothing: it has no maximise button.
    QTest::mouseDClick(w[1], Qt::LeftButton, {}, QPoint(w[1]->width() / 2, title_height(w[1]) / 2));
    settle();
    EXPECT_FALSE(w[1]->isMaximized());
    EXPECT_FALSE(w[1]->isMinimized());
    EXPECT_EQ(w[1]->geometry(), placed[1]);
}

TEST_F(MainForm, RestoringAMaximisedWindowThatOpenedScreenSizedPutsItInsideTheScreen) {
    IdleMainForm form;
    const QRect available = form.screen()->availableGeometry();
    // The form starts exactly the size of the available screen, so restoring it after maximising
    // would otherwise overflow the screen with its frame.
    form.setGeometry(available);
    form.showMaximized();
    settle();
    ASSERT_TRUE(form.isMaximized());
    form.showNormal();
    settle();
    serve_events_for(300);  // the second look, once the window system has restored it
    EXPECT_FALSE(form.isMaximized());
    EXPECT_TRUE(available.contains(form.frameGeometry()));
    EXPECT_LT(form.frameGeometry().width(), available.width());
    EXPECT_LT(form.frameGeometry().height(), available.height());
    // The restored form must not shrink below half the screen width.
    EXPECT_GE(form.width(), available.width() / 2);
}

TEST_F(MainForm, FileExitAsksEveryPortToStopInListOrderThenCloses) {
    // The ticking clock gives each debug line a distinct, rising stamp, so lines from several
    // files can be merged in the order they were written.
    set_ticking_clock();
    // The first round, with no ports, expects no lines at all. The second uses ports 2, 3 and 7.
    for (const std::vector<int>& ports : {std::vector<int>{}, std::vector<int>{2, 3, 7}}) {
        SCOPED_TRACE(ports.size());
        scan_ports(ports);
        IdleMainForm form;
        int closed = 0;
        QObject::connect(&form, &TMainForm::closed, [&] { ++closed; });
        action(form, "FileExit1")->trigger();
        EXPECT_EQ(closed, 1);
        EXPECT_TRUE(dialogs.empty());

        std::vector<std::string> files, expected;
        // Port 7's trace goes to "_COM7.debug".
        for (int n : ports) files.push_back("_COM" + std::to_string(n) + ".debug");
        for (const std::string& f : files) {
            // For each port in list order, the input thread's close line comes before the output
            // thread's.
            expected.push_back(f + ": void TOWComPort::close_thread() [INPUT]");
            expected.push_back(f + ": void TOWComPort::close_thread() [OUTPUT]");
        }
        EXPECT_EQ(lines_in_order(files, "close_thread"), expected);
        {
            // The port list is read under its mutex.
            std::lock_guard lock(com_ports_mutex);
            ASSERT_EQ(ComPorts.size(), ports.size());
            for (TOWComPort* port : ComPorts) {
                EXPECT_TRUE(port->Terminated());
                EXPECT_TRUE(port->Suspended());  // asked only; nothing is started or waited for
            }
        }
        // Monitoring is ended between rounds so the next scan starts from no ports; TearDown ends
        // it again at the close.
        end_and_reset_monitoring();
    }
}

TEST_F(MainForm, ClosingTheWindowOtherwiseAsksNoPortToStop) {
    scan_ports({4});
    IdleMainForm form;
    show(form);
    int closed = 0;
    QObject::connect(&form, &TMainForm::closed, [&] { ++closed; });
    form.close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form.isVisible());
    std::lock_guard lock(com_ports_mutex);
    ASSERT_EQ(ComPorts.size(), 1u);
    // Closing the form by other means leaves the port untouched and writes no close line to its
    // file.
    EXPECT_FALSE(ComPorts[0]->Terminated());
    EXPECT_TRUE(lines_in_order({"_COM4.debug"}, "close_thread").empty());
}

TEST_F(MainForm, AboutBoxLayoutAndItsModalShowing) {
    TAboutBox box;
    EXPECT_EQ(box.objectName(), "AboutBox");
    EXPECT_EQ(box.size(), QSize(294, 214));
    auto geometry = [&](const char* name) {
        QWidget* w = box.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w ? w->geometry() : QRect();
    };
    // The exact design geometry of each named widget is checked.
    EXPECT_EQ(geometry("Panel1"), QRect(8, 8, 277, 158));
    EXPECT_EQ(geometry("ProgramIcon"), QRect(8, 8, 64, 56));
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("ProgramIcon"))->pixmap().isNull());
    EXPECT_EQ(geometry("OKButton"), QRect(118, 175, 64, 33));
    const QList<QLabel*> labels =
        box.findChild<QWidget*>(QStringLiteral("Panel1"))->findChildren<QLabel*>();
    std::vector<std::pair<int, int>> places;
    for (QLabel* l : labels) {
        if (l->objectName() == "ProgramIcon") continue;
        EXPECT_EQ(l->height(), 13);
        EXPECT_FALSE(l->text().isEmpty());
        places.emplace_back(l->y(), l->x());
    }
    // Sorting by y then x makes the comparison independent of the order of the panel's children.
    std::sort(places.begin(), places.end());
    EXPECT_EQ(
        places,
        (std::vector<std::pair<int, int>>{
            {16, 86}, {16, 168}, {39, 86}, {39, 168}, {78, 8}, {78, 86}, {102, 8}, {102, 89}}));
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("OKButton"));
    EXPECT_TRUE(ok->isDefault());

    // Help > About... shows the same box each time, modal, centred, OK focused; Enter closes it.
    IdleMainForm form;
    // The global box is pointed at this local one so the Help action shows it. It is cleared at
    // the end, because the box goes out of scope.
    AboutBox = &box;
    int shown = 0;
    for (int round = 0; round < 2; ++round) {
        // The zero-delay timer fires inside the modal dialog's own event loop. It checks the
        // dialog's state, then closes it by sending Return to the OK button.
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &box);
            EXPECT_EQ(box.focusWidget(), ok);
            const QRect screen = box.screen()->availableGeometry();
            EXPECT_LE((box.frameGeometry().center() - screen.center()).manhattanLength(), 2);
            ++shown;
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(ok, &enter);
        });
        // The trigger returns only once the modal box has closed.
        action(form, "HelpAbout1")->trigger();
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.result(), QDialog::Accepted);
    }
    // Both rounds actually showed the box and ran their checks.
    EXPECT_EQ(shown, 2);
    AboutBox = nullptr;
}
