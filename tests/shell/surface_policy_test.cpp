/*
 * Checks the rules that decide when a window surface takes over drawing from the widget beneath it
 * and when it gives it back. A state, an event and two facts go into next_surface_step, which
 * answers with the next state and flags for the actions to carry out; no window is opened here.
 * One test pins exact steps for named situations, a second sweeps the combinations for rules that
 * must hold whatever the path, and the last ties each state to the place its frames go. Each call
 * gets its whole input as arguments, so no test depends on a step taken earlier.
 */
#include "shell/surface_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kz::shell {
namespace {

using S = SurfaceState;
using E = SurfaceEvent;

// Wanted but not readied: a due start in Starting asks for readying and stays in Starting, as
// there is nothing yet to take a frame.
constexpr SurfaceFacts kWanted{.wanted = true, .readied = false};
// With both facts set, the same due start moves on to Placing and asks for the first surface
// frame.
constexpr SurfaceFacts kWantedReadied{.wanted = true, .readied = true};
// Covered without being readied usually ends in Hidden, since no buffers are worth keeping. A
// resize while Stopping is different: it parks even with these facts.
constexpr SurfaceFacts kCovered{.wanted = false, .readied = false};
constexpr SurfaceFacts kCoveredReadied{.wanted = false, .readied = true};

// The sweeps see only what is listed here, and the array takes its length from the list. A new
// state compiles without being added, but then goes unchecked.
constexpr std::array kStates = {S::Hidden, S::Parked,  S::Starting, S::Placing,
                                S::Resizing, S::Mapping, S::On,      S::Stopping};
// Kept by hand like the states: an event left out is skipped by the sweep without any failure.
constexpr std::array kEvents = {E::Changed,       E::StartDue,      E::ReadyFailed,   E::Exposed,
                                E::SurfaceSwapped, E::SurfaceFailed, E::WidgetSwapped, E::Resized,
                                E::SizeAsked};
constexpr std::array kFacts = {kWanted, kWantedReadied, kCovered, kCoveredReadied};

// Labels one combination of the sweep, so that a failure can be traced to its input. The event
// appears as its enum value, not as its position in kEvents; covered and readied facts end the
// label with " covered readied".
std::string named(S state, E event, const SurfaceFacts& facts) {
    return std::string(surface_state_name(state)) + " event " + std::to_string(static_cast<int>(event)) +
           (facts.wanted ? " wanted" : " covered") + (facts.readied ? " readied" : "");
}

TEST(SurfacePolicy, StepsThroughEachSwitch) {
    // The rows follow the switches in both directions. A resize shows why two swaps are needed: On
    // with Resized gives Resizing, the first swap gives Placing and asks for another frame, and
    // only the second swap gives On with place set. A failed frame depends on visibility: from On
    // it goes through Stopping, so the widget can draw before the surface leaves, while from
    // Placing it parks directly.
    const struct {
        const char* what;
        S state;
        E event;
        SurfaceFacts facts;
        SurfaceStep expect;
    } cases[] = {
        {"uncovered: the start waits for the paint under way", S::Hidden, E::Changed, kWanted,
         {.state = S::Starting, .post_start = true}},
        {"uncovered while parked", S::Parked, E::Changed, kWantedReadied, {.state = S::Starting, .post_start = true}},
        {"start, not readied: readied out of sight first", S::Starting, E::StartDue, kWanted,
         {.state = S::Starting, .ready = true}},
        {"start, readied: takes frames out of sight, not placed as it is", S::Starting, E::StartDue,
         kWantedReadied, {.state = S::Placing, .surface_frame = true}},
        {"readying failed: mapped in place to wait for the window system", S::Starting, E::ReadyFailed, kWanted,
         {.state = S::Mapping, .map_in_place = true}},
        {"mapped in place and shown: a frame for now", S::Mapping, E::Exposed, kWanted,
         {.state = S::On, .surface_frame = true}},
        {"a frame for now swapped out of sight: placed", S::Placing, E::SurfaceSwapped, kWantedReadied,
         {.state = S::On, .place = true}},
        {"on: its pixels lost, drawn again", S::On, E::Exposed, kWantedReadied, {.state = S::On, .surface_frame = true}},
        {"covered while on: the widget's frame first", S::On, E::Changed, kCoveredReadied,
         {.state = S::Stopping, .widget_frame = true}},
        {"the widget's frame on screen: parked with its buffers", S::Stopping, E::WidgetSwapped, kCoveredReadied,
         {.state = S::Parked, .park = true}},
        {"the widget's frame on screen, another size: hidden", S::Stopping, E::WidgetSwapped, kCovered,
         {.state = S::Hidden, .hide = true}},
        {"uncovered again before the widget's frame came: kept", S::Stopping, E::Changed, kWantedReadied,
         {.state = S::On, .surface_frame = true}},
        {"covered before the start ran: back to parked", S::Starting, E::Changed, kCoveredReadied,
         {.state = S::Parked}},
        {"covered before the start ran, never readied: hidden", S::Starting, E::Changed, kCovered,
         {.state = S::Hidden, .hide = true}},
        {"the start runs covered", S::Starting, E::StartDue, kCoveredReadied, {.state = S::Parked}},
        {"covered while placing: the widget draws again", S::Placing, E::Changed, kCoveredReadied,
         {.state = S::Parked, .widget_frame = true}},
        {"covered while mapping", S::Mapping, E::Changed, kCovered,
         {.state = S::Hidden, .hide = true, .widget_frame = true}},
        {"a new size while on: out of sight until a frame of that size", S::On, E::Resized, kWanted,
         {.state = S::Resizing, .park = true, .widget_frame = true, .surface_frame = true}},
        {"a new size while placing", S::Placing, E::Resized, kWanted,
         {.state = S::Resizing, .park = true, .widget_frame = true, .surface_frame = true}},
        {"another size while resizing", S::Resizing, E::Resized, kWanted,
         {.state = S::Resizing, .park = true, .widget_frame = true, .surface_frame = true}},
        // The first frame at the new size may lie in buffers of the old one: never placed.
        {"the first frame at a new size swapped: another one, then placed", S::Resizing, E::SurfaceSwapped,
         kWantedReadied, {.state = S::Placing, .surface_frame = true}},
        {"covered while resizing", S::Resizing, E::Changed, kCoveredReadied,
         {.state = S::Parked, .widget_frame = true}},
        {"a surface frame failed while resizing", S::Resizing, E::SurfaceFailed, kWantedReadied,
         {.state = S::Parked, .widget_frame = true}},
        {"a new size while stopping: parked at once", S::Stopping, E::Resized, kCovered,
         {.state = S::Parked, .park = true, .widget_frame = true}},
        {"a new size while parked", S::Parked, E::Resized, kCovered, {.state = S::Parked}},
        {"a surface frame failed while on", S::On, E::SurfaceFailed, kWantedReadied,
         {.state = S::Stopping, .widget_frame = true}},
        {"a surface frame failed while placing", S::Placing, E::SurfaceFailed, kWantedReadied,
         {.state = S::Parked, .widget_frame = true}},
        {"a surface frame swapped while on", S::On, E::SurfaceSwapped, kWantedReadied, {.state = S::On}},
        {"the widget swapped while on", S::On, E::WidgetSwapped, kWantedReadied, {.state = S::On}},
        {"a parked window exposed", S::Parked, E::Exposed, kCoveredReadied, {.state = S::Parked}},
        // Before the window system shrinks the window around it, keeping its picture at the old scale.
        {"a new size asked while on: parked at once", S::On, E::SizeAsked, kWantedReadied,
         {.state = S::Parked, .park = true, .widget_frame = true}},
        {"a new size asked while resizing", S::Resizing, E::SizeAsked, kWantedReadied,
         {.state = S::Parked, .park = true, .widget_frame = true}},
        {"a new size asked while stopping", S::Stopping, E::SizeAsked, kCoveredReadied,
         {.state = S::Parked, .park = true, .widget_frame = true}},
        {"a new size asked while mapping", S::Mapping, E::SizeAsked, kWanted,
         {.state = S::Hidden, .hide = true, .widget_frame = true}},
        {"a new size asked while parked", S::Parked, E::SizeAsked, kCoveredReadied, {.state = S::Parked}},
    };
    // Each row brings its own starting state, so rows can be added or reordered freely, and a
    // failed one does not stop the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The step is compared whole. A flag the row leaves out must come back at its default, so
        // an unexpected extra action fails just as a missing one does.
        EXPECT_EQ(next_surface_step(c.state, c.event, c.facts), c.expect);
    }
}

