// Mailbox parsing and the message text of the SMTP client: which mailbox
// forms are taken apart how, which are refused (line breaks apart from the
// rest), and how headers and bodies are written so that no text can leave
// its header and every body arrives as it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/hash.hpp"
#include "net/smtp/smtp_client.hpp"

namespace {

namespace smtp = quorvel::net::smtp;
using Kind = smtp::MailboxError::Kind;

// Rows with std::nullopt must parse, and their name and address are compared. The others must fail
// with the given kind and exact text, and their name and address are left empty because nothing
// reads them. The row with two at signs shows that such an address is accepted and kept whole, not
// cut at the first one.
TEST(SmtpMailbox, FormsAndRefusals) {
  const struct {
    const char* text;
    const char* name;
    const char* address;
    std::optional<Kind> refused;
    const char* why;
  } cases[] = {
      {"ops@example.test", "", "ops@example.test", std::nullopt, ""},
      {"  Ops Team <ops@example.test>  ", "Ops Team", "ops@example.test", std::nullopt, ""},
      {"<ops@example.test>", "", "ops@example.test", std::nullopt, ""},
      {"\"Ops, Team\" <ops@example.test>", "Ops, Team", "ops@example.test", std::nullopt, ""},
      {"\"Say \\\"hi\\\"\" <ops@example.test>", "Say \"hi\"", "ops@example.test", std::nullopt, ""},
      {"o@p@example.test", "", "o@p@example.test", std::nullopt, ""},
      {"nobody", "", "", Kind::Invalid, "address has no at sign"},
      {"@example.test", "", "", Kind::Invalid, "address has an empty local part"},
      {"ops@", "", "", Kind::Invalid, "address has an empty domain"},
      {"", "", "", Kind::Invalid, "mailbox is empty"},
      {"ops @example.test", "", "", Kind::Invalid, "address holds white space, a control byte or one of <>,;\"\\"},
      {"Ops <ops@example.test", "", "", Kind::Invalid, "address holds white space, a control byte or one of <>,;\"\\"},
      {"a@x.test, b@y.test", "", "", Kind::Invalid, "address holds white space, a control byte or one of <>,;\"\\"},
      {"ops@example.test\r\n", "", "", Kind::LineBreak, "mailbox holds a CR or LF"},
      {"Ops\nBcc: x@y.test <ops@example.test>", "", "", Kind::LineBreak, "mailbox holds a CR or LF"},
      {"\"Ops\x01\" <ops@example.test>", "", "", Kind::Invalid, "display name holds a control byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = smtp::parse_mailbox(c.text);
    if (!c.refused) {
      // An ASSERT, since reading through a failed result on the next lines would be undefined. It
      // ends the whole test, so later rows do not run.
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->name, c.name);
      EXPECT_EQ(got->address, c.address);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *c.refused);
      EXPECT_EQ(got.error().text, c.why);
    }
  }
}

// Gives the value of a header as it stands in the message text, with any folds still in it, or
// "<absent>" when the name is not found.
std::string header(const std::string& text, std::string_view name) {
  // The two added characters keep the CR LF of the last header, so the search for a line end below
  // also succeeds there. In "To: a\r\n\r\nx" the blank line is found at 5 and head is the 7
  // characters "To: a\r\n".
  const auto head = text.substr(0, text.find("\r\n\r\n") + 2);
  const auto at = head.find(std::string(name) + ": ");
  // A marker, not an empty string, so that a missing header cannot pass for one with an empty
  // value.
  if (at == std::string::npos) return "<absent>";
  auto end = head.find("\r\n", at);
  // Folded continuation lines belong to the header.
  while (end + 2 < head.size() && head[end + 2] == ' ') end = head.find("\r\n", end + 2);
  // The 2 skips the colon and the space. For "To: a\r\n" at is 0 and end is 5, so one character
  // from position 4 is returned.
  return head.substr(at + name.size() + 2, end - at - name.size() - 2);
}

