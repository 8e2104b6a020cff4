// Localization job scripts for the processing queue.
#include "loccommon/queue_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "loccommon/loc_names.hpp"

namespace loccommon {
namespace {

std::string line(const char* fmt, double v) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

}  // namespace

std::string queueScriptText(const QueueJob& job) {
    const LocalizationArguments& a = job.arguments;
    std::string s;
    s += "#!/bin/bash \n";
    s += "# Celestor Localization Processing Command File\n\n";
    s += "export STATUS_FILE=" + a.statusFile + "\n";
    s += "# Localization Step\n";
    s += job.base + "/bin/x86_64/DorvinLocalization \\\n";
    s += "   \"" + a.input + "\" \\\n";
    s += "   \"" + a.output + "\" \\\n";
    s += "   -statusFile $STATUS_FILE \\\n";
    s += "   -X " + std::to_string(a.x0) + ":" + std::to_string(a.x0 + a.width - 1) + " \\\n";
    s += "   -Y " + std::to_string(a.y0) + ":" + std::to_string(a.y0 + a.height - 1) + " \\\n";
    s += "   -T " + std::to_string(a.frames.first) + ":" +
         std::to_string(a.frames.first + a.frames.count - 1) + ":" +
         std::to_string(a.frames.increment) + " \\\n";
    s += "   -doGaussianMultiKernelModelFitting \\\n";
    s += line("   -alphaAmplitude %.4f \\\n", 0.05);
    s += line("   -alphaDistance %.4f \\\n", 0.05);
    s += line("   -alphaResidual %.4f \\\n", 0.05);
    s += line("   -psfSigma %.4f \\\n", a.psfSigma);
    s += line("   -overlapThreshold %.4f \\\n", 0.15);
    s += line("   -alphaLocalMax %.4f \\\n", a.alphaLocalMax);
    s += line("   -numericalAperture %.5f \\\n", a.numericalAperture);
    s += line("   -photonConversionFactor %.5f \\\n", a.photonFactor);
    s += "   -numThreads " + std::to_string(a.threads) + " \\\n";
    s += "&>\"" + job.log + "\"\n";
    s += "\n# Check exit status\n";
    s += "if [ \"$?\" != \"0\" ]; then\n    exit 1\nfi\n\n";
    s += "exit 0\n";
    return s;
}

bool writeQueueScript(const std::string& path, const std::string& text) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // An existing script keeps its old mode through open; set it.
    if (ok && ::fchmod(fd, 0700) != 0) ok = false;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

std::string firstBadQueueName(const std::string& input, const std::string& output,
                              const std::string& script, const std::string& log, std::string* bad) {
    const std::pair<const std::string*, const char*> names[] = {{&input, "input file name"},
                                                                {&output, "output file name"},
                                                                {&script, "command file name"},
                                                                {&log, "log file name"}};
    for (const auto& [name, kind] : names) {
        if (!queueNameAcceptable(*name)) {
            if (bad) *bad = *name;
            return kind;
        }
    }
    return {};
}

}  // namespace loccommon
