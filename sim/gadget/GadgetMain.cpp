// vk71-gadget: the VK-71 as a USB device, its device side. It makes the USB gadget,
// plugs it in, and plays the handset on its /dev/hidgN: it reads the display frames and
// ring reports the host sends and says what the LCD and ringer show, and it sends key
// and hook input reports, unplugs and plugs the handset and stops taking reports, as
// its clients ask (GadgetProtocol.h). Linux only; a fixture of the USB tests, never
// part of the plug-in.
//
//   vk71-gadget serve [--port N] [--wait-ms N] [--numbered]
//                                                 until SIGTERM, SIGINT or "quit"
//   vk71-gadget send [--port N] COMMAND...        one command to a serving gadget
//
// With --numbered it is a handset that numbers its reports: its input and output
// reports are report 1, and each goes with its id first. It sends its input reports so;
// an output report that is not report 1 of the output report's length (as the VK-71's
// unnumbered reports come to it) is dropped, said in its output and not passed on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "GadgetLink.h"
#include "GadgetProtocol.h"
#include "UsbGadget.h"
#include "sim/HandsetDecoder.h"
#include "worker/HandsetProtocol.h"

namespace {

constexpr int kMaxReport = 64;
// The handset's input report: 16 bytes, of which the plug-in reads one more as 0.
constexpr int kInputPayload = handset::kInputLength - 1;
// How long an input report may wait for the host to poll the handset's endpoint: it
// polls only while someone has the handset open.
constexpr int kInputWaitMs = 1000;

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
}

struct Client {
    int fd = -1;
    std::string pending;  // what came after the last full line
};

class Gadget {
  public:
    Gadget(int waitMs, bool numbered) : waitMs(waitMs), numbered(numbered) {}

    ~Gadget() {
        CloseDevice();
        for (Client& client : clients) {
            close(client.fd);
        }
        if (listener >= 0) {
            close(listener);
        }
        if (made) {
            usb.Remove();
        }
    }

