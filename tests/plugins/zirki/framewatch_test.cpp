// When a shown window is placed again for its frame: on new margins, and
// once more when the window manager's place arrives after a frame that came
// early; never for a move by the user.
#include "plugins/zirki/framewatch.h"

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

const QSize none(0, 0), frame(2, 16), thicker(2, 18);
const QPoint asked(144, 157), managed(145, 172), dragged(300, 40), pulledUp(144, 140);

TEST_P(FrameWatch, PlacesAgainForTheFrameAndNeverUndoesTheUser)
{
    zirki::TFrameWatch watch;
    int i = 0;
    for (const TStep& step : GetParam().Steps) {
        switch (step.Kind) {
        case TStepKind::Shown: watch.Shown(step.Margins, step.Client); break;
        case TStepKind::Hidden: watch.Hidden(); break;
        case TStepKind::Placed: watch.Placed(step.Client); break;
        case TStepKind::Event:
            EXPECT_EQ(watch.PlaceAgain(step.Margins, step.Client), step.PlaceAgain) << "step " << i;
            break;
        }
        ++i;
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
        TWatchCase{"ShownFramed",
                   {Shown(frame, asked), Event(frame, managed, false), Event(thicker, managed, true)}},
        TWatchCase{"MarginsGoneAreNoFrame", {Shown(frame, asked), Event(none, dragged, false)}},
        TWatchCase{"NotShownOrHidden",
                   {Event(frame, asked, false), Shown(none, asked), Event(frame, asked, true), Hidden(),
                    Event(frame, managed, false), Shown(frame, managed), Event(frame, dragged, false)}}),
    [](const ::testing::TestParamInfo<TWatchCase>& info) { return info.param.Name; });

}  // namespace
