// The gadget's line protocol as its clients read it: report lines and their hex, and a
// link that gets whole lines however the bytes arrive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "GadgetLink.h"
#include "GadgetProtocol.h"
#include "HostThread.h"

// Checks the report line's text and its hex parser, then drives a GadgetLink over real loopback
// TCP. In the first socket test a second thread plays the gadget: it takes one command and sends a
// stream cut in odd places, while the main thread connects, sends and reads lines until the stream
// ends. The last test connects where nobody listens and looks at the error text. Both leave the
// port at 0 when binding, so the system picks a free one and getsockname has to run before the
// port is used.
TEST(GadgetProtocol, ReportLinesCarryTheirBytesBothWays) {
    const uint8_t frame[] = {0x00, 0x03, 0x11, 0xAB, 0xFF};
    const std::string line = gadget::ReportLine(frame, sizeof(frame));
    EXPECT_EQ("report 000311ABFF", line);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gadget::ParseHex(line.substr(7), bytes));
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof(frame)), bytes);
    // The vector still holds five bytes from the first parse, so this passes only if ParseHex
    // replaces the contents instead of appending, and takes small and capital digits alike.
    ASSERT_TRUE(gadget::ParseHex("0a0B", bytes));
    EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x0B}), bytes);
}

TEST(GadgetProtocol, HexThatIsNotWholeBytesIsRefused) {
    std::vector<uint8_t> bytes;
    for (const char* bad : {"0", "000", "0g", "xx", "0 "}) {
        EXPECT_FALSE(gadget::ParseHex(bad, bytes)) << bad;
    }
}

TEST(GadgetLink, GetsWholeLinesInOrderFromBytesSplitAnywhere) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // Listening starts before the thread does, so Connect can succeed from the backlog even if
    // accept has not run yet.
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));

    std::string asked;
    std::thread server([&] {
        const int client = accept(listener, nullptr, nullptr);
        char buffer[64];
        const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
        asked.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        // A report, then the answer, the line breaks anywhere in the stream.
        for (const char* piece : {"report 00", "03\r\nok hold", "ing=1\n"}) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error; without it SIGPIPE could
            // end the whole test program.
            send(client, piece, std::string(piece).size(), MSG_NOSIGNAL);
            usleep(10000);
        }
        close(client);
    });
    GadgetLink link;
    std::string error;
    ASSERT_TRUE(link.Connect(ntohs(address.sin_port), error)) << error;
    ASSERT_TRUE(link.Send("status"));
    std::string line;
    ASSERT_TRUE(link.Receive(line));
    EXPECT_EQ("report 0003", line);
    ASSERT_TRUE(link.Receive(line));
    EXPECT_EQ("ok holding=1", line);
    EXPECT_FALSE(link.Receive(line));  // the gadget closed the connection
    JoinWithin(server);
    close(listener);
    // The server thread writes this string, so it is compared only after the join.
    EXPECT_EQ("status\n", asked);
}

TEST(GadgetLink, NamesThePortWhereNoGadgetServes) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
    close(probe);  // a port that was free a moment ago, and nobody listens on
    GadgetLink link;
    std::string error;
    EXPECT_FALSE(link.Connect(ntohs(address.sin_port), error));
    EXPECT_NE(std::string::npos, error.find(std::to_string(ntohs(address.sin_port)))) << error;
}
