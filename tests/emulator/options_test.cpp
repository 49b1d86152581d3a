/*
 * Checks the command-line parser that turns an argument list into options. parse() hands the
 * arguments to parseOptions with two string streams and returns the result together with the text
 * written to standard output and standard error. The tests cover the defaults, both the "--flag
 * value" and "--flag=value" forms, usage errors that end with kUsageError and a usage text on the
 * error stream, and help, which ends with status 0 and writes only to the output stream.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace emulator {
namespace {

// One parse run: either the options or the exit status the program would end with, plus the text
// written to each stream, so a test can check the result and what a user would see.
struct Parsed {
  std::expected<Options, int> options;
  std::string out, err;
};

// The streams are local, so each call starts with empty output, and their text is copied out as
// strings before they go out of scope.
Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  auto options = parseOptions(args, out, err);
  return {std::move(options), out.str(), err.str()};
}

TEST(Options, DefaultsAndTheFormsOfValues) {
  // With no arguments every field keeps its default, and seed stays empty.
  Parsed none = parse({});
  ASSERT_TRUE(none.options) << none.err;
  EXPECT_EQ(none.options->apiPort, 0);
  EXPECT_EQ(none.options->user, "demo@example.test");
  EXPECT_EQ(none.options->clientID, "318559273091760133");
  EXPECT_EQ(none.options->accessTokenTTL, 3600);
  EXPECT_EQ(none.options->pageSize, 100);
  EXPECT_TRUE(none.options->seed.empty());

  Parsed given = parse({"--api-port=65535", "--idp-port", "0", "--user", "sub:4711", "--tls-cert",
                        "c.pem", "--tls-key=k.pem", "--page-size", "2", "--fail-requests",
                        "a.B,c.D", "--access-token-ttl", "0", "--trusted-issuer",
                        "https://ci.test=/k/a=b.json", "--trusted-issuer=https://k8s.test=k.json"});
  ASSERT_TRUE(given.options) << given.err;
  EXPECT_EQ(given.options->apiPort, 65535);
  EXPECT_EQ(given.options->user, "sub:4711");
  EXPECT_EQ(given.options->tlsCert, "c.pem");
  EXPECT_EQ(given.options->tlsKey, "k.pem");
  EXPECT_EQ(given.options->pageSize, 2);
  EXPECT_EQ(given.options->failRequests, "a.B,c.D");
  EXPECT_EQ(given.options->accessTokenTTL, 0);
  using Issuers = std::vector<std::pair<std::string, std::string>>;
  // Issuers keep the order they were given in.
  EXPECT_EQ(given.options->trustedIssuers,
            (Issuers{{"https://ci.test", "/k/a=b.json"}, {"https://k8s.test", "k.json"}}));
  // A successful parse writes nothing to either stream.
  EXPECT_EQ(given.out + given.err, "");
  EXPECT_TRUE(none.options->trustedIssuers.empty());
  // A flag's value is not taken for a flag.
  Parsed valued = parse({"--seed", "--trusted-issuer", "--user", "a@b.test"});
  ASSERT_TRUE(valued.options) << valued.err;
  EXPECT_TRUE(valued.options->trustedIssuers.empty());
}

TEST(Options, UsageErrorsEndWithStatusTwo) {
  // Each case is one bad command line and a piece of the message it must give. The pieces are
  // matched with find, so some give only the part that matters, such as the reason after the flag
  // name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--seed"}, "flag needs an argument: --seed"},
      {{"serve"}, "accepts 0 arg(s), received 1"},
      {{"--api-port", "x"}, "invalid argument \"x\" for \"--api-port\" flag"},
      {{"--idp-port", "65536"},
       "invalid argument \"65536\" for \"--idp-port\" flag: must be a port number from 0 to 65535"},
      {{"--api-port=-1"}, "for \"--api-port\" flag: must be a port number"},
      {{"--access-token-ttl", "-5"},
       "invalid argument \"-5\" for \"--access-token-ttl\" flag: must not be negative"},
      {{"--page-size", "0"}, "invalid argument \"0\" for \"--page-size\" flag: must be at least 1"},
      {{"--client-id", "abc"}, "for \"--client-id\" flag: must be decimal digits"},
      {{"--client-id="}, "for \"--client-id\" flag: must be decimal digits"},
      {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
      {{"--trusted-issuer", "https://ci.test"},
       "invalid argument \"https://ci.test\" for \"--trusted-issuer\" flag: must be "
       "ISSUER=JWKS_FILE"},
      {{"--trusted-issuer", "=k.json"}, "must be ISSUER=JWKS_FILE"},
      {{"--trusted-issuer=i="}, "must be ISSUER=JWKS_FILE"},
      {{"--trusted-issuer", "i=a.json", "--trusted-issuer", "i=b.json"},
       "invalid argument \"i=b.json\" for \"--trusted-issuer\" flag: issuer given twice"},
  };
  // Every failure returns kUsageError instead of options, writes "Error: " and the reason followed
  // by the usage text to the error stream, and writes nothing to the output stream.
  for (const auto& [args, want] : cases) {
    Parsed got = parse(args);
    ASSERT_FALSE(got.options) << ::testing::PrintToString(args);
    EXPECT_EQ(got.options.error(), kUsageError);
    EXPECT_TRUE(got.err.starts_with("Error: ")) << got.err;
    EXPECT_NE(got.err.find(want), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("Usage:\n  vesk-emulator [flags]"), std::string::npos);
    EXPECT_EQ(got.out, "");
  }
}

// Help stops parsing with status 0 even after a valid flag, and both -h and --help write the help
// text to the output stream.
TEST(Options, HelpShowsTheFlagsAndTheTestKnobs) {
  for (const char* flag : {"-h", "--help"}) {
    Parsed got = parse({"--api-port", "5", flag});
    ASSERT_FALSE(got.options);
    EXPECT_EQ(got.options.error(), 0);
    EXPECT_EQ(got.err, "");
    // The pieces cover the example shell use, the admin endpoints, flag types and defaults, and
    // the grant types. One piece includes the leading spaces and the line end, which fixes how a
    // wrapped flag description continues on its next line.
    for (const char* part :
         {"eval \"$(vesk-emulator --api-port 0 --idp-port 0 &)\"", "POST /admin/fail-next-token",
          "{\"tokenGrants\":{\"refresh_token\":2,...}}", "--page-size int32",
          "                                 on the last; tokens are opaque (default 100)\n",
          "--user string", "(default \"demo@example.test\")",
          "POST /admin/service-account?client_id=ID", "--trusted-issuer string",
          "client_credentials", "token-exchange"})
      EXPECT_NE(got.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace emulator