// Cuts at the first blank line only, so blank lines within the body stay part of it.
std::string body_of(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

// Decodes the base64 encoded words of a header value and joins them. Text outside the words is
// dropped, which removes the folds between them, and a value without such words gives an empty
// string. The parameter is a copy because the loop eats it from the front.
std::string decoded_words(std::string value) {
  std::string out;
  for (std::size_t at; (at = value.find("=?utf-8?b?")) != std::string::npos;) {
    // The opening mark is 10 characters long. For "=?utf-8?b?w4k=?=" the end is found at 14, so
    // the 4 characters "w4k=" are decoded to the two bytes of "É".
    const auto end = value.find("?=", at + 10);
    out += *quorvel::common::base64_decode(value.substr(at + 10, end - at - 10));
    value.erase(0, end + 2);
  }
  return out;
}

// The addresses are fixed and the recipient has no display name, so tests vary only the subject,
// the body and the sender's name.
smtp::Message message(std::string subject, std::string body, std::string from_name = "") {
  return smtp::Message{{std::move(from_name), "ops@example.test"}, {"", "oncall@example.test"}, std::move(subject),
                       std::move(body)};
}

TEST(SmtpMessage, HeadersNameBothMailboxesAndThePlainTextType) {
  // The default time point is the Unix epoch, which makes the Date header predictable.
  auto text = smtp::format_message(message("disk full", "x", "Ops"), std::chrono::system_clock::time_point{});
  ASSERT_TRUE(text);
  EXPECT_EQ(header(*text, "Date"), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(header(*text, "From"), "Ops <ops@example.test>");
  EXPECT_EQ(header(*text, "To"), "oncall@example.test");
  EXPECT_EQ(header(*text, "Subject"), "disk full");
  EXPECT_EQ(header(*text, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(*text, "MIME-Version"), "1.0");
  // Only the end of the id is pinned, so the part before the at sign may change freely.
  EXPECT_TRUE(header(*text, "Message-ID").ends_with("@example.test>"));
}

// A name with a comma or quotes must come out quoted and escaped, and non-ASCII text as encoded
// words. A subject that already looks like an encoded word must be encoded again, or a mail reader
// would decode it and show other text.
TEST(SmtpMessage, DisplayNamesAndSubjectsStayInsideTheirHeader) {
  const struct {
    const char* name;
    const char* subject;
    const char* from;       // the From header, or nullptr: encoded words
    const char* subject_h;  // the Subject header, or nullptr: encoded words
  } cases[] = {
      {"Ops, Team", "s", "\"Ops, Team\" <ops@example.test>", "s"},
      {"Say \"hi\" \\o/", "s", "\"Say \\\"hi\\\" \\\\o/\" <ops@example.test>", "s"},
      {"Équipe", "s", nullptr, "s"},
      {"Ops", "=?utf-8?q?looks_encoded?=", "Ops <ops@example.test>", nullptr},
      {"Ops", "déjà vu – ünïcode subject long enough to need more than one encoded word here", "Ops <ops@example.test>",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    auto text = smtp::format_message(message(c.subject, "x", c.name), {});
    ASSERT_TRUE(text);
    if (c.from != nullptr) {
      EXPECT_EQ(header(*text, "From"), c.from);
    } else {
      const auto from = header(*text, "From");
      // The address is cut off first, leaving just the encoded name. Comparing decoded text leaves
      // the choice of where words are split to the formatter.
      EXPECT_EQ(decoded_words(from.substr(0, from.rfind(" <"))), c.name);
    }
    if (c.subject_h != nullptr) {
      EXPECT_EQ(header(*text, "Subject"), c.subject_h);
    } else {
      EXPECT_EQ(decoded_words(header(*text, "Subject")), c.subject);
    }
  }
  // Line breaks must make formatting fail, not be stripped or encoded. The subject tries CR LF and
  // the name a lone LF.
  for (auto bad : {message("a\r\nBcc: x@y.test", "x"), message("s", "x", "Ops\nBcc: x@y.test")}) {
    EXPECT_FALSE(smtp::format_message(bad, {}));
  }
}

// Text that fits 7bit has its line ends turned into CR LF, with one added after an unfinished last
// line, while an empty body stays empty. A leading dot is not doubled at this stage. Non-ASCII
// bytes, an overlong line or a NUL switch the body to base64, which must give back the exact
// bytes.
TEST(SmtpMessage, BodiesArriveAsGiven) {
  // One character more than the 998 that mail standards allow in a line.
  const std::string long_line(999, 'a');
  const struct {
    std::string body;
    const char* encoding;
    std::string wire;  // for 7bit: the body as sent
  } cases[] = {
      {"one\ntwo\r\nthree\rfour", "7bit", "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {".leading dot\n", "7bit", ".leading dot\r\n"},
      {"", "7bit", ""},
      {"caf\xc3\xa9\n", "base64", ""},
      {long_line, "base64", ""},
      {std::string("nul\0byte", 8), "base64", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto text = smtp::format_message(message("s", c.body), {});
    ASSERT_TRUE(text);
    EXPECT_EQ(header(*text, "Content-Transfer-Encoding"), c.encoding);
    const std::string body = body_of(*text);
    if (std::string_view(c.encoding) == "7bit") {
      EXPECT_EQ(body, c.wire);
    } else {
      // The line breaks are taken out before decoding, and each line is held to the 76 characters
      // MIME allows for base64.
      std::string joined;
      for (std::size_t at = 0; at < body.size();) {
        const auto end = body.find("\r\n", at);
        EXPECT_LE(end - at, 76u);
        joined += body.substr(at, end - at);
        at = end + 2;
      }
      // A failed decode becomes "<bad>", which differs from the bodies in the table and so shows
      // up as a plain mismatch.
      EXPECT_EQ(quorvel::common::base64_decode(joined).value_or("<bad>"), c.body);
    }
  }
}

// A refused row has just one bad field, so the refusal can only come from that field. IPv6 hosts
// pass with or without brackets, but a port, path, user or line break in the host does not.
TEST(SmtpSendOptions, HostAndGreetingAreCheckedBeforeAnyIo) {
  const struct {
    const char* host;
    const char* greeting;
    bool ok;
  } cases[] = {
      {"mail.example.test", "[127.0.0.1]", true}, {"127.0.0.1", "[127.0.0.1]", true},
      {"::1", "[127.0.0.1]", true},               {"", "[127.0.0.1]", false},
      {"mail.test/path", "[127.0.0.1]", false},   {"user@mail.test", "[127.0.0.1]", false},
      {"mail.test:25", "[127.0.0.1]", false},     {"[::1]", "[127.0.0.1]", true},
      {"mail.test\r\n", "[127.0.0.1]", false},    {"mail.test", "two words", false},
      {"mail.test", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    smtp::SendOptions o;
    o.host = c.host;
    o.greeting_name = c.greeting;
    EXPECT_EQ(static_cast<bool>(smtp::check_send_options(o)), c.ok);
  }
}

}  // namespace
