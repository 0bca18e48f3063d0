// Mouse, focus and resize handling of the button: the events raised, the two flags,
// the mouse capture and the look shown after each notification.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control_rig.h"

namespace quillon::test {
namespace {

enum class Op { Down, Move, Up, FocusOut, Steal };

struct Step {
    Op op;
    std::int16_t button = 0;
    float x = 0, y = 0;
    Look look = Look::Normal;  // shown afterwards
};

Step Down(std::int16_t b, float x, float y, Look l) { return {Op::Down, b, x, y, l}; }
Step Move(std::int16_t b, float x, float y, Look l) { return {Op::Move, b, x, y, l}; }
Step Up(std::int16_t b, float x, float y, Look l) { return {Op::Up, b, x, y, l}; }
Step FocusOut(Look l) { return {Op::FocusOut, 0, 0, 0, l}; }
// Another window takes the mouse capture.
Step Steal(Look l) { return {Op::Steal, 0, 0, 0, l}; }

// A 72 x 25 button whose looks differ (caption colour, edge, offset). Its events and
// the capture calls it makes go into one line, in the order they happen.
struct Tracked {
    Rig rig{72, 25};
    std::string events;
    std::size_t logged = 0;  // host log entries already looked at

    Tracked() {
        Setup(rig.btn);
        logged = rig.host.log.size();
        ZoreRuduri& b = rig.btn;
        b.Click = [this] { Record("Click"); };
        b.MouseEnter = [this] { Record("Enter"); };
        b.MouseExit = [this] { Record("Exit"); };
        b.MouseDown = [this](std::int16_t& Button, std::int16_t&, float&, float&) {
            Record("Down" + std::to_string(Button));
        };
        b.MouseMove = [this](std::int16_t& Button, std::int16_t&, float&, float&) {
            Record("Move" + std::to_string(Button));
        };
        b.MouseUp = [this](std::int16_t& Button, std::int16_t&, float&, float&) {
            Record("Up" + std::to_string(Button));
        };
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    static void Setup(ZoreRuduri& b) {
        b.Caption(u"OK");
        b.ForeColor(0x00000000);
        b.HoverColor(0x00FF0000);
        b.DownColor(0x000000FF);
        b.OnUp(4);
        b.OnHover(5);
        b.OnDown(10);
    }

    void Append(const std::string& e) { events += (events.empty() ? "" : " ") + e; }

    void FlushCaptureCalls() {
        for (; logged < rig.host.log.size(); ++logged)
            if (rig.host.log[logged] == "SetCapture" || rig.host.log[logged] == "ReleaseCapture")
                Append(rig.host.log[logged]);
    }

    void Record(const std::string& e) {
        FlushCaptureCalls();
        Append(e);
    }

    void Run(const Step& s) {
        ZoreRuduri& b = rig.btn;
        switch (s.op) {
            case Op::Down:
                b.UserControl_MouseDown(s.button, 0, s.x, s.y);
                break;
            case Op::Move:
                b.UserControl_MouseMove(s.button, 0, s.x, s.y);
                break;
            case Op::Up:
                b.UserControl_MouseUp(s.button, 0, s.x, s.y);
                break;
            case Op::FocusOut:
                b.UserControl_ExitFocus();
                break;
            case Op::Steal:
                rig.host.capture = 99;
                break;
        }
        FlushCaptureCalls();
    }
};

// Reference images of the looks of a button set up like Tracked's.
const QImage& Reference(Look look) {
    static const std::map<Look, QImage> refs = [] {
        std::map<Look, QImage> m;
        Rig rig(72, 25);
        Tracked::Setup(rig.btn);
        for (Look l : {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled})
            m[l] = Render(rig.btn, l);
        return m;
    }();
    return refs.at(look);
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::string events;
    std::int16_t pressed, hover;
    bool captured;
};

TEST(ZoreRuduriInteraction, SequencesRaiseTheirEventsAndShowTheirLooks) {
    constexpr float SW = 72, SH = 25;
    using L = Look;
    const Sequence sequences[] = {
        {"pointer enters", {Move(0, 30, 12, L::Hover)}, "SetCapture Enter Move0", 0, -1, true},
        {"pointer enters on the first column",
         {Move(0, 0, 12, L::Hover)},
         "SetCapture Enter Move0",
         0,
         -1,
         true},
        {"pointer leaves",
         {Move(0, 30, 12, L::Hover), Move(0, 80, 12, L::Normal)},
         "SetCapture Enter Move0 ReleaseCapture Exit Move0",
         0,
         0,
         false},
        {"every move outside exits again",
         {Move(0, 80, 12, L::Normal), Move(0, -1, 12, L::Normal), Move(0, 30, -0.5f, L::Normal)},
         "ReleaseCapture Exit Move0 ReleaseCapture Exit Move0 ReleaseCapture Exit Move0",
         0,
         0,
         false},
        {"moves on the far edges keep tracking",
         {Move(0, 30, 12, L::Hover), Move(0, SW, 12, L::Hover), Move(0, 30, SH, L::Hover),
          Move(0, 0, 0, L::Hover)},
         "SetCapture Enter Move0 Move0 Move0 Move0",
         0,
         -1,
         true},
        {"click",
         {Move(0, 30, 12, L::Hover), Down(1, 30, 12, L::Pressed), Up(1, 30, 12, L::Normal)},
         "SetCapture Enter Move0 Down1 Click Up1",
         0,
         0,
         true},
        {"after a click the next move enters again",
         {Down(1, 30, 12, L::Pressed), Up(1, 30, 12, L::Normal), Move(0, 31, 12, L::Hover)},
         "Down1 Click Up1 SetCapture Enter Move0",
         0,
         -1,
         true},
        {"press while tracking keeps the capture",
         {Move(0, 30, 12, L::Hover), Down(1, 30, 12, L::Pressed), Move(1, 31, 12, L::Pressed)},
         "SetCapture Enter Move0 Down1 Move1",
         1,
         -1,
         true},
        {"a press is not tested for its position",
         {Down(1, -5, -5, L::Pressed)},
         "Down1",
         1,
         0,
         false},
        {"released outside",
         {Down(1, 30, 12, L::Pressed), Move(1, 80, 12, L::Hover), Up(1, 80, 12, L::Normal)},
         "Down1 SetCapture Move1 Up1",
         0,
         0,
         true},
        {"dragged out and back in",
         {Down(1, 30, 12, L::Pressed), Move(1, 80, 12, L::Hover), Move(1, 30, 12, L::Pressed),
          Up(1, 30, 12, L::Normal)},
         "Down1 SetCapture Move1 Move1 Click Up1",
         0,
         0,
         true},
        {"released on the first column",
         {Down(1, 30, 12, L::Pressed), Up(1, 0, 12, L::Normal)},
         "Down1 Up1",
         0,
         0,
         false},
        {"released on the first row",
         {Down(1, 30, 12, L::Pressed), Up(1, 30, 0, L::Normal)},
         "Down1 Up1",
         0,
         0,
         false},
        {"released at x = SW",
         {Down(1, 30, 12, L::Pressed), Up(1, SW, 12, L::Normal)},
         "Down1 Up1",
         0,
         0,
         false},
        {"released at y = SH",
         {Down(1, 30, 12, L::Pressed), Up(1, 30, SH, L::Normal)},
         "Down1 Up1",
         0,
         0,
         false},
        {"released just inside the corner",
         {Down(1, 30, 12, L::Pressed), Up(1, 0.5f, SH - 0.5f, L::Normal)},
         "Down1 Click Up1",
         0,
         0,
         false},
        {"a move exactly on the edge during a press shows hover",
         {Down(1, 30, 12, L::Pressed), Move(1, 0, 12, L::Hover)},
         "Down1 SetCapture Move1",
         1,
         0,
         true},
        {"right button: no pressed look, no click",
         {Down(2, 30, 12, L::Normal), Up(2, 30, 12, L::Normal)},
         "Down2 Up2",
         0,
         0,
         false},
        {"middle button: no pressed look, no click",
         {Down(4, 30, 12, L::Normal), Up(4, 30, 12, L::Normal)},
         "Down4 Up4",
         0,
         0,
         false},
        {"right button held: hover moves that exit on every move outside",
         {Down(2, 30, 12, L::Normal), Move(2, 31, 12, L::Hover), Move(2, 80, 12, L::Normal),
          Move(2, 81, 12, L::Normal), Up(2, 81, 12, L::Normal)},
         "Down2 SetCapture Enter Move2 ReleaseCapture Exit Move2 ReleaseCapture Exit Move2 Up2",
         0,
         0,
         false},
        {"second button during a left press, left released first inside",
         {Down(1, 30, 12, L::Pressed), Down(2, 30, 12, L::Pressed), Move(3, 31, 12, L::Hover),
          Move(3, 80, 12, L::Normal), Up(1, 30, 12, L::Normal)},
         "Down1 Down2 SetCapture Enter Move3 ReleaseCapture Exit Move3 Click Up1",
         0,
         0,
         false},
        {"second button released first ends the press",
         {Down(1, 30, 12, L::Pressed), Down(2, 30, 12, L::Pressed), Up(2, 30, 12, L::Normal),
          Up(1, 30, 12, L::Normal)},
         "Down1 Down2 Up2 Up1",
         0,
         0,
         false},
        {"left press that began elsewhere changes nothing",
         {Move(1, 30, 12, L::Normal), Move(1, 31, 12, L::Normal), Up(1, 31, 12, L::Normal)},
         "Move1 Move1 Up1",
         0,
         0,
         false},
        {"focus leaving during a press clears it",
         {Down(1, 30, 12, L::Pressed), FocusOut(L::Normal), Up(1, 30, 12, L::Normal)},
         "Down1 Up1",
         0,
         0,
         false},
        {"focus leaving while tracking keeps the capture",
         {Move(0, 30, 12, L::Hover), FocusOut(L::Normal)},
         "SetCapture Enter Move0",
         0,
         0,
         true},
        {"capture taken by another window during a press is taken back",
         {Down(1, 30, 12, L::Pressed), Move(1, 31, 12, L::Pressed), Steal(L::Pressed),
          Move(1, 80, 12, L::Hover)},
         "Down1 SetCapture Move1 SetCapture Move1",
         1,
         0,
         true},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        Tracked t;
        ZoreRuduri& b = t.rig.btn;
        for (std::size_t i = 0; i < seq.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            t.Run(seq.steps[i]);
            EXPECT_TRUE(t.rig.btn.Image() == Reference(seq.steps[i].look))
                << "expected the " << LookName(seq.steps[i].look) << " look";
        }
        EXPECT_EQ(t.events, seq.events);
        EXPECT_EQ(b.PressedFlag(), seq.pressed);
        EXPECT_EQ(b.HoverFlag(), seq.hover);
        EXPECT_EQ(t.rig.host.capture == FakeHost::kOwnWindow, seq.captured);
    }
}

TEST(ZoreRuduriInteraction, MouseDownHandlerDecidesWhichButtonWentDown) {
    struct Case {
        std::int16_t sent, changedTo;
        std::int16_t pressed;
        Look look;
    };
    const Case cases[] = {
        {2, 1, 1, Look::Pressed}, {1, 2, 0, Look::Normal}, {1, 1, 1, Look::Pressed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " -> " + std::to_string(c.changedTo));
        Rig rig(72, 25);
        Tracked::Setup(rig.btn);
        rig.btn.MouseDown = [&](std::int16_t& Button, std::int16_t& Shift, float& x, float& y) {
            EXPECT_EQ(Shift, 5);
            EXPECT_EQ(x, 10.25f);
            EXPECT_EQ(y, 3.5f);
            Button = c.changedTo;
        };
        rig.btn.UserControl_MouseDown(c.sent, 5, 10.25f, 3.5f);
        EXPECT_EQ(rig.btn.PressedFlag(), c.pressed);
        EXPECT_TRUE(rig.btn.Image() == Reference(c.look));
    }
}

TEST(ZoreRuduriInteraction, ClickHandlerRunsOnTheNormalLookAndCanLeaveTheButtonDisabled) {
    Rig rig(72, 25);
    Tracked::Setup(rig.btn);
    bool normalDuringClick = false;
    std::int16_t flagsDuringClick[2] = {};
    rig.btn.Click = [&] {
        normalDuringClick = rig.btn.Image() == Reference(Look::Normal);
        flagsDuringClick[0] = rig.btn.PressedFlag();
        flagsDuringClick[1] = rig.btn.HoverFlag();
        rig.btn.Enabled(false);
    };
    std::vector<std::string> order;
    rig.btn.MouseUp = [&](std::int16_t&, std::int16_t&, float&, float&) {
        order.push_back(rig.btn.Image() == Reference(Look::Disabled) ? "disabled" : "other");
    };
    rig.btn.UserControl_MouseMove(0, 0, 30, 12);
    rig.btn.UserControl_MouseDown(1, 0, 30, 12);
    rig.btn.UserControl_MouseUp(1, 0, 30, 12);
    EXPECT_TRUE(normalDuringClick);
    EXPECT_EQ(flagsDuringClick[0], 1);  // the press ends after the handler returns
    EXPECT_EQ(flagsDuringClick[1], 0);
    EXPECT_EQ(order, std::vector<std::string>{"disabled"});
    EXPECT_FALSE(rig.host.windowEnabled);
    EXPECT_TRUE(rig.btn.Image() == Reference(Look::Disabled));
}

TEST(ZoreRuduriInteraction, PropertiesOfHoverAndPressedLooksWaitForTheNextMouseEvent) {
    Rig rig(72, 25);
    Tracked::Setup(rig.btn);
    rig.btn.UserControl_MouseMove(0, 0, 30, 12);
    ASSERT_TRUE(rig.btn.Image() == Reference(Look::Hover));
    const int shows = rig.host.shows;
    rig.btn.HoverColor(0x0000FF00);
    rig.btn.OnHover(10);
    rig.btn.DownColor(0x0000FF00);
    rig.btn.OnDown(2);
    EXPECT_EQ(rig.host.shows, shows);
    EXPECT_TRUE(rig.btn.Image() == Reference(Look::Hover));
    // Any property that redraws shows the normal look although the pointer is over it.
    rig.btn.Caption(u"OK");
    EXPECT_TRUE(rig.btn.Image() == Reference(Look::Normal));
    EXPECT_EQ(rig.btn.HoverFlag(), -1);
}

TEST(ZoreRuduriInteraction, ResizeRedrawsTheNormalLookAtTheNewSizeAndKeepsTheFlags) {
    Rig rig(72, 25);
    Tracked::Setup(rig.btn);
    rig.btn.UserControl_MouseDown(1, 0, 30, 12);
    rig.host.width = 90;
    rig.host.height = 31;
    rig.btn.UserControl_Resize();
    EXPECT_EQ(rig.btn.Image().size(), QSize(90, 31));
    EXPECT_EQ(rig.btn.PressedFlag(), 1);
    Rig ref(90, 31);
    Tracked::Setup(ref.btn);
    EXPECT_TRUE(rig.btn.Image() == Render(ref.btn, Look::Normal));
}

TEST(ZoreRuduriInteraction, DragAndDropNotificationsPassStraightThrough) {
    Rig rig;
    ZoreRuduri& b = rig.btn;
    const int shows = rig.host.shows;
    auto data = std::make_shared<DataObject>();
    auto replaced = std::make_shared<DataObject>();
    std::vector<std::string> seen;
    b.OLECompleteDrag = [&](std::int32_t& Effect) {
        seen.push_back("CompleteDrag " + std::to_string(Effect));
        Effect = 2;
    };
    b.OLEDragOver = [&](DataObjectRef& Data, std::int32_t& Effect, std::int16_t& Button,
                        std::int16_t& Shift, float& x, float& y, std::int16_t& State) {
        seen.push_back("DragOver " + std::to_string(Data == data) + " " + std::to_string(Effect) +
                       " " + std::to_string(Button) + " " + std::to_string(Shift) + " " +
                       std::to_string(static_cast<int>(x)) + " " +
                       std::to_string(static_cast<int>(y)) + " " + std::to_string(State));
        Effect = 0;
        State = 9;
        Data = replaced;
    };
    b.OLEDragDrop = [&](DataObjectRef&, std::int32_t& Effect, std::int16_t&, std::int16_t&,
                        float& x, float&) {
        seen.push_back("DragDrop " + std::to_string(Effect));
        x = -1;
    };
    b.OLEGiveFeedback = [&](std::int32_t& Effect, bool& DefaultCursors) {
        seen.push_back("GiveFeedback " + std::to_string(Effect) + " " +
                       std::to_string(DefaultCursors));
        DefaultCursors = false;
    };
    b.OLESetData = [&](DataObjectRef& Data, std::int16_t& DataFormat) {
        seen.push_back("SetData " + std::to_string(DataFormat));
        Data->Formats.push_back({DataFormat, {1, 2, 3}});
    };
    b.OLEStartDrag = [&](DataObjectRef&, std::int32_t& AllowedEffects) {
        seen.push_back("StartDrag " + std::to_string(AllowedEffects));
        AllowedEffects = 1;
    };

    std::int32_t effect = 7, allowed = 3;
    std::int16_t button = 1, shift = 2, state = 1, format = 1;
    float x = 4, y = 5;
    bool cursors = true;
    DataObjectRef d = data;
    b.UserControl_OLEStartDrag(d, allowed);
    b.UserControl_OLESetData(d, format);
    b.UserControl_OLEGiveFeedback(effect, cursors);
    b.UserControl_OLEDragDrop(d, effect, button, shift, x, y);
    b.UserControl_OLEDragOver(d, effect, button, shift, x, y, state);
    b.UserControl_OLECompleteDrag(effect);
    EXPECT_EQ(seen, (std::vector<std::string>{"StartDrag 3", "SetData 1", "GiveFeedback 7 1",
                                              "DragDrop 7", "DragOver 1 7 1 2 -1 5 1",
                                              "CompleteDrag 0"}));
    EXPECT_EQ(allowed, 1);
    EXPECT_FALSE(cursors);
    EXPECT_EQ(state, 9);
    EXPECT_EQ(effect, 2);
    EXPECT_EQ(d, replaced);
    EXPECT_EQ(data->Formats.size(), 1u);
    EXPECT_EQ(rig.host.shows, shows);  // nothing drawn
    // Without handlers nothing happens.
    ZoreRuduri bare(rig.host);
    bare.UserControl_OLECompleteDrag(effect);
    EXPECT_EQ(effect, 2);
}

}  // namespace
}  // namespace quillon::test
