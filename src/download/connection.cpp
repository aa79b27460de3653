/*
 * Carries one request over TCP or TLS, directly or through a proxy. Route only decides where to
 * connect; Open then makes the link or takes the kept one, and it must succeed before Send,
 * WaitRecvMs or Recv, which use link_ unchecked. Those three go to the TLS stream when there is
 * one and to the bare socket otherwise. Finish hands a link that can be used again to the slot of
 * its thread, where the next Open on that thread takes it out, whether or not it fits.
 */
#include "download/connection.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/settings.h"
#include "base/text.h"
#include "download/field_value.h"
#include "download/wait_recv.h"
#include "platform/clock.h"
#include "platform/proxy.h"
#include "report/report.h"

namespace {

// Proxies that their settings give without a port listen on curl's default.
constexpr std::int32_t kDefaultProxyPort = 1080;
// The longest answer to CONNECT that is read.
constexpr std::size_t kTunnelAnswerMax = 4096;

std::string Base64(const std::string& text) {
  // Four characters for every three bytes begun, and one for the NUL that EVP_EncodeBlock writes:
  // 5 bytes need 8 + 1 = 9. The resize then drops the NUL.
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return encoded;
}

// Only the fields that HostAndPort needs are filled in.
std::string HostAndPortOf(const Endpoint& endpoint) {
  Url url;
  url.secure = endpoint.secure;
  url.host = endpoint.host;
  url.port = endpoint.port;
  return HostAndPort(url);
}

// The status code of an answer's first line ("HTTP/1.1 200 ..."); 0 when it
// has none.
int StatusOf(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0)
    return 0;
  const std::size_t space = answer.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" it is at 8, so the answer must have
  // at least 12.
  if (space == std::string::npos || space + 4 > answer.size())
    return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (answer[i] < '0' || answer[i] > '9')
      return 0;
    status = status * 10 + (answer[i] - '0');
  }
  return status;
}

// True for a response whose body was framed by its Content-Length, all of
// it read (`bodyBytes`), from a server that keeps the connection: HTTP/1.1,
// no "Connection: close", no transfer coding.
bool ResponseEndsWithItsLength(const char* headers, std::int64_t bodyBytes) {
  // HTTP/1.0 closes after a response unless told otherwise, so only 1.1 counts as keeping the
  // connection.
  if (std::strncmp(headers, "HTTP/1.1 ", 9) != 0)
    return false;
  const std::string length = FieldValue(headers, "Content-Length");
  const std::string connection = FieldValue(headers, "Connection");
  if (length.empty() || !FieldValue(headers, "Transfer-Encoding").empty() ||
      CompareNoCase(connection.c_str(), "close") == 0)
    return false;
  std::int64_t value = 0;
  for (const char c : length) {
    // The bound is tested before each multiplication, so value stays below about 2^44 and cannot
    // overflow.
    if (c < '0' || c > '9' || value > (std::int64_t{1} << 40))
      return false;
    value = value * 10 + (c - '0');
  }
  // With fewer bytes read, the rest of the body would be taken for the start of the next response.
  return value == bodyBytes;
}

}  // namespace

Connection::~Connection() {
  Close();
}

std::unique_ptr<Connection::Link>& Connection::Kept() {
  // One slot for each thread, so no lock is needed and a link never passes to another thread.
  thread_local std::unique_ptr<Link> kept;
  return kept;
}

void Connection::Close() {
  link_.reset();
}

std::string Connection::WayKey() const {
  // Gives, for example, "https host:443 proxy:1080"; the last part is empty for a direct
  // connection. Links made through different proxies therefore never match.
  return std::string(endpoint_.secure ? "https " : "http ") + endpoint_.host + ":" +
         std::to_string(endpoint_.port) + " " + proxyName_;
}

const char* Connection::ConnectionLine() const {
  // Matches Finish, which never keeps a link without TLS.
  return endpoint_.secure ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
}

void Connection::Finish(const char* headers, std::int64_t bodyBytes) {
  // The move leaves link_ empty, so the Close below does nothing then; a link already in the slot
  // is destroyed.
  if (link_ != nullptr && link_->tls != nullptr && ResponseEndsWithItsLength(headers, bodyBytes))
    Kept() = std::move(link_);
  Close();
}

