// The live view's softphone: events in, entry point calls out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Softphone.h"

namespace {

// These tests drive a Softphone with a sequence of events and check which entry point calls it
// returns and which phase it ends in. The small builder functions make events and expected calls,
// and Apply hands an event to the matching Softphone method. The phone keeps its phase, the digits
// dialled, the registration and the handset's position between events, so a case is defined by the
// events before it as much as by the event itself.
struct Event {
    enum class Kind { Key, Incoming, Answer, HangUp, Registration };
    Kind kind;
    int code;
    int state;
    std::string number;
};

// The hook arrives as key 12 with its states the other way round from a key's: 0 is lifted and 1
// is replaced, whereas 1 is a press for the other keys.
Event Lift() {
    return {Event::Kind::Key, 12, 0, ""};
}
Event Replace() {
    return {Event::Kind::Key, 12, 1, ""};
}
Event Press(int code) {
    return {Event::Kind::Key, code, 1, ""};
}
Event Release(int code) {
    return {Event::Kind::Key, code, 0, ""};
}
Event Incoming(const std::string& number) {
    return {Event::Kind::Incoming, 0, 0, number};
}
Event AnswerKey() {
    return {Event::Kind::Answer, 0, 0, ""};
}
Event HangUpKey() {
    return {Event::Kind::HangUp, 0, 0, ""};
}
Event RegistrationKey() {
    return {Event::Kind::Registration, 0, 0, ""};
}

// Runs one event and returns the calls it caused. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when a kind is added.
std::vector<EntryCall> Apply(Softphone& phone, const Event& event) {
    switch (event.kind) {
        case Event::Kind::Key:
            return phone.Key(event.code, event.state);
        case Event::Kind::Incoming:
            return phone.IncomingCall(event.number);
        case Event::Kind::Answer:
            return phone.Answer();
        case Event::Kind::HangUp:
            return phone.HangUp();
        case Event::Kind::Registration:
            return phone.ToggleRegistration();
    }
    // Reached only for a value outside the enumeration; it keeps a return on every path.
    return {};
}

// State 1 with a number is an incoming or running call. State 0 is no call, and its text is then
// the number being dialled or empty.
EntryCall CallState(int state, const std::string& text) {
    return {EntryCall::Entry::SetCallState, state, text};
}
EntryCall Ring(int state) {
    return {EntryCall::Entry::Ring, state, ""};
}
EntryCall Registration(int state) {
    return {EntryCall::Entry::SetRegistrationState, state, ""};
}

constexpr int kHash = 11;

// One row of the table. The calls made by the events in before are dropped; only those of the last
// event are compared.
struct Case {
    const char* label;
    std::vector<Event> before;
    Event event;
    std::vector<EntryCall> calls;  // what the event makes the host call
    Softphone::Phase phase;        // and where the phone stands after it
};

// The calls are compared in order. Lifting while it rings stops the ringer before the call state
// is set, but hanging up then clears the call state first and stops the ringer second. Digits are
// collected on the hook too, without a call to the # key: 4, 2 and then lifting gives CallState(1,
// "42"). With the handset already lifted, # starts the same call.
const Case kCases[] = {
    {"an incoming call shows the caller's number and rings",
     {},
     Incoming("0123456789"),
     {CallState(1, "0123456789"), Ring(1)},
     Softphone::Phase::Ringing},
    {"lifting the handset while it rings answers",
     {Incoming("0123456789")},
     Lift(),
     {Ring(0), CallState(1, "0123456789")},
     Softphone::Phase::InCall},
    {"replacing the handset ends the call",
     {Incoming("0123456789"), Lift()},
     Replace(),
     {CallState(0, "")},
     Softphone::Phase::Idle},
    {"digits pressed with the handset lifted build a number on the LCD",
     {Lift(), Press(1), Press(2)},
     Press(3),
     {CallState(0, "123")},
     Softphone::Phase::Idle},
    {"# calls the number dialled with the handset lifted",
     {Lift(), Press(4), Press(2)},
     Press(kHash),
     {CallState(1, "42")},
     Softphone::Phase::InCall},
    {"lifting after dialling on the hook calls the number",
     {Press(4), Press(2)},
     Lift(),
     {CallState(1, "42")},
     Softphone::Phase::InCall},
    {"replacing the handset gives up a number dialled",
     {Lift(), Press(7)},
     Replace(),
     {CallState(0, "")},
     Softphone::Phase::Idle},
    {"# on the hook calls nothing", {Press(4)}, Press(kHash), {}, Softphone::Phase::Idle},
    {"# with nothing dialled calls nothing", {Lift()}, Press(kHash), {}, Softphone::Phase::Idle},
    {"lifting with nothing to answer or call does nothing", {}, Lift(), {}, Softphone::Phase::Idle},
    {"a key's release dials nothing", {Lift()}, Release(5), {}, Softphone::Phase::Idle},
    {"* and the side keys dial nothing",
     {Lift(), Press(10)},
     Press(13),
     {},
     Softphone::Phase::Idle},
    {"digits while it rings go nowhere",
     {Incoming("0123456789")},
     Press(5),
     {},
     Softphone::Phase::Ringing},
    {"digits in a call go nowhere",
     {Incoming("0123456789"), Lift()},
     Press(5),
     {},
     Softphone::Phase::InCall},
    {"a second incoming call during a call is turned away",
     {Incoming("0123456789"), Lift()},
     Incoming("5550100"),
     {},
     Softphone::Phase::InCall},
    {"replacing a handset that was lifted before the call rang leaves it ringing",
     {Lift(), Incoming("0123456789")},
     Replace(),
     {},
     Softphone::Phase::Ringing},
    {"a: the ringer goes off and the call is on",
     {Incoming("0123456789")},
     AnswerKey(),
     {Ring(0)},
     Softphone::Phase::InCall},
    {"a call answered with a ends when the lifted handset is replaced",
     {Incoming("0123456789"), AnswerKey(), Lift()},
     Replace(),
     {CallState(0, "")},
     Softphone::Phase::Idle},
    {"e: the call ends and the ringer goes off",
     {Incoming("0123456789")},
     HangUpKey(),
     {CallState(0, ""), Ring(0)},
     Softphone::Phase::Idle},
    {"r: registration on", {}, RegistrationKey(), {Registration(1)}, Softphone::Phase::Idle},
    {"r again: registration off",
     {RegistrationKey()},
     RegistrationKey(),
     {Registration(0)},
     Softphone::Phase::Idle},
    {"after a call a new number starts from nothing",
     {Lift(), Press(4), Press(kHash), Replace(), Lift()},
     Press(9),
     {CallState(0, "9")},
     Softphone::Phase::Idle},
};

TEST(Softphone, AnswersItsEventsAsASoftphoneWould) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new phone for each row, so that no digits, phase or registration carry over from the
        // row before.
        Softphone phone;
        for (const Event& event : c.before) {
            Apply(phone, event);
        }
        // The event runs inside this comparison, so the check of the phase has to stay after it.
        EXPECT_EQ(Apply(phone, c.event), c.calls);
        EXPECT_EQ(phone.CurrentPhase(), c.phase);
    }
}

