#include "cli/getopt.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "cli/csv.h"

namespace cli {
namespace {

// The option sets of three tools, declared as the tools declare them.
std::unique_ptr<SetWrapper> Skarrow(std::ostream* err, std::ostream* out) {
  auto set = NewGetOptSet("skarrow", err, out, {});
  set->BoolLong("quiet", 'q', "do not display any information.");
  set->StringLong("set", 's', "", "set parameter value.", "<key>:<value>");
  set->StringLong("reset", 'r', "", "reset parameter value to default.", "<key>");
  set->StringLong("get", 'g', "", "get parameter value.", "<key>");
  set->BoolLong("list", 'l', "list parameters that are explicitly set.");
  return set;
}

std::unique_ptr<SetWrapper> Pellwick(std::ostream* err, std::ostream* out) {
  auto set = NewGetOptSet("pellwick", err, out, {"<account>"});
  set->StringLong("approver", 'a', "", "set approver of the account when enabling workflow.",
                  "<name>|user:<name>|role:<name>");
  set->StringLong("description", 'd', "", "set account description.", "<description>");
  set->StringLong("managed", 'm', "", "set account password to be managed.", "<true|false>");
  set->StringLong("password", 0, "", "set account password.", "<password>");
  set->BoolLong("nopassword", 'P',
                "do not require password input. This is used to update the account settings "
                "without updating the stored password.");
  set->QuotableListLong("permission", 'p', "set account permissions.",
                        "[user:|role:]<name>:<right>[,<right2>,...,<rightN>]");
  set->BoolLong("stdin", 0, "read user password from stdin instead of interactive prompt.");
  set->StringLong("useproxy", 'x', "", "set account to use proxy account.", "<true|false>");
  set->BoolLong("verbose", 'V', "print debug information for each operation.");
  set->StringLong("workflow", 'w', "", "set whether account workflow is enabled.",
                  "<enable|disable|default>");
  return set;
}

std::unique_ptr<SetWrapper> Dorrimay(std::ostream* err, std::ostream* out) {
  auto set = NewGetOptSet("dorrimay", err, out, {"[<target>/]<account>"});
  set->Uint32Long("lifetime", 't', 1, "password checkout interval (in minutes).", "<interval>");
  set->EnumLong("type", 'T', {"system", "domain", "database"}, "system",
                "type of the target in which the account belongs to. Valid values are: system, "
                "domain, database.");
  set->BoolLong("silent", 's', "no confirmation will be asked.");
  set->BoolLong("verbose", 'V', "print debug information for each operation.");
  return set;
}

std::string HelpOf(std::unique_ptr<SetWrapper> (*make)(std::ostream*, std::ostream*),
                   const std::string& program) {
  std::ostringstream err, out;
  auto set = make(&err, &out);
  auto done = set->AddDefaultOptsAndParseArgs({program, "--help"});
  EXPECT_TRUE(done.ok() && *done);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(UsageTest, Skarrow) {
  EXPECT_EQ(HelpOf(Skarrow, "skarrow"),
            "Usage: skarrow [-hlqv] [-g <key>] [-r <key>] [-s <key>:<value>]\n"
            " -g, --get=<key>          get parameter value.\n"
            " -h, --help               print this help information and exit.\n"
            " -l, --list               list parameters that are explicitly set.\n"
            " -q, --quiet              do not display any information.\n"
            " -r, --reset=<key>        reset parameter value to default.\n"
            " -s, --set=<key>:<value>  set parameter value.\n"
            " -v, --version            print version information and exit.\n");
}

TEST(UsageTest, PellwickSortsCaseBlindAndSetsLongNamesApart) {
  // The program shows from after its last "/".
  EXPECT_EQ(
      HelpOf(Pellwick, "/opt/tools/pellwick"),
      "Usage: pellwick [-hPVv] [--stdin] [-a <name>|user:<name>|role:<name>] [-d <description>] "
      "[-m <true|false>] [--password <password>] "
      "[-p [user:|role:]<name>:<right>[,<right2>,...,<rightN>]] "
      "[-w <enable|disable|default>] [-x <true|false>] <account>\n"
      " -a, --approver=<name>|user:<name>|role:<name>\n"
      "                                  set approver of the account when enabling workflow.\n"
      " -d, --description=<description>  set account description.\n"
      " -h, --help                       print this help information and exit.\n"
      " -m, --managed=<true|false>       set account password to be managed.\n"
      " -P, --nopassword                 do not require password input. This is used to update "
      "the\n"
      "                                  account settings without updating the stored password.\n"
      "     --password=<password>        set account password.\n"
      " -p, --permission=[user:|role:]<name>:<right>[,<right2>,...,<rightN>]\n"
      "                                  set account permissions.\n"
      "     --stdin                      read user password from stdin instead of interactive "
      "prompt.\n"
      " -V, --verbose                    print debug information for each operation.\n"
      " -v, --version                    print version information and exit.\n"
      " -w, --workflow=<enable|disable|default>\n"
      "                                  set whether account workflow is enabled.\n"
      " -x, --useproxy=<true|false>      set account to use proxy account.\n");
}

TEST(UsageTest, DorrimayWrapsAtExactlySixtyFourColumns) {
  EXPECT_EQ(HelpOf(Dorrimay, "dorrimay"),
            "Usage: dorrimay [-hsVv] [-t <interval>] [-T value] [<target>/]<account>\n"
            " -h, --help                 print this help information and exit.\n"
            " -s, --silent               no confirmation will be asked.\n"
            " -t, --lifetime=<interval>  password checkout interval (in minutes).\n"
            " -T, --type=value           type of the target in which the account belongs to. "
            "Valid values\n"
            "                            are: system, domain, database.\n"
            " -V, --verbose              print debug information for each operation.\n"
            " -v, --version              print version information and exit.\n");
}

class TextValue : public Value {
 public:
  core::Status Set(std::string_view text, const Option&) override {
    text_ = std::string(text);
    return core::Ok();
  }
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

TEST(UsageTest, LayoutRules) {
  SetDisplayWidth(100);
  SetHelpColumn(36);
  OptionSet set;
  set.SetProgram("C:\\tools\\t.exe");  // a Windows path shows whole
  set.BoolLong("", 'z', "");           // letter only, no help: not listed
  set.BoolLong("both", 'b', "");       // both names, no help: the name alone
  set.StringLong("", 'o', "", "only a letter");
  set.AddOption(std::make_unique<TextValue>(), "opt", 0, "  trimmed\nkept lines  ", "N", true);
  set.StringLong("word", 'w', "", "short " + std::string(70, 'x') + " tail");
  const std::string pad(1 + 16 + 2, ' ');
  EXPECT_EQ(set.Usage(),
            "Usage: C:\\tools\\t.exe [-bz] [-o value] [--opt N] [-w value]\n"
            " -b, --both\n"
            " -o value          only a letter\n"
            "     --opt[=N]     trimmed\n" +
                pad + "kept lines\n" + " -w, --word=value  short\n" + pad + std::string(70, 'x') +
                "\n" + pad + "tail\n");
}

struct ParseCase {
  std::vector<std::string> args;
  std::string error;  // empty: parses
  std::vector<std::string> positionals;
  std::string flags;        // letters of the true/false options found on
  std::string name, count;  // --name's value and -c's value after parsing
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
  const ParseCase& c = GetParam();
  OptionSet set;
  bool* a = set.BoolLong("alpha", 'a', "");
  bool* b = set.BoolLong("beta", 'b', "");
  std::string* name = set.StringLong("name", 'n', "none");
  uint32_t* count = set.Uint32Long("count", 'c', 0);
  set.EnumLong("kind", 'k', {"one", "two"}, "one");
  core::Status st = set.Parse(c.args);
  if (!c.error.empty()) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(set.Args(), c.positionals);
  std::string flags = std::string(*a ? "a" : "") + (*b ? "b" : "");
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(*name, c.name);
  EXPECT_EQ(std::to_string(*count), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{{"p"}, "", {}, "", "none", "0"},
        ParseCase{{"p", "-ab"}, "", {}, "ab", "none", "0"},
        ParseCase{{"p", "--name=x=y", "--count", "7"}, "", {}, "", "x=y", "7"},
        ParseCase{{"p", "--name", "-a"}, "", {}, "", "-a", "0"},  // the next argument, whatever
        ParseCase{{"p", "-nVALUE", "-c", "3"}, "", {}, "", "VALUE", "3"},
        ParseCase{{"p", "-an", "v"}, "", {}, "a", "v", "0"},  // a value letter ends a group
        ParseCase{{"p", "-anv", "pos"}, "", {"pos"}, "a", "v", "0"},
        ParseCase{{"p", "--name=", "x"}, "", {"x"}, "", "", "0"},
        ParseCase{{"p", "-n", "1", "-n", "2"}, "", {}, "", "2", "0"},  // repeated: last wins
        ParseCase{
            {"p", "pos", "-a", "--name", "x"}, "", {"pos", "-a", "--name", "x"}, "", "none", "0"},
        ParseCase{{"p", "-b", "--", "-a"}, "", {"-a"}, "b", "none", "0"},
        ParseCase{{"p", "-", "-a"}, "", {"-", "-a"}, "", "none", "0"},
        ParseCase{{"p", "--alpha=false", "-a", "--beta=true"}, "", {}, "ab", "none", "0"},
        ParseCase{{"p", "-x"}, "unknown option: -x", {}, "", "", ""},
        ParseCase{{"p", "-ax"}, "unknown option: -x", {}, "", "", ""},
        ParseCase{{"p", "--proxy"}, "unknown option: --proxy", {}, "", "", ""},
        ParseCase{{"p", "--proxy=1"}, "unknown option: --proxy", {}, "", "", ""},
        ParseCase{{"p", "--name"}, "missing parameter for --name", {}, "", "", ""},
        ParseCase{{"p", "-a", "-n"}, "missing parameter for -n", {}, "", "", ""},
        ParseCase{{"p", "-c", "x"},
                  "invalid value \"x\" for --count: not a whole number from 0 to "
                  "4294967295",
                  {},
                  "",
                  "",
                  ""},
        ParseCase{{"p", "-c", "4294967296"},
                  "invalid value \"4294967296\" for --count: not a whole "
                  "number from 0 to 4294967295",
                  {},
                  "",
                  "",
                  ""},
        ParseCase{{"p", "-c", "-1"},
                  "invalid value \"-1\" for --count: not a whole number from 0 "
                  "to 4294967295",
                  {},
                  "",
                  "",
                  ""},
        ParseCase{{"p", "--kind=three"},
                  "invalid value \"three\" for --kind: must be one of one, "
                  "two",
                  {},
                  "",
                  "",
                  ""},
        ParseCase{{"p", "--alpha=maybe"},
                  "invalid value \"maybe\" for --alpha: not true or false",
                  {},
                  "",
                  "",
                  ""}));

struct CsvCase {
  std::string text;
  std::vector<std::string> fields;
  std::string error;
};

class CsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvTest, ReadsOneRecord) {
  const CsvCase& c = GetParam();
  auto fields = ReadCsvRecord(c.text);
  if (!c.error.empty()) {
    ASSERT_FALSE(fields.ok());
    EXPECT_EQ(fields.error().text(), c.error);
  } else {
    ASSERT_TRUE(fields.ok()) << fields.error().text();
    EXPECT_EQ(*fields, c.fields);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvTest,
    ::testing::Values(
        CsvCase{"one,\"two,three\",four", {"one", "two,three", "four"}, ""},
        CsvCase{"a", {"a"}, ""}, CsvCase{" a , b ", {" a ", " b "}, ""},
        CsvCase{"a,,", {"a", "", ""}, ""}, CsvCase{",", {"", ""}, ""},
        CsvCase{"\"say \"\"hi\"\"\"", {"say \"hi\""}, ""},
        CsvCase{"\"line\nbreak\",x", {"line\nbreak", "x"}, ""},
        CsvCase{"\"crlf\r\nin\"", {"crlf\nin"}, ""}, CsvCase{"a,b\nc,d", {"a", "b"}, ""},
        CsvCase{"a,b\r\nc", {"a", "b"}, ""}, CsvCase{"\n\na,b", {"a", "b"}, ""},
        CsvCase{"\"\"", {""}, ""}, CsvCase{"", {}, "EOF"}, CsvCase{"\n", {}, "EOF"},
        CsvCase{"ab\"c", {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
        CsvCase{"x,\"open",
                {},
                "parse error on line 1, column 3: extraneous or missing \" in "
                "quoted-field"},
        CsvCase{"\"a\"b",
                {},
                "parse error on line 1, column 4: extraneous or missing \" in "
                "quoted-field"}));

}  // namespace
}  // namespace cli
