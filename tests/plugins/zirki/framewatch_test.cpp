// When a shown window is placed again for its frame: on new margins, and
// once more when the window manager's place arrives after a frame that came
// early; never for a move by the user. The window is placed as the plug-ins'
// and the program's windows are, through the placing that keeps the watch.
#include "plugins/zirki/frameplacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class TStepKind { Shown, Hidden, Placed, Event };

struct TStep
{
    TStepKind Kind;
    QSize Margins;
    QPoint Client;
    bool PlaceAgain = false;  // what an event should answer
};

TStep Shown(QSize margins, QPoint client) { return {TStepKind::Shown, margins, client}; }
TStep Hidden() { return {TStepKind::Hidden, {}, {}}; }
TStep Placed(QPoint client) { return {TStepKind::Placed, {}, client}; }
TStep Event(QSize margins, QPoint client, bool placeAgain) { return {TStepKind::Event, margins, client, placeAgain}; }

struct TWatchCase
{
    std::string Name;
    std::vector<TStep> Steps;
};

void PrintTo(const TWatchCase& c, std::ostream* os) { *os << c.Name; }

class FrameWatch : public ::testing::TestWithParam<TWatchCase>
{
};

// A top-level window as the placing reads it: shown or not, the frame's
// margins (on top and to the left) and the client's place.
struct TWindow
{
    bool Visible = false;
    QSize Margins;
    QPoint Client;
    QSize Size{320, 200};

    bool isVisible() const { return Visible; }
    Qt::WindowStates windowState() const { return Qt::WindowNoState; }
    QSize size() const { return Size; }
    QRect geometry() const { return QRect(Client, Size); }
    QRect frameGeometry() const
    {
        return QRect(Client - QPoint(Margins.width() / 2, Margins.height() - Margins.width() / 2), Size + Margins);
    }
};

const QSize none(0, 0), frame(2, 16), thicker(2, 18);
const QPoint asked(144, 157), managed(145, 172), dragged(300, 40), pulledUp(144, 140);

// An event brings the window's margins and place; when it is placed again,
// the Placed step after it says where its place puts it (else it stays).
TEST_P(FrameWatch, PlacesAgainForTheFrameAndNeverUndoesTheUser)
{
    zirki::TFrameWatch watch;
    TWindow window;
    const std::vector<TStep>& steps = GetParam().Steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        switch (step.Kind) {
        case TStepKind::Shown:
            window = TWindow{true, step.Margins, step.Client};
            zirki::WatchShown(watch, &window);
            break;
        case TStepKind::Hidden:
            window.Visible = false;
            watch.Hidden();
            break;
        case TStepKind::Placed: break;
        case TStepKind::Event: {
            window.Margins = step.Margins;
            window.Client = step.Client;
            const bool next = i + 1 < steps.size() && steps[i + 1].Kind == TStepKind::Placed;
            const QPoint target = next ? steps[i + 1].Client : step.Client;
            bool placed = false;
            zirki::PlaceForFrame(watch, &window, [&] {
                placed = true;
                window.Client = target;
            });
            EXPECT_EQ(placed, step.PlaceAgain) << "step " << i;
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FrameWatch,
    ::testing::Values(
        TWatchCase{"PlaceBeforeFrame",
                   {Shown(none, asked), Event(none, managed, false), Event(frame, managed, true), Placed(managed),
                    Event(frame, dragged, false)}},
        TWatchCase{"FrameBeforePlace",
                   {Shown(none, asked), Event(frame, asked, true), Placed(asked), Event(frame, asked, false),
                    Event(frame, managed, true), Placed(managed), Event(frame, dragged, false)}},
        TWatchCase{"FrameBeforePlaceAndTheWindowMovedItself",
                   {Shown(none, asked), Event(frame, asked, true), Placed(pulledUp), Event(frame, pulledUp, false),
                    Event(frame, managed, true), Placed(pulledUp), Event(frame, pulledUp, false),
                    Event(frame, dragged, false)}},
        TWatchCase{"MarginsChangingBeforeThePlace",
                   {Shown(none, asked), Event(frame, asked, true), Placed(asked), Event(thicker, asked, true),
                    Placed(asked), Event(thicker, managed, true), Placed(managed), Event(thicker, dragged, false)}},
        TWatchCase{"MarginsChangingAfterThePlace",
                   {Shown(none, asked), Event(frame, managed, true), Placed(managed), Event(thicker, managed, true),
                    Placed(managed), Event(thicker, dragged, false)}},
        TWatchCase{"MarginsChangingWithThePlace",
                   {Shown(none, asked), Event(frame, asked, true), Placed(asked), Event(thicker, managed, true),
                    Placed(managed), Event(thicker, dragged, false)}},
        TWatchCase{"ShownFramed",
                   {Shown(frame, asked), Event(frame, managed, false), Event(thicker, managed, true), Placed(managed),
                    Event(thicker, dragged, false)}},
        TWatchCase{"MarginsGoneAreNoFrame", {Shown(frame, asked), Event(none, dragged, false)}},
        TWatchCase{"NotShownOrHidden",
                   {Event(frame, asked, false), Shown(none, asked), Event(frame, asked, true), Hidden(),
                    Event(frame, managed, false), Shown(frame, managed), Event(frame, dragged, false)}}),
    [](const ::testing::TestParamInfo<TWatchCase>& info) { return info.param.Name; });

}  // namespace
