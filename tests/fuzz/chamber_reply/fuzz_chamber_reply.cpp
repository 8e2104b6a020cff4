// The chamber unit's reply bytes as the temperature read checks them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controller_client/chamber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    float degrees = -1.0f;
    const int count = size > 64 ? 64 : int(size);
    if (iParseTemperatureReply(data, count, &degrees) == 1) {
        // A valid reply is an unsigned tenth-degree value.
        if (!(degrees >= 0.0f && degrees <= 6553.5f)) std::abort();
        if (usModbusCRC(data, 5) != (data[5] | (data[6] << 8))) std::abort();
    }
    return 0;
}
