#include "socket/http_proxy.h"

#include <gtest/gtest.h>

namespace vexcomm::platform {
namespace {

TEST(HttpProxyTest, Base64PadsEveryRemainder) {
  // RFC 4648's test vectors: each length modulo 3, and a byte above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;
}

TEST(HttpProxyTest, ConnectRequestCarriesCredentialsOnlyWhenGiven) {
  EXPECT_EQ(BuildConnectRequest("127.0.0.1", 8443, "", ""),
            "CONNECT 127.0.0.1:8443 HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n\r\n");
  EXPECT_EQ(BuildConnectRequest("vexmsg.example", 443, "Aladdin", "open sesame"),
            "CONNECT vexmsg.example:443 HTTP/1.1\r\nHost: vexmsg.example:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  EXPECT_EQ(BuildConnectRequest("::1", 443, "", ""),
            "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
}

TEST(HttpProxyTest, ReplyStatusIsReadFromTheStatusLineOnly) {
  struct Case {
    std::string head;
    int status;
    std::string reason;
  } const cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200, "Connection established"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", 407,
       "Proxy Authentication Required"},
      {"HTTP/1.0 200\r\n\r\n", 200, ""},
      {"HTTP/1.1 5000 Too long\r\n\r\n", 0, ""},
      {"HTTP/1.1 20 Short\r\n\r\n", 0, ""},
      {"SSH-2.0-OpenSSH\r\n", 0, ""},
      {"", 0, ""},
      {"HTTP/1.1\r\nX: 200 OK\r\n\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    const ProxyReply reply = ParseProxyReply(c.head);
    EXPECT_EQ(reply.status, c.status) << c.head;
    EXPECT_EQ(reply.reason, c.reason) << c.head;
  }
}

}  // namespace
}  // namespace vexcomm::platform