bool Connection::Route(const Endpoint& endpoint) {
  // Drops the link of an earlier route, which would no longer match endpoint_ and the proxy
  // fields.
  Close();
  endpoint_ = endpoint;
  proxyName_.clear();
  proxyCredentials_.clear();
  connectHost_ = endpoint.host;
  connectPort_ = endpoint.port;
  connectAddress_ = endpoint.address;
  const std::string proxySetting =
      platform::ProxyFor(endpoint.secure, endpoint.host, endpoint.port);
  if (proxySetting.empty())
    return true;
  Url proxy;
  const bool schemed = proxySetting.find("://") != std::string::npos;
  if (!ParseUrl(schemed ? proxySetting : "http://" + proxySetting, &proxy) || proxy.secure) {
    // Not named in full: the setting may hold a password.
    ReportWarning("Warning: Cannot use the proxy setting for %s", endpoint.host.c_str());
    return false;
  }
  if (!proxy.portGiven)
    proxy.port = kDefaultProxyPort;
  proxyName_ = proxy.host + ":" + std::to_string(proxy.port);
  proxyCredentials_ = DecodedUserInfo(proxy);
  connectHost_ = proxy.host;
  connectPort_ = proxy.port;
  // The endpoint's address is the server's, not the proxy's; 0 makes Open look up the proxy's
  // name.
  connectAddress_ = 0;
  return true;
}

bool Connection::Open(int milliseconds) {
  const Endpoint& endpoint = endpoint_;
  timeoutMs_ = milliseconds;
  reused_ = false;
  if (Kept() != nullptr) {
    // Taken out of the slot before it is tested, so a link that does not fit is closed at the end
    // of this block. Finish keeps only TLS links, so tls is not null here.
    std::unique_ptr<Link> kept = std::move(Kept());
    // A kept connection that has something to read was closed by the
    // server (its closing alert, or the end of the stream): not taken.
    if (kept->way == WayKey() && !kept->tls->HasPending() &&
        kept->socket.WaitReadableMs(0) == platform::WaitResult::kTimedOut) {
      link_ = std::move(kept);
      reused_ = true;
      return true;
    }
  }
  std::uint32_t address = connectAddress_;
  if (address == 0) {
    // A numeric address is converted without a lookup; anything else gives kInaddrNone and is
    // looked up by name.
    address = platform::InetAddr(connectHost_.c_str());
    if (address == platform::kInaddrNone)
      address = platform::LookupHost(connectHost_.c_str());
    if (address == 0) {
      ReportWarning("Warning: Cannot find host: %s", connectHost_.c_str());
      return false;
    }
  }
  link_.reset(new Link);
  // Recorded at opening, because a later Route changes the fields that WayKey reads.
  link_->way = WayKey();
  platform::Socket& socket = link_->socket;
  socket = platform::Socket::OpenTcp();
  if (!socket.valid())
    ReportFatal("Fatal: WinSock internal error. Giving up.");
  if (!socket.Connect(address, static_cast<std::uint16_t>(connectPort_ & 0xFFFF))) {
    if (proxyName_.empty())
      ReportWarning("Warning: Could not connect to %s:%d", endpoint.host.c_str(), endpoint.port);
    else
      ReportWarning("Warning: Could not connect to proxy %s", proxyName_.c_str());
    Close();
    return false;
  }
  if (!socket.SetNonBlocking())
    ReportFatal("Fatal: WinSock internal error. Giving up.");
  // A plain request needs no tunnel even with a proxy: RequestTarget gives the proxy the full URL.
  if (!endpoint.secure)
    return true;
  if (!proxyName_.empty() && !OpenTunnel(milliseconds)) {
    Close();
    return false;
  }
  TlsStream::Failure failure;
  // The handshake is given the server's name even through a tunnel, so it is the server's
  // certificate that counts, not the proxy's.
  link_->tls = TlsStream::Open(socket, endpoint.host, endpoint.port, milliseconds, &failure);
  if (link_->tls == nullptr) {
    // Never a plain request instead: that is what an attacker in the middle
    // would want.
    if (failure.certificate)
      ReportWarning("Warning: Certificate of %s refused: %s", endpoint.host.c_str(),
                    failure.reason.c_str());
    else
      ReportWarning("Warning: TLS with %s failed: %s", endpoint.host.c_str(),
                    failure.reason.c_str());
    Close();
    return false;
  }
  return true;
}

