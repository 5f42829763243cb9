// The real main frame, built from the command table and routed through the real classes.
#include "GuiTestSupport.h"
#include "app/CLumoraApp.h"
#include "core/CommandTable.h"
#include "frame/CMainFrame.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// "text" for items ("!text" when disabled), "-" for separators, ">text" for submenus.
void Describe(const QMenu* menu, const QString& indent, QStringList& out) {
    // Entries are added in menu order, so the finished list checks positions as well as texts.
    for (QAction* a : menu->actions()) {
        // A hidden action leaves no line at all, so an item that goes invisible shows up as
        // missing in the comparison.
        if (!a->isVisible())
            continue;
        if (a->isSeparator())
            out << indent + "-";
        else if (a->menu()) {
            // A submenu's own line never gets the "!" mark, even when the submenu is disabled; the
            // mark is for plain items.
            out << indent + ">" + a->text();
            // Two more spaces per level: Sepia, inside Effects, becomes "    Sepia" under "
            // >Effects".
            Describe(a->menu(), indent + "  ", out);
        } else
            out << indent + (a->isEnabled() ? "" : "!") + a->text();
    }
}

// Starts a full application for each test and ends it afterwards, so no menu state, dialog or
// setting carries over from one test to the next.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so the tests may use frame
        // without checking it for null. TearDown still runs.
        ASSERT_TRUE(app.InitInstance({}));
        frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override { app.ExitInstance(); }

    // Declared before app so that it is constructed first: the configuration folder is already
    // redirected when the application object is made, and it is removed after that object is gone.
    TempConfigHome home;
    CLumoraApp app;
    // Borrowed from app; the fixture never deletes it.
    CMainFrame* frame = nullptr;
};

} // namespace

TEST_F(MainFrameTest, MenuOrderTextsSeparatorsAndDisabledItems) {
    QStringList actual;
    for (QAction* top : frame->menuBar()->actions()) {
        actual << top->text();
        // Unlike exec(), popup() returns at once, so the enabled states can be read while the menu
        // is open.
        top->menu()->popup({0, 0}); // opening a menu re-asks which commands are handled
        Describe(top->menu(), "  ", actual);
        top->menu()->hide();
    }
    // Edit and Photo commands are the view's; only those that no class handles are disabled forever.
    const QStringList alwaysDisabled = {"  !Recent File", "  !Cu&t\tCtrl+X", "  !&Copy\tCtrl+C",
                                        "  !&Paste\tCtrl+V", "    !Add Frame"};
    // Whole lines are compared, indent and shortcut included. Add Frame has four spaces because it
    // sits in the Decoration submenu, the others two.
    for (const QString& item : alwaysDisabled)
        EXPECT_TRUE(actual.contains(item)) << item.toStdString();
    // These have no "!", so finding them proves that the items are enabled.
    for (const char* item : {"  &Open...\tCtrl+O", "  P&rint Setup...", "  E&xit", "  &About Lumora..."})
        EXPECT_TRUE(actual.contains(item)) << item;

    QStringList shape; // the structure without enabled states
    // The loop variable is a copy because remove() edits in place; actual keeps its marks. None of
    // the expected texts contains a "!" of its own, so nothing else is lost.
    for (QString line : actual)
        shape << line.remove('!');
    const QStringList expected = {
        "&File",
        "  &Open...\tCtrl+O",
        "  &Save\tCtrl+S",
        "  Save &As...",
        "  -",
        "  &Print...\tCtrl+P",
        "  Print Pre&view",
        "  P&rint Setup...",
        "  -",
        "  Recent File",
        "  -",
        "  E&xit",
        "&Edit",
        "  Crop For Print",
        "  >Redeye Removal",
        "    Red eye-->Black eye",
        "    Red eye-->Blue eye",
        "    Red eye-->Brown eye",
        "    Red eye-->Green eye",
        "  &Undo\tCtrl+Z",
        "  -",
        "  Cu&t\tCtrl+X",
        "  &Copy\tCtrl+C",
        "  &Paste\tCtrl+V",
        "&Photo",
        "  Information",
        "  Rotate Right",
        "  Rotate Left",
        "  >Effects",
        "    Sepia",
        "    Negative",
        "    Blur",
        "    Emboss",
        "    OilPaint",
        "    Swirl",
        "    Wave",
        "    Edge Detect",
        "  >Enhancement",
        "    Contrast",
        "    Equalize",
        "    Normalize",
        "    Sharpen",
        "    Noise Reduction",
        "  >Transformation",
        "    Flip",
        "    Flop",
        "  >Switch ColorSpace",
        "    RGB-->GRAY",
        "    RGB-->XYZ",
        "    RGB-->YCC",
        "    RGB-->YIQ",
        "    RGB-->YUV",
        "    RGB-->CMYK",
        "  >Decoration",
        "    Add Border",
        "    Add Frame",
        "&Help",
        "  &About Lumora...",
    };
    // Comparing complete lists catches an extra, missing or moved entry, which the contains()
    // checks above would let through.
    EXPECT_EQ(shape, expected);
}

