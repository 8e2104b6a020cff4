#pragma once
// Scanning of macro and list text: the C locale's white space, whatever
// locale the program runs in.

namespace k3dtext {

// `p` past its leading spaces, tabs, line ends, vertical tabs and form feeds.
inline const char* skip_lead(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    return p;
}

}  // namespace k3dtext
