// HID access over hidapi or simulated peers (see hid.hpp).

#include "ct_platform/hid.hpp"

#include <dirent.h>
#include <hidapi/hidapi.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace ct::hid {

struct Device {
    hid_device* hid = nullptr;
    int fd = -1;
};

namespace {

const char* sim_dir() {
    const char* d = std::getenv("MC770_HID_DIR");
    return d && *d ? d : nullptr;
}

bool parse_name(const std::string& name, DeviceInfo* info) {
    unsigned v = 0, p = 0, u = 0, up = 0;
    int n = 0, used = 0;
    if (std::sscanf(name.c_str(), "hid-%u-%u-%u-%u-%d%n", &v, &p, &u, &up, &n, &used) != 5 ||
        used != static_cast<int>(name.size()))
        return false;
    info->vendor = static_cast<unsigned short>(v);
    info->product = static_cast<unsigned short>(p);
    info->usage = static_cast<unsigned short>(u);
    info->usagePage = static_cast<unsigned short>(up);
    return true;
}

std::vector<DeviceInfo> enumerate_sim(const char* dir) {
    std::vector<DeviceInfo> out;
    DIR* d = opendir(dir);
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        DeviceInfo info;
        if (!parse_name(name, &info)) continue;
        info.path = std::string(dir) + "/" + name;
        out.push_back(info);
    }
    return out;
}

Device* open_sim(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* device = new Device;
    device->fd = fd;
    return device;
}

bool hid_ready() {
    static const bool ready = hid_init() == 0;
    return ready;
}

}  // namespace

std::vector<DeviceInfo> enumerate() {
    if (const char* dir = sim_dir()) return enumerate_sim(dir);
    std::vector<DeviceInfo> out;
    if (!hid_ready()) return out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* i = list; i; i = i->next) {
        DeviceInfo info;
        info.path = i->path ? i->path : "";
        info.vendor = i->vendor_id;
        info.product = i->product_id;
        info.usage = i->usage;
        info.usagePage = i->usage_page;
        out.push_back(info);
    }
    hid_free_enumeration(list);
    return out;
}

Device* open(const std::string& path) {
    if (path.empty()) return nullptr;
    if (sim_dir()) return open_sim(path);
    if (!hid_ready()) return nullptr;
    hid_device* h = hid_open_path(path.c_str());
    if (!h) return nullptr;
    auto* device = new Device;
    device->hid = h;
    return device;
}

int read(Device* device, unsigned char* buffer, std::size_t size, int timeout_ms) {
    if (!device) return -1;
    if (device->hid) return hid_read_timeout(device->hid, buffer, size, timeout_ms);
    pollfd p{device->fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r == 0) return 0;
    if (r < 0) return -1;
    ssize_t n = recv(device->fd, buffer, size, 0);
    return n > 0 ? static_cast<int>(n) : -1;
}

int write(Device* device, const unsigned char* data, std::size_t length) {
    if (!device) return -1;
    if (device->hid) return hid_write(device->hid, data, length);
    ssize_t n = send(device->fd, data, length, MSG_NOSIGNAL);
    return n >= 0 ? static_cast<int>(n) : -1;
}

void close(Device* device) {
    if (!device) return;
    if (device->hid) hid_close(device->hid);
    if (device->fd >= 0) ::close(device->fd);
    delete device;
}

std::string simulated_name(unsigned short vendor, unsigned short product, unsigned short usage,
                           unsigned short usage_page, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "hid-%u-%u-%u-%u-%d", vendor, product, usage, usage_page, n);
    return name;
}

}  // namespace ct::hid
