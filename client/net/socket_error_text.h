// English descriptions of the Windows Sockets error codes that the browser shows before
// logon, under the failed operation's title: one table per operation (connect, WSASend,
// WSARecv), each holding the codes that call reports. Codes outside a table have no text.
#pragma once

namespace znclient::net {

enum class Op { Connect, Send, Receive };

// The detail for a send failure with code 0: the gateway refused the connection.
inline constexpr const wchar_t* kGatewayRefusedText = L"Gateway can not connect to the VANT server!";
// The detail for an overlapped operation that completed with an error or with zero bytes.
inline constexpr const wchar_t* kOverlappedResultErrorText = L"WSAGetOverlappedResult error!";

// Never null: an empty text for a code the operation's table does not hold.
const wchar_t* socket_error_text(Op op, int code) noexcept;

}  // namespace znclient::net
