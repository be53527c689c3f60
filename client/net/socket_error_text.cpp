/*
 * Finds the text for a socket error code by way of the operation that failed. socket_error_text
 * picks one of three constant tables and find scans it for the code; a send with code 0 is
 * answered before its table is searched. The same number can read differently by operation, so
 * callers must pass the one that really failed. Nothing is stored between calls.
 */
#include "net/socket_error_text.h"

#include <cstddef>

namespace znclient::net {
namespace {

// One row of a table. The text points to a string literal, which lives as long as the program, so
// results can be passed on without copying and must not be freed.
struct entry {
  int code;
  const wchar_t* text;
};

// All three tables share this string and the two that follow, so an edit here changes the text for
// connect, send and receive together.
constexpr const wchar_t* kNotInitialised =
    L"Windows Sockets is not initialised: WSAStartup has not completed successfully.";
constexpr const wchar_t* kInProgress = L"Another blocking Windows Sockets call is still in progress.";
constexpr const wchar_t* kNetDown = L"The network subsystem has failed.";

// find does not depend on the order of rows; ascending codes only help the reader. Unlike the send
// and receive tables, this one has no row for 995, so a connect with that code gets the empty
// text.
constexpr entry kConnect[] = {
    {10004, L"The connect call was interrupted: the blocking call was cancelled."},
    {10013, L"The connection was refused because the socket may not reach a broadcast address "
            L"unless broadcasting is enabled on it."},
    {10014, L"The server address given to connect is not in the program's memory, or its length "
            L"is too small for the address family."},
    {10022, L"The socket cannot connect in its present state, for example because it is listening."},
    {10035, L"The socket is non-blocking and the connection cannot be completed at once."},
    {10036, kInProgress},
    {10037, L"A connect call is already in progress on this non-blocking socket."},
    {10038, L"The handle given to connect is not a socket."},
    {10047, L"Addresses of this family cannot be used with this socket."},
    {10048, L"The local address of the socket is already in use."},
    {10049, L"The server address is not valid (for example 0.0.0.0) or its port is 0."},
    {10050, kNetDown},
    {10051, L"The network cannot be reached from this host at this time."},
    {10055, L"No buffer space is available; the socket cannot be connected."},
    {10056, L"The socket is already connected."},
    {10060, L"The connection attempt timed out without an answer from the server."},
    {10061, L"The server refused the connection: nothing accepts connections at that address and port."},
    {10065, L"The server's host cannot be reached from this host at this time."},
    {10093, kNotInitialised},
};

// A code known to another table is not borrowed from it: 10061 has a row only for connect, so a
// send with 10061 gets the empty text.
constexpr entry kSend[] = {
    {995, L"The overlapped send was cancelled because the socket was closed or the thread that "
          L"started it ended."},
    {10004, L"The send was interrupted: the blocking call was cancelled."},
    {10013, L"The send was refused because the destination is a broadcast address and broadcasting "
            L"is not enabled on the socket."},
    {10014, L"A buffer given to the send is not wholly in the program's memory."},
    {10022, L"The socket has not been bound, or it was created without overlapped operations."},
    {10035, L"The data cannot be sent at once: the socket is non-blocking or too many overlapped "
            L"sends are outstanding."},
    {10036, kInProgress},
    {10037, L"An operation is already in progress on this non-blocking socket."},
    {10038, L"The handle given to the send is not a socket."},
    {10040, L"The message is larger than the largest the transport can carry."},
    {10045, L"The socket does not support this kind of send or one of the flags given."},
    {10050, kNetDown},
    {10051, L"The network cannot be reached from this host at this time."},
    {10052, L"The connection was broken: a keep-alive check found a failure while the send was "
            L"in progress."},
    {10053, L"The connection was aborted on this host, after a time-out or another failure."},
    {10054, L"The connection was reset by the remote side."},
    {10055, L"No buffer space is available to send the data."},
    {10057, L"The socket is not connected."},
    {10058, L"The socket has been shut down for sending."},
    {10060, L"The connection was dropped: the network failed or the remote side stopped answering."},
    {10065, L"The remote host cannot be reached from this host at this time."},
    {10093, kNotInitialised},
};

// 10101 appears only here. 10040 differs from its send row: here a message was cut short on
// arrival, there it was too large to send. Code 0 has no row, so a receive with it gets the empty
// text.
constexpr entry kReceive[] = {
    {995, L"The overlapped receive was cancelled because the socket was closed or the thread "
          L"that started it ended."},
    {10004, L"The receive was interrupted: the blocking call was cancelled."},
    {10014, L"A buffer given to the receive is not wholly in the program's memory."},
    {10022, L"The socket has not been bound, or it was created without overlapped operations."},
    {10035, L"No data can be read at once: the socket is non-blocking or too many overlapped "
            L"receives are outstanding."},
    {10036, kInProgress},
    {10038, L"The handle given to the receive is not a socket."},
    {10040, L"The message was too large for the buffers given and was cut short."},
    {10045, L"The socket does not support this kind of receive or one of the flags given."},
    {10050, kNetDown},
    {10052, L"The connection was broken: a keep-alive check found a failure while the receive "
            L"was in progress."},
    {10053, L"The connection was aborted on this host, after a time-out or another failure."},
    {10054, L"The connection was reset by the remote side."},
    {10057, L"The socket is not connected."},
    {10058, L"The socket has been shut down for receiving."},
    {10060, L"The connection was dropped: the network failed or the remote side stopped answering."},
    {10093, kNotInitialised},
    {10101, L"The remote side closed the connection gracefully."},
};

// Taking the array by reference lets the compiler work out N, so a new row needs no count changed.
// The first match wins: a second row with the same code would never be reached.
template <std::size_t N>
const wchar_t* find(const entry (&table)[N], int code) noexcept {
  for (const entry& e : table)
    if (e.code == code) return e.text;
  return L"";
}

}  // namespace

// For example, 10060 with Op::Connect gives the time-out text, and with Op::Receive the text for a
// dropped connection.
const wchar_t* socket_error_text(Op op, int code) noexcept {
  switch (op) {
    case Op::Connect:
      return find(kConnect, code);
    case Op::Send:
      // kSend has no row for 0, so without this test the gateway's refusal would come out as an
      // empty text.
      return code == 0 ? kGatewayRefusedText : find(kSend, code);
    case Op::Receive:
      return find(kReceive, code);
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer; it
  // keeps the result from ever being null.
  return L"";
}

}  // namespace znclient::net
