// The framings a server must refuse with 400 and a close, because a
// parser that framed them differently would read a second request out of
// them: conflicting lengths, obfuscated codings, obs-fold, bare CR and LF.
// Shared by the server core's tests and the assembled platform's.
#pragma once

#include <string>
#include <vector>

namespace quorvel::net::server::testing {

struct SmugglingCase {
  std::string name;
  std::string request;
};

// Each case aimed at `path`.
inline std::vector<SmugglingCase> smuggling_cases(const std::string& path) {
  const std::string post = "POST " + path + " HTTP/1.1\r\nHost: t\r\n";
  // After each head, bytes that would read as a second request to a parser
  // that framed the body differently.
  const std::string tail = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
  return {
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + tail},
      {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + tail},
      {"same length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n" + tail},
      {"differing lengths", post + "Content-Length: 5\r\nContent-Length: 40\r\n\r\n" + tail},
      {"length list", post + "Content-Length: 5, 5\r\n\r\n" + tail},
      {"negative length", post + "Content-Length: -1\r\n\r\n" + tail},
      {"signed length", post + "Content-Length: +5\r\n\r\n" + tail},
      {"hex length", post + "Content-Length: 0x5\r\n\r\n" + tail},
      {"word length", post + "Content-Length: five\r\n\r\n" + tail},
      {"empty length", post + "Content-Length:\r\n\r\n" + tail},
      {"overflowing length", post + "Content-Length: 184467440737095516160\r\n\r\n" + tail},
      {"chunked then identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + tail},
      {"gzip then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + tail},
      {"space before chunked", post + "Transfer-Encoding:  chunked\r\n\r\n" + tail},
      {"tab before chunked", post + "Transfer-Encoding:\tchunked\r\n\r\n" + tail},
      {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n" + tail},
      {"chunked with vertical tab", post + "Transfer-Encoding: chunked\x0b\r\n\r\n" + tail},
      {"chunked with trailing space", post + "Transfer-Encoding: chunked \r\n\r\n" + tail},
      {"capitalised chunked", post + "Transfer-Encoding: Chunked\r\n\r\n" + tail},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n" + tail},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + tail},
      {"space before colon", post + "Transfer-Encoding : chunked\r\n\r\n" + tail},
      {"chunked on HTTP/1.0", "POST " + path + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + tail},
      {"folded header", post + "X-A: 1\r\n continued\r\n\r\n"},
      {"folded chunked", post + "Transfer-Encoding:\r\n chunked\r\n\r\n" + tail},
      {"folded with tab", post + "Content-Length: 0\r\n\tX: y\r\n\r\n"},
      {"bare LF everywhere", "GET " + path + " HTTP/1.1\nHost: t\n\n"},
      {"bare LF in one line", "GET " + path + " HTTP/1.1\r\nHost: t\nX-A: 1\r\n\r\n"},
      {"bare LF ending the head", "GET " + path + " HTTP/1.1\r\nHost: t\r\n\n"},
      {"bare CR", "GET " + path + " HTTP/1.1\r\nX-A: a\rb\r\n\r\n"},
  };
}

}  // namespace quorvel::net::server::testing
