#pragma once
// The TCP command server: one client, non-blocking receive with command
// framing, reply frames, marks, confirmed messages, the chunk send ring and
// file transfers.

#include <cstddef>
#include <string>

extern "C" {

int NET_iOpen();
int NET_iClose(int notify);
int NET_iPoll(int* received);
int NET_iReceive(char* buffer, int count);
void NET_vDrainInput(int before, int after);
int NET_iIsClientConnected();
// 1 when the connected client has closed or broken its connection, or a new
// connection waits to take over from it; the command it started then ends as
// on its abort byte.
int NET_iClientGone();
int NET_iRespondToClient(int status, int msg_class, const char* text, int after_reply);
int NET_SENDDATA(const void* data, int length, double limit_seconds);
int NET_iWrite(const void* data, int length);
int NET_iSendMessageConfirmed(int status, int msg_class, const char* text);
int NET_iWriteChunk(const void* data, int length, int last);
int NET_iWaitForLastChunk();
int NET_iSendFile(const char* path);
void NET_vPrintWsaError(int code);
int NET_iTestSpeedCommand();

}  // extern "C"

// The reply frame for a reply state: "!" text "\", text "\", or
// "!!status,class,text\"; cut to 1023 bytes; "\" in the text becomes "/".
std::string NET_sBuildFrame(int status, int msg_class, const char* text);
// The 128-byte speed-test header.
void NET_vBuildTestHeader(unsigned char header[128]);
// Waits at most `timeout_ms` for a connection, client bytes or a key.
void NET_vWaitForInput(int timeout_ms);
// The listening port (0 when the server is closed), for tests.
int NET_iListeningPort();
// Splits received bytes into commands (exposed for tests).
class NET_CommandFramer {
  public:
    // A line of this many bytes or more before its end is refused whole.
    static constexpr std::size_t kLineLimit = 1023;
    // Adds received bytes.
    void append(const char* data, std::size_t size);
    // Takes the next command into `out` (NUL-terminated, at most 1022
    // characters plus ";\"); false when no complete command waits, or when
    // a line too long was dropped (take_too_long() then says so once).
    bool next(char* out, std::size_t out_size);
    // True once for each line too long that was dropped, unanswered yet.
    bool take_too_long();
    // Takes one waiting byte (the abort checks read the buffer first); the
    // bytes of a line too long are not handed out.
    bool take_byte(char* byte);
    void clear();
    // Drops every waiting byte but remembers what may still follow them: a
    // "\" or line ends behind a dropped (or the last framed) ";".
    void discard();
    std::size_t pending() const { return buffer_.size(); }
    // True when next() may deliver without more bytes.
    bool ready() const {
        return too_long_ > 0 || buffer_.size() >= kLineLimit ||
               buffer_.find_first_of(";\\\r\n") != std::string::npos;
    }

  private:
    void skip_terminators();
    // Drops bytes up to and including the next terminator; false when none
    // has arrived yet (everything waiting is dropped and dropping goes on).
    bool drop_rest();
    // Drops a leading line too long (marking it refused) and the rest of
    // one being dropped; false while the end of such a line is still to come.
    bool drop_leading_long_line();
    std::string buffer_;
    int swallow_ = 0;  // 1: "\" or line ends may follow a ";"; 2: line ends only
    bool dropping_ = false;
    int too_long_ = 0;  // lines too long dropped and not yet answered
};
