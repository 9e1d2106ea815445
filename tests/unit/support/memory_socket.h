// A connection in memory, for driving code that speaks over a NetworkSocket
// without opening one. The code under test holds a MemorySocket; the test
// holds the MemoryStream behind it and plays the peer: it feeds the bytes
// the socket will read (all at once or byte by byte), takes what the socket
// wrote, ends its sending side or resets the connection, and can limit how
// much the socket may write before a write would block.
//
// A MemoryMultiplexer gives each socket a descriptor number of its own, from
// a range far above the descriptors a test process opens (nothing is opened
// or closed for it), and its Poll dispatches the readiness of the streams to
// the registered workers without waiting, so that a test runs the loop by
// calling Poll and processing its queue. Real descriptors that the code
// under test registers (a file being written) are polled as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"

namespace vorn {

class MemoryStream {
  public:
    static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

    // ---- The peer's side, used by the test ----

    // Bytes the socket will read, after those fed before.
    void Feed(std::string_view bytes) { input_.append(bytes); }
    // The peer ends its sending side: once the socket has read what was
    // fed, its reads answer the end of the stream.
    void EndInput() { input_ended_ = true; }
    // The peer resets the connection: reads and writes fail from now on.
    void Reset() { reset_ = true; }
    // What the socket has written and the test has not taken yet.
    const std::string& Output() const { return output_; }
    // Takes (at most `max` bytes of) the output from its front.
    std::string TakeOutput(size_t max = kUnlimited);
    // Bytes fed that the socket has not read.
    size_t Unread() const { return input_.size() - read_pos_; }
    // How many more bytes the socket may write before a write would block;
    // kUnlimited (the default) never blocks. Taking output makes no room:
    // the test sets the room it wants.
    void SetWriteRoom(size_t room) { write_room_ = room; }
    // The socket has shut its sending side, or has been closed.
    bool OutputEnded() const { return output_ended_ || closed_; }
    bool Closed() const { return closed_; }

    // ---- The socket's side ----

    ssize_t SocketRead(char* buf, size_t len);
    ssize_t SocketWrite(const char* buf, size_t len);
    void SocketShutdownWrite() { output_ended_ = true; }
    void SocketClose() { closed_ = true; }
    // Whether a read or a write would make progress (or fail) now.
    bool Readable() const;
    bool Writable() const;

  private:
    std::string input_;
    size_t read_pos_ = 0;
    bool input_ended_ = false;
    bool reset_ = false;
    std::string output_;
    size_t write_room_ = kUnlimited;
    bool output_ended_ = false;
    bool closed_ = false;
};

class MemorySocket : public NetworkSocket {
  public:
    MemorySocket(int fd, std::shared_ptr<MemoryStream> stream, std::string peer,
                 uint16_t local_port);
    ~MemorySocket() override;

    ssize_t Read(char* buf, size_t len) override;
    ssize_t Write(const char* buf, size_t len) override;
    void ShutdownWrite() override;
    void Close() override;

  private:
    std::shared_ptr<MemoryStream> stream_;
};

class MemoryMultiplexer : public Multiplexer {
  public:
    static constexpr int kFirstStreamFD = 60000;
    MemoryMultiplexer() : Multiplexer(kFirstStreamFD + 4096) {}

    // A socket over a new stream, which the test keeps to play the peer.
    std::unique_ptr<MemorySocket> NewSocket(std::shared_ptr<MemoryStream>& stream,
                                            std::string peer = "127.0.0.1",
                                            uint16_t local_port = 9070);
    // Dispatches every stream and real descriptor that is ready for the
    // events its worker wants, once, without waiting; then destroys what was
    // handed to DeferDelete.
    void Poll(int seconds, int milliseconds) override;
    // A stream's number is not the system's: forgetting it closes nothing.
    void Close(int fd) override;

  private:
    int next_fd_ = kFirstStreamFD;
    std::map<int, std::shared_ptr<MemoryStream>> streams_;
};

}  // namespace vorn
