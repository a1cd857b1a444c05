// What a softphone makes of the handset: the host side of the live view. Events go in
// (the plug-in's key events, the user's actions on the host), and out come the entry
// point calls a softphone would make for them. No I/O and no threads: the caller makes
// the calls.
#pragma once

#include <string>
#include <vector>

struct EntryCall {
    enum class Entry { SetRegistrationState, SetCallState, Ring };
    Entry entry;
    int state;
    std::string text;  // SetCallState's display text; empty for the others

    bool operator==(const EntryCall& other) const {
        return entry == other.entry && state == other.state && text == other.text;
    }
};

class Softphone {
  public:
    enum class Phase {
        Idle,     // no call; digits pressed build a number to call
        Ringing,  // an incoming call, not answered yet
        InCall,
    };

    // A key event from the plug-in: a key (state 1 pressed, 0 released) or the hook
    // (code 12: state 0 lifted, 1 replaced).
    std::vector<EntryCall> Key(int keyCode, int state);

    // The user's actions on the host, one entry point each as far as they go.
    std::vector<EntryCall> IncomingCall(const std::string& number);  // rings, if no call is on
    std::vector<EntryCall> Answer();                                 // ringer off
    std::vector<EntryCall> HangUp();
    std::vector<EntryCall> ToggleRegistration();

    Phase CurrentPhase() const { return phase; }
    bool Lifted() const { return lifted; }
    const std::string& Dialled() const { return dialled; }

    // What the host has told the plug-in last.
    int Registration() const { return registration; }
    int CallState() const { return callState; }
    const std::string& Text() const { return text; }
    int RingState() const { return ringState; }

    // One line that says where the phone stands and what comes next.
    std::string Status() const;

  private:
    void Emit(std::vector<EntryCall>& calls, EntryCall::Entry entry, int state,
              const std::string& shown = std::string());
    std::vector<EntryCall> Call(const std::string& number);
    std::vector<EntryCall> Lift();
    std::vector<EntryCall> Replace();
    std::vector<EntryCall> Press(int keyCode);

    Phase phase = Phase::Idle;
    bool lifted = false;
    std::string dialled;
    std::string peer;  // the number of the call that rings or is on
    int registration = 0;
    int callState = 0;
    std::string text;
    int ringState = 0;
};
