#include <curses.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "LiveView.h"
#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the plug-in has told the host and the handset, for drawing.
class LiveModel final : public HostEvents {
  public:
    void Log(const std::string& line) override { Add("log  " + line); }
    void Key(int keyCode, int state) override {
        const char* meaning = keyCode == static_cast<int>(handset::HostKeyCode::Hook)
                                  ? (state == 0 ? "hook lifted" : "hook replaced")
                                  : (state != 0 ? "pressed" : "released");
        Add("key  " + std::to_string(keyCode) + " state " + std::to_string(state) + " (" + meaning +
            ")");
    }
    void Report(const VirtualHandset::Report& report) override {
        const HandsetView view = DecodeReport(report.bytes + 1, report.length - 1);
        std::lock_guard<std::mutex> guard(lock);
        if (view.kind == HandsetView::Kind::Display) {
            lcd = view;
            haveFrame = true;
        } else if (view.kind == HandsetView::Kind::Ring) {
            ringing = view.ringerOn;
        }
    }

    struct Snapshot {
        HandsetView lcd;
        bool haveFrame;
        bool ringing;
        std::deque<std::string> feed;
    };
    Snapshot Take() {
        std::lock_guard<std::mutex> guard(lock);
        return Snapshot{lcd, haveFrame, ringing, feed};
    }

  private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        feed.push_back(line);
        while (feed.size() > 200) {
            feed.pop_front();
        }
    }

    std::mutex lock;
    HandsetView lcd;
    bool haveFrame = false;
    bool ringing = false;
    std::deque<std::string> feed;
};

// The host's side as the stand-in host has set it.
struct HostSide {
    int registration = 0;
    int call = 0;
    std::string text;
    int ring = 0;
};

// The handset's own state: the hook and the USB cable.
struct HandsetSide {
    bool lifted = false;
    bool plugged = true;
    uint8_t heldKey = 0;
    SteadyClock::time_point releaseAt;
};

constexpr char kCallerNumber[] = "0123456789";

constexpr char kHelp[] =
    "keys 0-9 * # z x c v | h hook | i incoming call | a answer | e hang up | r registration | "
    "u unplug | q quit";

// Keyboard keys for the handset's keys, by the host key code each one sends.
struct KeyboardKey {
    int ch;
    int hostKey;
};
constexpr KeyboardKey kKeyboard[] = {
    {'0', 0}, {'1', 1}, {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},
    {'8', 8}, {'9', 9}, {'*', 10}, {'#', 11}, {'z', 13}, {'x', 14}, {'c', 15}, {'v', 16},
};

uint8_t RawCodeFor(int hostKey) {
    for (int raw = 1; raw < 0x17; ++raw) {
        if (HostKeyCode(static_cast<uint8_t>(raw)) == hostKey) {
            return static_cast<uint8_t>(raw);
        }
    }
    return 0;
}

class LiveView {
  public:
    LiveView(const HostOptions& options, bool tour)
        : host(options, model), tour(tour), start(SteadyClock::now()) {}

    int Run() {
        if (!host.Loaded()) {
            std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
            return 2;
        }
        host.SetCallbacks();
        host.Connect();
        initscr();
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(50);
        bool running = true;
        while (running) {
            running = tour ? TourStep() : true;
            const int ch = getch();
            if (ch == 'q' || ch == 'Q') {
                running = false;
            } else if (ch != ERR) {
                Act(ch);
            }
            ReleaseKeyWhenDue();
            ReportLevelsWhenDue();
            Draw();
        }
        endwin();
        const int result = host.Disconnect();
        std::printf("vk71-host: Disconnect returned %d\n", result);
        return 0;
    }

  private:
    void Act(int ch) {
        VirtualHandset* handset = host.Handset();
        for (const KeyboardKey& key : kKeyboard) {
            if (ch == key.ch && handset != nullptr) {
                const uint8_t raw = RawCodeFor(key.hostKey);
                handset->SetKey(raw);
                handsetSide.heldKey = raw;
                handsetSide.releaseAt = SteadyClock::now() + std::chrono::milliseconds(300);
                return;
            }
        }
        switch (ch) {
            case 'h':
                if (handset != nullptr) {
                    handsetSide.lifted = !handsetSide.lifted;
                    handset->SetHook(handsetSide.lifted ? 1 : 0);
                }
                break;
            case 'i':
                hostSide.call = 1;
                hostSide.text = kCallerNumber;
                hostSide.ring = 1;
                host.SetCallState(1, kCallerNumber);
                host.Ring(1);
                break;
            case 'a':
                hostSide.ring = 0;
                host.Ring(0);
                break;
            case 'e':
                hostSide.call = 0;
                hostSide.text.clear();
                hostSide.ring = 0;
                host.SetCallState(0, "");
                host.Ring(0);
                break;
            case 'r':
                hostSide.registration = hostSide.registration != 0 ? 0 : 1;
                host.SetRegistrationState(hostSide.registration);
                break;
            case 'u':
                if (handset != nullptr) {
                    handsetSide.plugged = !handsetSide.plugged;
                    if (handsetSide.plugged) {
                        handset->Plug();
                    } else {
                        handset->Unplug();
                    }
                }
                break;
            default:
                break;
        }
    }