TEST_F(MainFrameTest, ToolbarButtonsSeparatorsAndTooltips) {
    QToolBar* bar = frame->ToolBar();
    EXPECT_FALSE(bar->isMovable());
    EXPECT_FALSE(bar->isFloatable());
    EXPECT_EQ(bar->iconSize(), QSize(16, 15));
    QStringList actual;
    for (QAction* a : bar->actions()) {
        // Separators are handled first because the widget the toolbar makes for them is not a
        // QToolButton, and the cast below would give null.
        if (a->isSeparator()) {
            actual << "-";
            continue;
        }
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(a->icon().isNull());
        // The space comes before the mark, so a disabled Cut reads "57635 !Cut" and becomes "57635
        // Cut" once the mark is removed, the same form as an enabled button.
        actual << QString::number(a->data().toInt()) + (a->isEnabled() ? " " : " !") + a->toolTip();
    }
    QStringList shape;
    for (QString line : actual)
        shape << line.remove('!');
    // The second space in "32776  Redeye removal" belongs to the tooltip itself; the first is the
    // one put in after the number.
    const QStringList expected = {
        "57601 Open",
        "57603 Save",
        "-",
        "57635 Cut",
        "57634 Copy",
        "57637 Paste",
        "57607 Print",
        "-",
        "32808 Rotate Clockwise",
        "32809 Rotate Counterclockwise",
        "32814 Previous Photo",
        "32813 Next Photo",
        "32771 Crop photo",
        "32776  Redeye removal",
        "57664 About",
    };
    EXPECT_EQ(shape, expected);
    for (const char* disabled : {"57635 !Cut", "57634 !Copy", "57637 !Paste"})
        EXPECT_TRUE(actual.contains(disabled)) << disabled;
    EXPECT_TRUE(actual.contains("57601 Open"));
    EXPECT_TRUE(actual.contains("57664 About"));
}

TEST_F(MainFrameTest, FixedSizeWindowWithConstantCaption) {
    EXPECT_EQ(frame->windowTitle(), "Lumora");
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    // No photo: the no-photo size of window fitting, for whatever screen the offscreen platform has.
    const QSize screen = frame->ScreenSize();
    // Both casts drop the fraction, as the expected sizes must. A screen 800 high gives a viewH of
    // 600, hence a frame 664 high and 800 wide.
    const int viewH = static_cast<int>(screen.height() * 0.75);
    EXPECT_EQ(frame->height(), viewH + 64);
    EXPECT_EQ(frame->width(), static_cast<int>(viewH * 1.3333333333333333));
    EXPECT_FALSE(frame->StatusBar()->isSizeGripEnabled());
}

TEST_F(MainFrameTest, StatusBarPromptsAndKeyPanes) {
    QStatusBar* bar = frame->StatusBar();
    EXPECT_TRUE(bar->currentMessage().isEmpty());
    ASSERT_NE(frame->KeyPane(0), nullptr);
    EXPECT_EQ(frame->KeyPane(0)->objectName(), "CAP");
    EXPECT_EQ(frame->KeyPane(1)->objectName(), "NUM");
    EXPECT_EQ(frame->KeyPane(2)->objectName(), "SCRL");
    // The offscreen platform has no lock keys: the panes are blank.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(frame->KeyPane(i)->text().isEmpty());

    frame->show();
    // Menus are found by position, in the order the menu test checks: 0 is File, 3 is Help.
    QMenu* file = frame->menuBar()->actions().at(0)->menu();
    file->popup({0, 0});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    struct Step {
        CommandId id;
        const char* prompt;
    };
    const Step steps[] = {{CommandId::FileOpen, "Open an existing document"},
                          {CommandId::FilePrintSetup, "Change the printer and printing options"},
                          {CommandId::AppExit, "Quit the application; prompts to save documents"}};
    for (const Step& s : steps) {
        // Making an action active emits its hovered signal, as pointing at it would, without
        // running the command.
        file->setActiveAction(frame->Action(s.id));
        EXPECT_EQ(bar->currentMessage(), s.prompt);
    }
    file->hide();
    // Closing the menu must clear the prompt, or the last one would stay in the status bar.
    EXPECT_TRUE(bar->currentMessage().isEmpty());

    QMenu* help = frame->menuBar()->actions().at(3)->menu();
    help->popup({0, 0});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    help->setActiveAction(frame->Action(CommandId::AppAbout));
    EXPECT_EQ(bar->currentMessage(), "Display program information, version number and copyright");
    help->hide();
    EXPECT_TRUE(bar->currentMessage().isEmpty());

    // Pointer resting on a toolbar button.
    QWidget* open = frame->ToolBar()->widgetForAction(frame->Action(CommandId::FileOpen));
    // The enter event is made by hand, so the test does not depend on where a pointer is.
    // sendEvent() delivers it before returning, so the message can be read on the next line.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(open, &enter);
    EXPECT_EQ(bar->currentMessage(), "Open an existing document");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(open, &leave);
    EXPECT_TRUE(bar->currentMessage().isEmpty());
}

