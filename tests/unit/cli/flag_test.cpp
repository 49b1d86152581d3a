/*
 * Tests the flag layer on its own. ParseFlags fills a FlagSet's string values from an argument
 * list and returns the positionals or an error text. FlagUsages renders the help table, and
 * CommandWordIndexes finds the words that are neither flags nor flag values. Each parse case
 * builds a fresh set, so values and Changed marks never carry over. It then compares every flag's
 * stored text with the expected one.
 */
#include "cli/flag.h"

#include <gtest/gtest.h>

#include <climits>

namespace cli {
namespace {

// These defaults must match ParseCase's member defaults, because a case leaves unset fields at
// them: ttl 60, account empty and both bools false.
FlagSet newSet() {
  FlagSet set;
  set.StringP("account", "a", "", "account name to use");
  set.BoolP("verbose", "v", false, "enable debug logging");
  set.BoolP("force", "f", false, "skip checks");
  set.Int32P("ttl", "t", 60, "time to live");
  set.Int32P("count", "", 0, "how many");
  set.StringP("output", "o", "table", "output format").Choices = {"table", "json"};
  return set;
}

struct ParseCase {
  std::vector<std::string> args;
  std::vector<std::string> positionals;
  std::string account = "";
  bool verbose = false;
  bool force = false;
  int32_t ttl = 60;
};

TEST(ParseFlags, AcceptsTheUsualForms) {
  // A long flag that needs a value takes the next word even if it starts with a dash. A shorthand
  // cluster hands the next word to its last letter, while a bool never takes the next word. Bools
  // accept 1, t, T, TRUE and True, with 0 and F as false. Later flags override earlier ones, --
  // ends flag parsing, and a lone - is positional.
  const std::vector<ParseCase> cases = {
      {{"x", "--account=acme", "y"}, {"x", "y"}, "acme"},
      {{"--account", "acme", "x"}, {"x"}, "acme"},
      {{"x", "-a", "acme"}, {"x"}, "acme"},
      {{"-aacme"}, {}, "acme"},
      {{"-a=acme"}, {}, "acme"},
      {{"--account", "-v"}, {}, "-v"},
      {{"-va", "acme", "x"}, {"x"}, "acme", true},
      {{"-vf"}, {}, "", true, true},
      {{"-v", "x"}, {"x"}, "", true},
      {{"--verbose", "false"}, {"false"}, "", true},
      {{"--verbose=true", "--force=1"}, {}, "", true, true},
      {{"-v=t", "-f=T"}, {}, "", true, true},
      {{"--verbose=TRUE", "--force=True"}, {}, "", true, true},
      {{"-v", "--verbose=false"}, {}, "", false},
      {{"--verbose=0", "--force=F"}, {}, "", false, false},
      {{"--", "-v", "--ttl", "x"}, {"-v", "--ttl", "x"}},
      {{"-", "x"}, {"-", "x"}},
      {{"--ttl", "300"}, {}, "", false, false, 300},
      {{"-t300"}, {}, "", false, false, 300},
      {{"-vt", "300"}, {}, "", true, false, 300},
      {{"--ttl=0x1F"}, {}, "", false, false, 31},
      {{"--ttl=010"}, {}, "", false, false, 8},
      {{"--ttl=-2147483648"}, {}, "", false, false, INT32_MIN},
      {{"--ttl=+2147483647"}, {}, "", false, false, INT32_MAX},
  };
  for (const auto& c : cases) {
    FlagSet set = newSet();
    const std::string label = ::testing::PrintToString(c.args);
    // ParseFlags updates the flags from All() in place, and its result holds the positionals in
    // their original order.
    auto got = ParseFlags(set.All(), c.args);
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
    EXPECT_EQ(*got, c.positionals) << label;
    EXPECT_EQ(set.Lookup("account")->Value, c.account) << label;
    EXPECT_EQ(set.Lookup("verbose")->Value, c.verbose ? "true" : "false") << label;
    EXPECT_EQ(set.Lookup("force")->Value, c.force ? "true" : "false") << label;
    // Values are stored as canonical decimal text. 0x1F is read as hex and stored as 31, and a
    // leading 0 means octal, so 010 is 8. A leading + is allowed, and both int32 bounds fit.
    EXPECT_EQ(set.Lookup("ttl")->Value, std::to_string(c.ttl)) << label;
  }
}

TEST(ParseFlags, ChangedOnlyWhenGiven) {
  FlagSet set = newSet();
  ASSERT_TRUE(ParseFlags(set.All(), {"--verbose=false", "x"}));
  // Changed records that the flag was given, even when the value equals the default false.
  EXPECT_TRUE(set.Lookup("verbose")->Changed);
  EXPECT_FALSE(set.Lookup("ttl")->Changed);
  EXPECT_EQ(set.Lookup("ttl")->Value, "60");
}

TEST(ParseFlags, ReportsBadFlags) {
  // An unknown letter inside a cluster is reported with the rest of the cluster from that letter
  // on (-xf). A value-taking letter at the end of a cluster needs the next word, and the flag is
  // named with its shorthand when it has one. Integer errors separate invalid syntax from out of
  // range, and 08 is invalid because its leading 0 makes it octal.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vxf"}, "unknown shorthand flag: 'x' in -xf"},
      {{"---a"}, "bad flag syntax: ---a"},
      {{"x", "--account"}, "flag needs an argument: --account"},
      {{"-a"}, "flag needs an argument: 'a' in -a"},
      {{"-va"}, "flag needs an argument: 'a' in -a"},
      {{"--ttl", "abc"},
       "invalid argument \"abc\" for \"-t, --ttl\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"--ttl="},
       "invalid argument \"\" for \"-t, --ttl\" flag: strconv.ParseInt: parsing \"\": invalid "
       "syntax"},
      {{"-t2147483648"},
       "invalid argument \"2147483648\" for \"-t, --ttl\" flag: strconv.ParseInt: parsing "
       "\"2147483648\": value out of range"},
      {{"--ttl=-2147483649"},
       "invalid argument \"-2147483649\" for \"-t, --ttl\" flag: strconv.ParseInt: parsing "
       "\"-2147483649\": value out of range"},
      {{"--ttl=99999999999999999999999"},
       "invalid argument \"99999999999999999999999\" for \"-t, --ttl\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999999\": value out of range"},
      {{"--count", "1.5"},
       "invalid argument \"1.5\" for \"--count\" flag: strconv.ParseInt: parsing \"1.5\": "
       "invalid syntax"},
      {{"--count=08"},
       "invalid argument \"08\" for \"--count\" flag: strconv.ParseInt: parsing \"08\": invalid "
       "syntax"},
      {{"-o", "yaml"},
       "invalid argument \"yaml\" for \"-o, --output\" flag: must be one of \"table\", "
       "\"json\""},
      {{"--verbose=yes"},
       "invalid argument \"yes\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"yes\": "
       "invalid syntax"},
  };
  for (const auto& [args, want] : cases) {
    FlagSet set = newSet();
    auto got = ParseFlags(set.All(), args);
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(args);
    EXPECT_EQ(got.error(), want);
  }
}

TEST(FlagUsages, AlignsSortsAndShowsDefaults) {
  FlagSet set;
  set.BoolP("version", "", false, "version for app");
  set.StringP("account", "a", "", "account name to use");
  set.BoolP("help", "h", false, "help for app");
  // Rows are sorted by long name and aligned three spaces past the widest column. Flags without a
  // shorthand are indented to where the long names start.
  EXPECT_EQ(FlagUsages(set.All()),
            "  -a, --account string   account name to use\n"
            "  -h, --help             help for app\n"
            "      --version          version for app\n");

  FlagSet defaults;
  defaults.StringP("kind", "", "say \"hi\"", "zone kind");
  defaults.Int32P("ttl", "t", 3600, "default TTL");
  defaults.BoolP("yes", "y", true, "assume yes");
  // Non-bool flags show their type. Defaults appear only when they are neither false nor empty:
  // strings in quotes with inner quotes escaped, and a bool default of true as true.
  EXPECT_EQ(FlagUsages(defaults.All()),
            "      --kind string   zone kind (default \"say \\\"hi\\\"\")\n"
            "  -t, --ttl int32     default TTL (default 3600)\n"
            "  -y, --yes           assume yes (default true)\n");

  FlagSet lines;
  lines.StringP("seed", "", "", "JSON seed;\nformat in the README");
  lines.BoolP("v", "", false, "verbose");
  // A newline in a usage text continues on a new line indented to the description column.
  EXPECT_EQ(FlagUsages(lines.All()),
            "      --seed string   JSON seed;\n"
            "                      format in the README\n"
            "      --v             verbose\n");
}

TEST(CommandWordIndexes, SkipsFlagsAndTheirValues) {
  FlagSet set = newSet();
  const std::vector<std::string> args = {"-a",  "acme", "dns",  "-v",   "zones", "--ttl", "5",
                                         "--x", "y",    "-t=1", "list", "--",    "z"};
  // Trace: acme is the value of -a, -v takes none, 5 belongs to --ttl, the unknown --x is taken to
  // own y, and -t=1 carries its own value. Nothing after -- counts, which leaves dns, zones and
  // list at 2, 4 and 10.
  EXPECT_EQ(CommandWordIndexes(set.All(), args), (std::vector<size_t>{2, 4, 10}));
}

}  // namespace
}  // namespace cli
