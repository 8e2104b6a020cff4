// Placeholders of modules not yet built (see pending.h). Each module that
// arrives deletes its functions from this file.

#include "mc770/pending.h"

#include <cctype>
#include <cstdio>

#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/net.h"

extern "C" {

int PEND_iUnavailable() {
    char word[128];
    int i = 0;
    for (; COM_Command.word[i] && i < 127; ++i)
        word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(COM_Command.word[i])));
    word[i] = '\0';
    COM_Reply.status = -1;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s is not available in this build.\n",
                  word);
    return 0;
}

}  // extern "C"
