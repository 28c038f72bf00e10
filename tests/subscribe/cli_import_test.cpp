/*
 * Runs the real tarnwick-cli binary inside a sandboxed home, feeds links through standard input
 * and checks what it prints. A successful run must print the outbounds as one JSON document
 * identical to base::writeDocument's output plus a newline. A failing run must exit with status 1,
 * print nothing on standard output and print exactly one error line on standard error. The sub
 * command is exercised both with "-" for a base64 body on standard input and with an address
 * served by a local loopback server.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/program_run.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

const std::string kVless =
    "vless://01234567-89ab-cdef-0123-456789abcdef@one.example:443?security=tls&sni=s.example#one";
const std::string kTrojan = "trojan://secret@two.example:443#two";

using CliRun = testing::ProgramRun;

// Runs the real tarnwick-cli with `input` on its standard input.
class CliImportTest : public testing::SandboxedTest {
 protected:
  // Passes the sandbox's home() to the program, so each run sees only this test's files.
  CliRun run(const std::vector<std::string>& arguments, const std::string& input) {
    return testing::runWithStreams(TARNWICK_CLI, arguments, home(), input);
  }

  // Unparsable output is reported as a test failure and yields a null Json, so the size checks
  // that follow fail on it.
  static base::Json outbounds(const std::string& out) {
    auto parsed = base::parseJson(out);
    EXPECT_TRUE(parsed) << out;
    return parsed ? *parsed : base::Json();
  }
};

TEST_F(CliImportTest, ParsePrintsTheOutboundsInOrder) {
  // The input mixes a comment line, a CRLF ending and an LF ending; only the two links must come
  // out, in input order.
  CliRun result = run({"parse"}, "# my links\n" + kVless + "\r\n" + kTrojan + "\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  base::Json list = outbounds(result.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tag"], "one");
  EXPECT_EQ(list[0]["tls"]["server_name"], "s.example");
  EXPECT_EQ(list[1]["type"], "trojan");
  EXPECT_EQ(result.out, base::writeDocument(list) + "\n");
}

TEST_F(CliImportTest, FailuresPrintOnlyTheErrorText) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string err;
  };
  // Blank, whitespace-only and CRLF-only input all count as holding no links, while "sub -" with a
  // blank body reports an empty subscription instead.
  const Case cases[] = {
      {{"parse"}, " \n\t", "standard input held no links\n"},
      {{"parse"}, "", "standard input held no links\n"},
      {{"add-nodes", "config.json"}, "\r\n", "standard input held no links\n"},
      {{"parse"}, "ssr://abc", "ssr:// is not supported by sing-box (use ss/vmess/vless/…)\n"},
      {{"sub", "-"}, "\n", "empty subscription\n"},
      {{"sub", "ftp://example.com/sub"}, "", "subscription must be http(s) URL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    CliRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(CliImportTest, ALargeBodyPrintsEveryOutboundAsOneDocument) {
  // Larger than any one read of standard input or the printed text's first guess at its size.
  std::string links;
  // Each of the 3000 links carries a percent-encoded path and a percent-encoded non-ASCII tag, so
  // the last outbound shows that decoding held across the whole body.
  for (int i = 0; i < 3000; ++i) {
    links += "trojan://secret-" + std::to_string(i) + "@t" + std::to_string(i) +
             ".example:443?sni=s.example&type=ws&path=%2F%3Cws%3E#n%C3%B6de-" + std::to_string(i) + "\n";
  }
  CliRun result = run({"sub", "-"}, base::encodeBase64(links));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  base::Json list = outbounds(result.out);
  ASSERT_EQ(list.size(), 3000u);
  EXPECT_EQ(list[2999]["tag"], "nöde-2999");
  EXPECT_EQ(list[2999]["transport"]["path"], "/<ws>");
  // Byte for byte what the document writer gives for the whole list.
  EXPECT_EQ(result.out, base::writeDocument(list) + "\n");
}

TEST_F(CliImportTest, SubReadsABodyOrAnAddress) {
  CliRun fromInput = run({"sub", "-"}, base::encodeBase64(kVless + "\n" + kTrojan));
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  base::Json list = outbounds(fromInput.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["tag"], "two");

  testing::LoopbackServer server;
  server.server().Get("/sub", [&](const httplib::Request&, httplib::Response& res) {
    // The server sends the same two links in reverse order, so served[0] is "two" and served[1]
    // must equal the vless outbound read from standard input.
    res.set_content(base::encodeBase64(kTrojan + "\n" + kVless), "text/plain");
  });
  server.start();
  CliRun fromServer = run({"sub", server.url("/sub")}, "");
  EXPECT_EQ(fromServer.exitCode, 0) << fromServer.err;
  base::Json served = outbounds(fromServer.out);
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0]["tag"], "two");
  EXPECT_EQ(served[1], list[0]);
}

}  // namespace
}  // namespace tarnwick