TEST_F(MainFrameTest, KeysOfUnhandledCommandsDoNothingAndHelpFails) {
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame); // window shortcuts need the active window
    for (CommandId id : {CommandId::EditCut, CommandId::EditCopy, CommandId::EditPaste, CommandId::NextPane,
                         CommandId::PrevPane, CommandId::AddFrame})
        EXPECT_FALSE(frame->Action(id)->isEnabled()) << ToInt(id);

    // Created before the keys are sent, because a modal dialog may hold up the key press until
    // something closes it; the closer's timer still runs inside that dialog's event loop. It lives
    // to the end of the test, so its count adds up: one dialog after F1, two after the click.
    ModalCloser closer;
    QTest::keyClick(frame, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_F6);
    EXPECT_TRUE(closer.Seen().empty());

    QTest::keyClick(frame, Qt::Key_F1);
    ASSERT_TRUE(WaitUntil([&] { return closer.Seen().size() == 1u; }));
    EXPECT_EQ(closer.Seen()[0].title, "Lumora");
    EXPECT_EQ(closer.Seen()[0].text, "Failed to launch help.");
    EXPECT_EQ(frame->CurrentHelpContext(), 131072 + 128);

    // Help mode: the prompt, then a click on a toolbar button asks for that button's help.
    QApplication::setActiveWindow(frame);
    // Help mode is entered twice: this time Escape leaves it, the next time a click uses it up.
    // Both ways must clear the prompt.
    QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(frame->StatusBar()->currentMessage(), "Select an object on which to get Help");
    QTest::keyClick(frame, Qt::Key_Escape);
    EXPECT_TRUE(frame->StatusBar()->currentMessage().isEmpty());
    QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
    QWidget* about = frame->ToolBar()->widgetForAction(frame->Action(CommandId::AppAbout));
    // Were the click handled as usual, the About box would open; the help failure recorded as the
    // second dialog shows that the command was replaced by a request for help.
    QTest::mouseClick(about, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return closer.Seen().size() == 2u; }));
    EXPECT_EQ(closer.Seen()[1].text, "Failed to launch help.");
    EXPECT_TRUE(frame->StatusBar()->currentMessage().isEmpty());
}

// The key-state panes are whole on screen whatever the window's width, down to the narrowest a
// photo gives it (200 pixels), with their texts shown in full.
TEST_F(MainFrameTest, KeyPanesAreFullyVisible) {
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    const QFont normal = frame->StatusBar()->font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    // At each width, and in a font larger than the one the panes were made with (a desktop
    // theme applied after start-up), each pane shows its whole name and its whole border, clear
    // of the window's edge.
    for (const QFont& font : {normal, large}) {
        // Set on the bar rather than on each pane, so the panes must take it over from their
        // parent and grow with it.
        frame->StatusBar()->setFont(font);
        for (const int width : {200, 420, 900}) {
            SCOPED_TRACE(::testing::Message() << width << " " << font.pointSizeF());
            frame->setFixedWidth(width);
            // Lets the pending layout work run; before that, the panes could still have the
            // geometry of the previous width or font.
            QApplication::processEvents();
            for (int i = 0; i < 3; ++i) {
                QLabel* pane = frame->KeyPane(i);
                const QRect inFrame(pane->mapTo(frame, QPoint(0, 0)), pane->size());
                // At width 200 the frame's rectangle ends at x = 197 after the adjustment, so a
                // pane whose right edge is at 198 fails.
                EXPECT_TRUE(frame->rect().adjusted(0, 0, -2, 0).contains(inFrame))
                    << pane->objectName().toStdString() << " right edge at " << inFrame.right();
                EXPECT_TRUE(pane->isVisible());
                // Measured with the object name because the pane's text is blank here.
                // contentsRect() leaves out the border, so the name has to fit inside it.
                EXPECT_GE(pane->contentsRect().width(),
                          pane->fontMetrics().horizontalAdvance(pane->objectName()))
                    << pane->objectName().toStdString();
            }
        }
    }
}