// The getters give the state and text of the latest calls, not a history. Lifting sets the ring
// state to 0 and leaves the call state at 1; replacing then clears the call state and the text
// together.
TEST(Softphone, ItsHostSideIsWhatItLastCalled) {
    Softphone phone;
    Apply(phone, RegistrationKey());
    Apply(phone, Incoming("0123456789"));
    EXPECT_EQ(phone.Registration(), 1);
    EXPECT_EQ(phone.CallState(), 1);
    EXPECT_EQ(phone.Text(), "0123456789");
    EXPECT_EQ(phone.RingState(), 1);
    Apply(phone, Lift());
    EXPECT_EQ(phone.RingState(), 0);
    EXPECT_EQ(phone.CallState(), 1);
    Apply(phone, Replace());
    EXPECT_EQ(phone.CallState(), 0);
    EXPECT_EQ(phone.Text(), "");
}

// The status line tells what ends the call the way it was taken: a call answered with a
// on the hook is not ended by replacing a handset that was never lifted.
TEST(Softphone, SaysHowToHangUpAsTheCallWasAnswered) {
    // Two phones take the same call in two ways. The phase is InCall for both, so the status text
    // also has to depend on how the call was answered.
    Softphone onHook;
    Apply(onHook, Incoming("0123456789"));
    Apply(onHook, AnswerKey());
    EXPECT_EQ(onHook.Status(), "in a call with 0123456789: e hangs up (handset on hook)");
    Softphone lifted;
    Apply(lifted, Incoming("0123456789"));
    Apply(lifted, Lift());
    EXPECT_EQ(lifted.Status(), "in a call with 0123456789: replace the handset to hang up");
}

}  // namespace
