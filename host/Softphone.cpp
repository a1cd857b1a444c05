/*
 * A small state machine that answers each event with the list of entry point calls to make, in
 * order. Hook and key events enter through Key(), which passes them to Lift(), Replace() or
 * Press(); the user's own actions have a method each. All of them share the phase, the number
 * being dialled and the peer, and every call goes through Emit().
 */
#include "Softphone.h"

#include "worker/HandsetProtocol.h"

namespace {

using handset::HostKeyCode;

constexpr int Code(HostKeyCode code) {
    return static_cast<int>(code);
}

}  // namespace

// Records what the plug-in is being told as the call is queued, so the getters match the returned
// list. Only SetCallState touches the stored text, and an omitted text clears it.
void Softphone::Emit(std::vector<EntryCall>& calls, EntryCall::Entry entry, int state,
                     const std::string& shown) {
    switch (entry) {
        case EntryCall::Entry::SetRegistrationState:
            registration = state;
            break;
        case EntryCall::Entry::SetCallState:
            callState = state;
            text = shown;
            break;
        case EntryCall::Entry::Ring:
            ringState = state;
            break;
    }
    calls.push_back(EntryCall{entry, state, shown});
}

std::vector<EntryCall> Softphone::Key(int keyCode, int state) {
    if (keyCode == Code(HostKeyCode::Hook)) {
        // Any hook state other than lifted is taken as replaced.
        return state == handset::kHookLifted ? Lift() : Replace();
    }
    // Key releases yield no calls, so a digit is added once per press.
    return state == handset::kKeyDown ? Press(keyCode) : std::vector<EntryCall>();
}

std::vector<EntryCall> Softphone::Lift() {
    lifted = true;
    if (phase == Phase::Ringing) {
        std::vector<EntryCall> calls;
        // The ringer is silenced first, then the call state is sent again with the caller's
        // number.
        Emit(calls, EntryCall::Entry::Ring, 0);
        Emit(calls, EntryCall::Entry::SetCallState, 1, peer);
        phase = Phase::InCall;
        return calls;
    }
    if (phase == Phase::Idle && !dialled.empty()) {
        return Call(dialled);  // dialled on the hook, then lifted: the number is called
    }
    return {};
}

std::vector<EntryCall> Softphone::Replace() {
    lifted = false;
    std::vector<EntryCall> calls;
    // Replacing the handset while a call is ringing changes nothing but lifted, so the ringing
    // goes on.
    if (phase == Phase::InCall || (phase == Phase::Idle && !dialled.empty())) {
        // The call ends, or the number dialled with the handset lifted is given up.
        Emit(calls, EntryCall::Entry::SetCallState, 0);
        phase = Phase::Idle;
        dialled.clear();
        peer.clear();
    }
    return calls;
}

std::vector<EntryCall> Softphone::Press(int keyCode) {
    if (phase != Phase::Idle) {
        return {};  // no audio here, so digits in a call go nowhere
    }
    std::vector<EntryCall> calls;
    if (keyCode >= Code(HostKeyCode::Digit0) && keyCode <= Code(HostKeyCode::Digit9)) {
        // Counts on the digit keys having codes 0 to 9. With "12" dialled, key 5 makes "125", and
        // the whole number is sent again.
        dialled.push_back(static_cast<char>('0' + keyCode));
        // With no call on, the plug-in shows a display text in place of the clock.
        Emit(calls, EntryCall::Entry::SetCallState, 0, dialled);
    } else if (keyCode == Code(HostKeyCode::Hash) && lifted && !dialled.empty()) {
        return Call(dialled);
    }
    return calls;
}

std::vector<EntryCall> Softphone::Call(const std::string& number) {
    std::vector<EntryCall> calls;
    Emit(calls, EntryCall::Entry::SetCallState, 1, number);
    phase = Phase::InCall;
    // number may refer to dialled itself, so it must be copied to peer before dialled is cleared.
    peer = number;
    dialled.clear();
    return calls;
}

std::vector<EntryCall> Softphone::IncomingCall(const std::string& number) {
    if (phase != Phase::Idle) {
        return {};  // one call at a time
    }
    std::vector<EntryCall> calls;
    Emit(calls, EntryCall::Entry::SetCallState, 1, number);
    Emit(calls, EntryCall::Entry::Ring, 1);
    phase = Phase::Ringing;
    peer = number;
    // A number half dialled is dropped when a call comes in.
    dialled.clear();
    return calls;
}

std::vector<EntryCall> Softphone::Answer() {
    std::vector<EntryCall> calls;
    // The ringer is switched off in any phase, but only a ringing call moves on to InCall. No call
    // state is sent, as IncomingCall() already set it to 1.
    Emit(calls, EntryCall::Entry::Ring, 0);
    if (phase == Phase::Ringing) {
        phase = Phase::InCall;
    }
    return calls;
}

// Works in any phase, and sends both calls even when nothing is on. lifted stays as it is, since
// only hook events change it.
std::vector<EntryCall> Softphone::HangUp() {
    std::vector<EntryCall> calls;
    Emit(calls, EntryCall::Entry::SetCallState, 0);
    Emit(calls, EntryCall::Entry::Ring, 0);
    phase = Phase::Idle;
    dialled.clear();
    peer.clear();
    return calls;
}

std::vector<EntryCall> Softphone::ToggleRegistration() {
    std::vector<EntryCall> calls;
    Emit(calls, EntryCall::Entry::SetRegistrationState, registration != 0 ? 0 : 1);
    return calls;
}

std::string Softphone::Status() const {
    switch (phase) {
        case Phase::Ringing:
            return "incoming call from " + peer + ": lift the handset to answer";
        case Phase::InCall:
            return "in a call with " + peer +
                   (lifted ? ": replace the handset to hang up" : ": e hangs up (handset on hook)");
        // Idle leaves the switch because its line depends on dialled and lifted, checked below.
        case Phase::Idle:
            break;
    }
    if (!dialled.empty()) {
        return "dialling " + dialled + ": " + (lifted ? "# calls it" : "lift the handset to call");
    }
    return lifted ? "handset lifted: dial a number" : "idle: dial, or i for an incoming call";
}