    // Listens first, so that a second program on the same port leaves the first one's
    // gadget alone.
    bool Start(int port) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 4) != 0) {
            std::fprintf(stderr, "vk71-gadget: cannot listen on port %d: %s\n", port,
                         ErrorText(errno).c_str());
            return false;
        }
        std::string error;
        if (!usb.Create(numbered, error) || !usb.Bind(error)) {
            std::fprintf(stderr, "vk71-gadget: %s\n", error.c_str());
            return false;
        }
        made = true;
        present = true;
        if (!WaitForDevice()) {
            return false;
        }
        std::printf("vk71-gadget: ready on port %d, %s%s\n", port, device.c_str(),
                    numbered ? ", numbered reports" : "");
        std::fflush(stdout);
        return true;
    }

    void Serve() {
        while (!stopRequested && !quit) {
            std::vector<pollfd> fds;
            fds.push_back({listener, POLLIN, 0});
            for (const Client& client : clients) {
                fds.push_back({client.fd, POLLIN, 0});
            }
            const bool reading = fd >= 0 && !holding;
            if (reading) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 200) < 0) {
                continue;  // a signal
            }
            if (reading && (fds.back().revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                ReadReports();
            }
            for (size_t i = 0; i < clients.size(); ++i) {
                if ((fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                    ServeClient(clients[i]);
                }
            }
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                                         [](const Client& c) { return c.fd < 0; }),
                          clients.end());
            if ((fds[0].revents & POLLIN) != 0) {
                const int accepted = accept(listener, nullptr, nullptr);
                if (accepted >= 0) {
                    // Each line goes at once: a report line and the answer after it would
                    // otherwise wait for the peer's delayed acknowledgement (about 40 ms).
                    const int yes = 1;
                    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
                    clients.push_back({accepted, std::string()});
                }
            }
        }
    }

  private:
    // Waits for the device side's node, and for the host side's hidraw node: the
    // handset is then plugged in as far as a program on the host can see.
    bool WaitForDevice() {
        device = usb.DevicePath();
        for (int waited = 0;; waited += 10) {
            if (fd < 0) {
                fd = open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            }
            if (fd >= 0 && UsbGadget::HidrawPresent()) {
                return true;
            }
            if (waited >= waitMs) {
                std::fprintf(stderr, "vk71-gadget: %s within %d ms\n",
                             fd < 0 ? ("no " + device).c_str()
                                    : "the host's HID core made no hidraw node for the gadget",
                             waitMs);
                return false;
            }
            usleep(10000);
        }
    }

    void CloseDevice() {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    void ReadReports() {
        for (;;) {
            // An unnumbered report comes without its id: it is read behind a 0.
            uint8_t bytes[kMaxReport + 1] = {};
            const int behind = numbered ? 0 : 1;
            const ssize_t got = read(fd, bytes + behind, kMaxReport);
            if (got < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    std::printf("vk71-gadget: reading %s failed: %s\n", device.c_str(),
                                ErrorText(errno).c_str());
                    CloseDevice();
                }
                break;
            }
            Received(bytes, static_cast<int>(got) + behind);
        }
    }

    void Received(const uint8_t* bytes, int length) {
        ++received;
        if (numbered &&
            (bytes[0] != UsbGadget::kNumberedReportId || length != handset::kOutputPayload + 1)) {
            std::printf(
                "vk71-gadget: dropped an output report of %d bytes from id 0x%02X: this "
                "handset takes report %d of %d bytes\n",
                length, bytes[0], UsbGadget::kNumberedReportId, handset::kOutputPayload + 1);
            std::fflush(stdout);
            return;
        }
        const HandsetView view = DecodeReport(bytes + 1, length - 1);
        if (length - 1 != handset::kOutputPayload) {
            std::printf("vk71-gadget: an output report of %d bytes, not %d\n", length - 1,
                        handset::kOutputPayload);
        } else if (view.kind == HandsetView::Kind::Ring) {
            ringerOn = view.ringerOn;
        } else if (view.kind == HandsetView::Kind::Display) {
            lcd = DescribeReport(view);
        }
        std::printf("vk71-gadget: %s\n", DescribeReport(view).c_str());
        std::fflush(stdout);
        Broadcast(gadget::ReportLine(bytes, length));
    }

    void Broadcast(const std::string& line) {
        for (Client& client : clients) {
            Send(client, line);
        }
    }

    void Send(Client& client, const std::string& line) {
        if (client.fd < 0) {
            return;
        }
        const std::string text = line + "\n";
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(client.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                close(client.fd);
                client.fd = -1;
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    void ServeClient(Client& client) {
        char buffer[1024];
        const ssize_t got = recv(client.fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            close(client.fd);
            client.fd = -1;
            return;
        }
        client.pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        while (client.fd >= 0 && (end = client.pending.find('\n')) != std::string::npos) {
            std::string line = client.pending.substr(0, end);
            client.pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Send(client, Answer(line));
        }
    }

    std::string Answer(const std::string& line) {
        std::vector<std::string> words;
        size_t at = 0;
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const size_t end = line.find(' ', at);
            words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            at = end;
        }
        const std::string verb = words.empty() ? std::string() : words[0];
        std::string error;
        if (verb == "input" && words.size() == 3) {
            // The report as it goes on the wire: a numbered one with its id first.
            uint8_t report[kInputPayload + 1] = {UsbGadget::kNumberedReportId};
            uint8_t* payload = numbered ? report + 1 : report;
            payload[handset::kKeyByte] =
                static_cast<uint8_t>(std::strtoul(words[1].c_str(), nullptr, 0));
            payload[handset::kHookByte] =
                static_cast<uint8_t>(std::strtoul(words[2].c_str(), nullptr, 0));
            return SendInput(report, kInputPayload + (numbered ? 1 : 0));
        }
        if (verb == "raw" && words.size() == 2) {
            std::vector<uint8_t> payload;
            if (!gadget::ParseHex(words[1], payload) || payload.size() > kMaxReport) {
                return "error raw takes up to 64 bytes in hex";
            }
            return SendInput(payload.data(), static_cast<int>(payload.size()));
        }
        if (verb == "unplug") {
            if (!usb.Unbind(error)) {
                return "error " + error;
            }
            CloseDevice();
            present = false;
            holding = false;  // an unplug ends the holding, as the held writes fail
            std::printf("vk71-gadget: unplugged\n");
            std::fflush(stdout);
            return "ok";
        }
        if (verb == "plug") {
            if (present) {
                return "ok";
            }
            if (!usb.Bind(error)) {
                return "error " + error;
            }
            present = true;
            if (!WaitForDevice()) {
                return "error the gadget did not come back within " + std::to_string(waitMs) +
                       " ms";
            }
            std::printf("vk71-gadget: plugged in\n");
            std::fflush(stdout);
            return "ok";
        }
        if (verb == "hold") {
            if (!present) {
                return "error the handset is unplugged";
            }
            holding = true;
            return "ok";
        }
        if (verb == "release") {
            holding = false;
            return "ok";
        }
        if (verb == "status") {
            return "ok present=" + std::to_string(present ? 1 : 0) +
                   " holding=" + std::to_string(holding ? 1 : 0) +
                   " received=" + std::to_string(received);
        }
        if (verb == "show") {
            return "ok lcd=" + (lcd.empty() ? std::string("none") : lcd) +
                   " ring=" + (ringerOn ? "on" : "off");
        }
        if (verb == "sync") {
            Drain();
            return "ok";
        }
        if (verb == "quit") {
            quit = true;
            return "ok";
        }
        return "error unknown command '" + line + "'";
    }

    std::string SendInput(const uint8_t* payload, int length) {
        if (fd < 0) {
            return "error the handset is unplugged";
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (write(fd, payload, static_cast<size_t>(length)) == length) {
                return "ok";
            }
            if (errno != EAGAIN) {
                return std::string("error writing ") + device + ": " + ErrorText(errno);
            }
            // The report before is still waiting for the host to take it.
            pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, kInputWaitMs);
        }
        return "error the host took no input report within " + std::to_string(kInputWaitMs) +
               " ms (is the handset open?)";
    }

    // Reads what the host has sent until nothing more comes for a moment: a report the
    // host's write has completed may still be on its way through the device controller.
    void Drain() {
        for (;;) {
            if (fd < 0 || holding) {
                return;
            }
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, 30) <= 0) {
                return;
            }
            ReadReports();
        }
    }

    UsbGadget usb;
    const int waitMs;
    const bool numbered;
    std::string device;
    int fd = -1;
    int listener = -1;
    std::vector<Client> clients;
    bool made = false;  // this program made the gadget, and removes it
    bool present = false;
    bool holding = false;
    bool quit = false;
    uint64_t received = 0;
    std::string lcd;
    bool ringerOn = false;
};