// Over every state, event and fact: the window comes in place with a picture only after a frame drawn
// for now was swapped into it out of sight (placing), or mapped there to be drawn at its exposure; the
// frames go where the window is.
TEST(SurfacePolicy, NoStepShowsWhatTheWindowHeldBefore) {
    // Eight states, nine events and four facts make 288 combinations, including ones the table
    // leaves out, such as a start falling due while already On. Late or stray events must keep the
    // rules too.
    for (const S state : kStates)
        for (const E event : kEvents)
            for (const SurfaceFacts& facts : kFacts) {
                SCOPED_TRACE(named(state, event, facts));
                // The checks that follow are one-way: they limit what a step may do but do not
                // demand that it acts. A step that never placed anything would pass here and fail
                // in the table.
                const SurfaceStep step = next_surface_step(state, event, facts);
                // Resizing is shut out along with the other states, so a swap there cannot bring
                // the window into place.
                if (step.place) {
                    EXPECT_EQ(state, S::Placing);
                    EXPECT_EQ(event, E::SurfaceSwapped);
                }
                // Into sight only by placing after such a frame, or mapped to wait for the window system.
                if (surface_out_of_sight(state) && !surface_out_of_sight(step.state))
                    EXPECT_TRUE(step.place || (step.state == S::Mapping && step.map_in_place));
                // Out of sight from in place only by parking or hiding.
                if (!surface_out_of_sight(state) && surface_out_of_sight(step.state))
                    EXPECT_TRUE(step.park || step.hide);
                // Parking and hiding are alternative ways out of sight, so at most one may be
                // asked for. Neither is fine too, as when On stays On after a swap.
                EXPECT_FALSE(step.park && step.hide);
                // A frame asked on the surface only where the frames go there.
                if (step.surface_frame) EXPECT_EQ(frame_route(step.state), FrameRoute::Surface);
                // The start posted only on the way into Starting.
                if (step.post_start) EXPECT_EQ(step.state, S::Starting);
                // A size asked of the window system leaves nothing of the window in place.
                if (event == E::SizeAsked) EXPECT_TRUE(surface_out_of_sight(step.state));
            }
}

// Stopping belongs to the widget although the surface is still in place: the widget's frame must
// reach the screen before the surface can be parked or hidden. Mapping does too, because its
// surface frame is asked for only on the step to On.
TEST(SurfacePolicy, FramesGoOnTheSurfaceOnlyWhileItTakesThem) {
    for (const S state : kStates) {
        SCOPED_TRACE(surface_state_name(state));
        // Placing and Resizing count although the window is out of sight, since the frames drawn
        // there are what later allow it to be placed.
        const bool takes = state == S::Placing || state == S::Resizing || state == S::On;
        // Checked both ways: the five other states must route to the widget, or their frames would
        // go to a surface that is not taking them.
        EXPECT_EQ(frame_route(state), takes ? FrameRoute::Surface : FrameRoute::Widget);
    }
}

}  // namespace
}  // namespace kz::shell