    void ReleaseKeyWhenDue() {
        if (handsetSide.heldKey != 0 && SteadyClock::now() >= handsetSide.releaseAt &&
            host.Handset() != nullptr) {
            host.Handset()->SetKey(0);
            handsetSide.heldKey = 0;
        }
    }

    // Like many HID devices, the handset repeats its levels at an idle rate, so the
    // worker's reference report after an opening comes without a key press.
    void ReportLevelsWhenDue() {
        const SteadyClock::time_point now = SteadyClock::now();
        if (host.Handset() != nullptr && handsetSide.plugged && now >= nextLevels) {
            host.Handset()->SendInput(handsetSide.heldKey, handsetSide.lifted ? 1 : 0);
            nextLevels = now + std::chrono::milliseconds(500);
        }
    }

    // The tour: a short call, played by itself. False once it has ended.
    bool TourStep() {
        struct Step {
            int atMs;
            int ch;
        };
        static const Step steps[] = {
            {1500, 'r'}, {3000, 'i'}, {5000, '5'}, {6000, 'h'},
            {6300, 'a'}, {8500, 'e'}, {9000, 'h'},
        };
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                .count();
        while (tourNext < sizeof(steps) / sizeof(steps[0]) && elapsed >= steps[tourNext].atMs) {
            Act(steps[tourNext++].ch);
        }
        return elapsed < 11000;
    }

    void Draw() {
        const LiveModel::Snapshot s = model.Take();
        erase();
        int rows = 0;
        int cols = 0;
        getmaxyx(stdscr, rows, cols);
        (void)cols;
        int y = 0;
        attron(A_BOLD);
        mvprintw(y++, 0, "VK-71 stand-in host -- %s%s",
                 host.Handset() != nullptr ? "virtual handset" : "real HID",
                 tour ? " -- tour" : "");
        attroff(A_BOLD);
        y++;
        mvprintw(y++, 0, "Handset LCD");
        if (host.Handset() == nullptr) {
            mvprintw(y++, 2, "(the real handset shows its own LCD)");
        } else if (!s.haveFrame) {
            mvprintw(y++, 2, "(nothing drawn yet)");
        } else if (s.lcd.blank) {
            mvprintw(y++, 2, "(dark)");
        } else {
            mvprintw(y++, 2, "date   [%s]     number [%s]", s.lcd.date.c_str(),
                     s.lcd.digits.c_str());
            mvprintw(y++, 2, "lit    %s", LitIndicators(s.lcd).c_str());
        }
        if (host.Handset() != nullptr) {
            mvprintw(y++, 2, "ringer %-10s handset %-10s USB %s", s.ringing ? "RINGING" : "silent",
                     handsetSide.lifted ? "LIFTED" : "on hook",
                     handsetSide.plugged ? "plugged in" : "UNPLUGGED");
        }
        y++;
        mvprintw(y++, 0, "Host");
        mvprintw(y++, 2, "registered %-4s call %-3d text \"%s\"   ring %d",
                 hostSide.registration != 0 ? "yes" : "no", hostSide.call, hostSide.text.c_str(),
                 hostSide.ring);
        y++;
        mvprintw(y++, 0, "Log lines and key events");
        const int room = rows - y - 2;
        const int first =
            static_cast<int>(s.feed.size()) > room ? static_cast<int>(s.feed.size()) - room : 0;
        for (int i = first; i < static_cast<int>(s.feed.size()); ++i) {
            mvprintw(y++, 2, "%s", s.feed[static_cast<size_t>(i)].c_str());
        }
        mvprintw(rows - 1, 0, "%s", kHelp);
        refresh();
    }

    static std::string LitIndicators(const HandsetView& view) {
        static const char* const days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        std::string lit;
        for (int d = 0; d < 7; ++d) {
            if (view.weekdays[d]) {
                lit += std::string(days[d]) + " ";
            }
        }
        if (view.clockMark1) {
            lit += "clock1 ";
        }
        if (view.clockMark2) {
            lit += "clock2 ";
        }
        if (view.registered) {
            lit += "registered ";
        }
        if (view.numberShown) {
            lit += "number ";
        }
        return lit.empty() ? "none" : lit;
    }

    LiveModel model;
    Host host;
    bool tour;
    SteadyClock::time_point start;
    size_t tourNext = 0;
    SteadyClock::time_point nextLevels;
    HostSide hostSide;
    HandsetSide handsetSide;
};

}  // namespace

int RunLiveView(const HostOptions& options, bool tour) {
    LiveView view(options, tour);
    return view.Run();
}