int Serve(int port, int waitMs, bool numbered) {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGHUP, OnSignal);
    Gadget gadget(waitMs, numbered);
    if (!gadget.Start(port)) {
        return 1;
    }
    gadget.Serve();
    return 0;
}

int SendCommand(int port, const std::string& line) {
    GadgetLink link;
    std::string error;
    if (!link.Connect(port, error)) {
        std::fprintf(stderr, "vk71-gadget: %s\n", error.c_str());
        return 1;
    }
    std::string answer;
    bool received = link.Send(line);
    while (received && (received = link.Receive(answer)) && answer.compare(0, 7, "report ") == 0) {
    }
    if (!received) {
        std::fprintf(stderr, "vk71-gadget: the gadget closed the connection\n");
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}

const char kUsage[] =
    "usage: vk71-gadget serve [--port N] [--wait-ms N] [--numbered]\n"
    "       vk71-gadget send [--port N] COMMAND...\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string mode = argv[1];
    int port = gadget::kDefaultPort;
    int waitMs = 5000;
    bool numbered = false;
    std::string line;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--wait-ms" && i + 1 < argc && mode == "serve") {
            waitMs = std::atoi(argv[++i]);
        } else if (arg == "--numbered" && mode == "serve") {
            numbered = true;
        } else if (mode == "send") {
            line += (line.empty() ? "" : " ") + arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (mode == "serve") {
        return Serve(port, waitMs, numbered);
    }
    if (mode == "send" && !line.empty()) {
        return SendCommand(port, line);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
