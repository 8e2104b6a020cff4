#pragma once
// Opens the controller's server on a free loopback port and connects one
// client to it, polling until the server has taken the connection.

#include <gtest/gtest.h>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "mc770/controller.h"
#include "mc770/net.h"

namespace net_test {

// The client's descriptor, or -1 (with a test failure) when it cannot connect.
inline int open_server_and_connect() {
    g_controller.networkPort = ct_test::free_loopback_port();
    if (NET_iOpen() != 0) {
        ADD_FAILURE() << "NET_iOpen failed";
        return -1;
    }
    int client = ct_test::connect_loopback(g_controller.networkPort);
    if (client < 0) {
        ADD_FAILURE() << "no loopback connection";
        return -1;
    }
    int received = 0;
    if (!ct_test::wait_until([&] {
            NET_iPoll(&received);
            return NET_iIsClientConnected() == 1;
        }))
        ADD_FAILURE() << "the server did not take the connection";
    return client;
}

}  // namespace net_test
