// A client's connection to vk71-gadget (GadgetProtocol.h): lines of text over TCP on
// the loopback interface. One implementation per platform: BSD sockets on Linux,
// Winsock on Windows (under Wine, the guest's own loopback).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class GadgetLink {
  public:
    GadgetLink() = default;
    GadgetLink(const GadgetLink&) = delete;
    GadgetLink& operator=(const GadgetLink&) = delete;
    ~GadgetLink();

    // False with error set when no gadget serves on port.
    bool Connect(int port, std::string& error);
    // One line; the newline is added.
    bool Send(const std::string& line);
    // Waits for the next line, without its newline; false once the connection has ended
    // or Shutdown was called.
    bool Receive(std::string& line);
    // Ends the connection both ways, so that a Receive on another thread returns within
    // a fraction of a second (it does not wait on the socket alone: under Wine, a shutdown
    // does not wake a thread blocked in recv).
    void Shutdown();

  private:
    // Appends what arrives to pending; false at the end or once shut down.
    bool ReceiveMore();

    // The platform's calls on the socket, under the shared loops of GadgetLink.cpp: the
    // bytes sent or received (0 or less at the end or on an error), and whether a
    // receive would return at once (data, the end or an error) within timeoutMs.
    long SendSome(const char* data, size_t size);
    long ReceiveSome(char* buffer, size_t size);
    bool Readable(int timeoutMs);

    intptr_t handle = -1;
    std::atomic<bool> shut{false};
    std::string pending;
};