bool Connection::OpenTunnel(int milliseconds) {
  const Endpoint& endpoint = endpoint_;
  platform::Socket& socket = link_->socket;
  const std::string server = endpoint.host + ":" + std::to_string(endpoint.port);
  std::string request = "CONNECT " + server + " HTTP/1.1\r\nHost: " + server +
                        "\r\nUser-Agent: Quorvel/" + LauncherVersion + "\r\n";
  if (!proxyCredentials_.empty())
    request += "Proxy-Authorization: Basic " + Base64(proxyCredentials_) + "\r\n";
  request += "\r\n";
  // Started before the send, so that one limit covers the request and the whole answer, however
  // slowly its bytes come.
  const std::uint32_t start = platform::TimeGetTime();
  if (socket.Send(request.data(), static_cast<int>(request.size())) !=
      static_cast<int>(request.size())) {
    ReportWarning("Warning: error sending data to proxy %s", proxyName_.c_str());
    return false;
  }
  // The answer is taken a byte at a time, so that no byte of the TLS
  // handshake after it is taken with it.
  std::string answer;
  while (answer.size() < kTunnelAnswerMax &&
         !(answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0) &&
         !(answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\n\n") == 0)) {
    const std::uint32_t elapsed = platform::TimeGetTime() - start;
    char byte;
    bool received = false;
    const std::int32_t result =
        elapsed < static_cast<std::uint32_t>(milliseconds)
            ? ::WaitRecvMs(socket, &byte, 1, 0, milliseconds - static_cast<int>(elapsed), &received)
            : -1;
    if (result == 1) {
      answer += byte;
      continue;
    }
    // The socket was reported readable but had nothing after all; this is tried again while time
    // is left.
    if (received && result < 0 && platform::IsWouldBlock(platform::LastSocketError()))
      continue;
    ReportWarning("Warning: No answer from proxy %s for %s", proxyName_.c_str(),
                  endpoint.host.c_str());
    return false;
  }
  const int status = StatusOf(answer);
  if (status == 200)
    return true;
  // 407 is told apart because the user can mend it by putting a user name and password in the
  // proxy setting.
  if (status == 407)
    ReportWarning("Warning: Proxy %s asks for a password (407) to reach %s", proxyName_.c_str(),
                  endpoint.host.c_str());
  else
    ReportWarning("Warning: Proxy %s refused to connect to %s (%d)", proxyName_.c_str(),
                  endpoint.host.c_str(), status);
  return false;
}

std::string Connection::RequestTarget(const std::string& target) const {
  // Inside a tunnel the request is read by the server itself, which expects the plain path.
  if (proxyName_.empty() || endpoint_.secure)
    return target;
  return "http://" + HostAndPortOf(endpoint_) + target;
}

std::string Connection::ProxyLines() const {
  // With TLS the credentials went out in the CONNECT request; in these lines they would reach the
  // server instead of the proxy.
  if (proxyName_.empty() || endpoint_.secure || proxyCredentials_.empty())
    return "";
  return "Proxy-Authorization: Basic " + Base64(proxyCredentials_) + "\r\n";
}

int Connection::Send(const void* data, int size) {
  if (link_->tls == nullptr)
    return link_->socket.Send(data, size);
  // Write gives only success or failure, so a partly sent request counts as failed.
  return link_->tls->Write(data, size, timeoutMs_) ? size : -1;
}

std::int32_t Connection::WaitRecvMs(char* buffer, int size, int flags, int milliseconds,
                                    bool* received) {
  if (link_->tls == nullptr)
    return ::WaitRecvMs(link_->socket, buffer, size, flags, milliseconds, received);
  return link_->tls->WaitRead(buffer, size, (flags & platform::kRecvPeek) != 0, milliseconds,
                              received);
}

int Connection::Recv(char* buffer, int size, int flags) {
  if (link_->tls == nullptr)
    return link_->socket.Recv(buffer, size, flags);
  // No waiting time: the bytes have already been seen by a peek.
  return link_->tls->WaitRead(buffer, size, (flags & platform::kRecvPeek) != 0, 0, nullptr);
}

int Connection::LastError() const {
  // Can be called after Close, when link_ is null; the socket layer's code is given then.
  return link_ != nullptr && link_->tls != nullptr ? link_->tls->LastError()
                                                   : platform::LastSocketError();
}
