// The VK-71 USB gadget behind HandsetControl: the handset is a USB device on the same
// machine (the USB tests' virtual machine), played by vk71-gadget, which this host asks
// over its line protocol. The plug-in reaches the handset through the system's own HID
// stack. A thread of the host takes the gadget's lines: the reports it received go to
// the host as they come, the answers to the command waiting for them.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "GadgetLink.h"
#include "GadgetProtocol.h"
#include "HandsetControl.h"
#include "Host.h"

namespace {

// Longer than a plug takes the gadget (its node and the host's hidraw node appear
// within its 5 s), far shorter than a script's time limit.
constexpr std::chrono::seconds kAnswerWait(15);

class UsbHandset final : public HandsetControl {
  public:
    explicit UsbHandset(HostEvents& events) : events(events) {}

    ~UsbHandset() override {
        link.Shutdown();
        if (reader.joinable()) {
            reader.join();
        }
    }

    bool Start(std::string& error) {
        const char* port = std::getenv("VK71_GADGET_PORT");
        if (!link.Connect(port != nullptr ? std::atoi(port) : gadget::kDefaultPort, error)) {
            return false;
        }
        reader = std::thread([this] { Read(); });
        return true;
    }

    bool SendInput(uint8_t keyByte, uint8_t hookByte) override {
        key = keyByte;
        hook = hookByte;
        return Command("input " + std::to_string(key) + " " + std::to_string(hook));
    }
    bool SetKey(uint8_t keyByte) override { return SendInput(keyByte, hook); }
    bool SetHook(uint8_t hookByte) override { return SendInput(key, hookByte); }
    bool Plug() override { return Command("plug"); }
    bool Unplug() override { return Command("unplug"); }
    bool FailOnce(Operation) override { return CannotFail(); }
    bool FailAlways(Operation) override { return CannotFail(); }
    bool StopFailing() override { return true; }  // nothing fails to order here
    bool HoldWrites() override { return Command("hold"); }
    bool ReleaseWrites() override { return Command("release"); }
    bool HoldingWrites(bool& holding) override {
        std::string answer;
        if (!Command("status", &answer)) {
            return false;
        }
        holding = answer.find("holding=1") != std::string::npos;
        return true;
    }
    std::string Error() const override {
        std::lock_guard<std::mutex> guard(lock);
        return "the USB handset: " + error;
    }
    const char* Name() const override { return "USB handset"; }

    // The gadget answers a sync once it has read what the host's writes delivered, and
    // its reports come before its answers.
    void Flush() override { Command("sync"); }

    std::string Trouble() const override {
        std::lock_guard<std::mutex> guard(lock);
        return trouble;
    }

  private:
    bool CannotFail() {
        std::lock_guard<std::mutex> guard(lock);
        error =
            "a USB device cannot be told to fail an operation; use hold, unplug or a "
            "virtual handset";
        return false;
    }

    bool Command(const std::string& line, std::string* reply = nullptr) {
        std::lock_guard<std::mutex> one(commandLock);
        std::unique_lock<std::mutex> guard(lock);
        answers.clear();
        guard.unlock();
        const bool sent = link.Send(line);
        guard.lock();
        if (!sent) {
            error = "the gadget's connection has ended";
            return false;
        }
        if (!answered.wait_for(guard, kAnswerWait, [this] { return !answers.empty() || ended; })) {
            error = "no answer from the gadget to '" + line + "'";
            return false;
        }
        if (answers.empty()) {
            error = "the gadget's connection has ended";
            return false;
        }
        const std::string answer = answers.front();
        answers.pop_front();
        if (answer.compare(0, 2, "ok") != 0) {
            error = answer.compare(0, 6, "error ") == 0 ? answer.substr(6) : answer;
            return false;
        }
        if (reply != nullptr) {
            *reply = answer;
        }
        return true;
    }

    void Read() {
        try {
            std::string line;
            std::vector<uint8_t> bytes;
            while (link.Receive(line)) {
                if (line.compare(0, 7, "report ") == 0 && gadget::ParseHex(line.substr(7), bytes)) {
                    VirtualHidBus::Report report;
                    report.type = ReportType::Output;
                    report.length = static_cast<int>(std::min(bytes.size(), sizeof(report.bytes)));
                    std::memcpy(report.bytes, bytes.data(), static_cast<size_t>(report.length));
                    events.Report(report);
                    continue;
                }
                std::lock_guard<std::mutex> guard(lock);
                answers.push_back(line);
                answered.notify_all();
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(lock);
            trouble = std::string("the USB handset's reports: ") + e.what();
        }
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        answered.notify_all();
    }

    HostEvents& events;
    GadgetLink link;
    std::thread reader;
    std::mutex commandLock;  // one command at a time, each with its answer
    uint8_t key = 0;
    uint8_t hook = 0;

    mutable std::mutex lock;
    std::condition_variable answered;
    std::deque<std::string> answers;
    bool ended = false;
    std::string error;
    std::string trouble;
};

}  // namespace

std::unique_ptr<HandsetControl> UsbHandsetControl(HostEvents& events, std::string& error) {
    auto handset = std::make_unique<UsbHandset>(events);
    if (!handset->Start(error)) {
        error = "the USB handset: " + error;
        return nullptr;
    }
    return handset;
}
