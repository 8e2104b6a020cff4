// The USB link of qs32usb: the controller's bulk pipes, one transfer out and
// one back per exchange.

#include <cstdio>
#include <cstring>
#include <string>

#include "ct_platform/usb.hpp"
#include "transport.h"

namespace {

const char* const kIdentity = "34CEF5BF-3F51-4E40-B6E6-A17D3524FF79";
// The whole reply arrives in one transfer of at most this many bytes.
constexpr size_t kReplyMax = 128;

ct::usb::Device* g_link = nullptr;

int transfer(const char* command, size_t length, char* reply, size_t size, int echo) {
    if (!g_link) return -1;
    if (echo) std::printf("USB XMIT: %s\n", command);
    int err = 0;
    if (ct::usb::write(g_link, command, length, &err) != static_cast<long>(length)) return -1;
    ct::usb::Status status;
    size_t room = size - 1 < kReplyMax ? size - 1 : kReplyMax;
    long n = ct::usb::read(g_link, reply, room, ct::usb::kReadTimeoutMs, &status, &err);
    if (n < 0) {
        reply[0] = '\0';
        return -1;
    }
    reply[n] = '\0';
    if (echo) std::printf("USB RECV: %s\n", reply);
    return 0;
}

}  // namespace

int QST_iOpen() {
    if (g_link) return 0;
    std::string error;
    g_link = ct::usb::open(kIdentity, 0, &error);
    return g_link ? 0 : 1;
}

int QST_iExchange(const char* command, char* reply, size_t size, int echo) {
    if (transfer(command, std::strlen(command), reply, size, echo) != 0) return -1;
    return reply[0] == '~' ? 0 : 1;
}

int QST_iReadLogLine(char* reply, size_t size, int echo) {
    return transfer("", 0, reply, size, echo);
}

void QST_vPurge() {}

void QST_vClose() {
    ct::usb::close(g_link);
    g_link = nullptr;
}

void QST_vSetComm(int, int) {}
