// The file family's pure routines: format names and detection, content
// decoding and encoding, the CSV reader and writer, file-name patterns and
// the XML tree reader, writer and path lookup.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/file/csv_codec.hpp"
#include "nodes/file/file_format.hpp"
#include "common/glob_pattern.hpp"
#include "nodes/file/xml_tree.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::file;
using quorvel::common::GlobPattern;

// Renders a value as compact JSON so that a test can compare a whole tree with one string. The
// expected strings list object keys in sorted order, whatever order the input had: the CSV header
// "b,a" yields "a" first. The decoding, CSV reader, XML parsing and path tests share it, while
// tests of single values compare Value objects directly.
std::string json_of(const Value& v) { return quorvel::core::json::write(v); }

// Case is folded but blanks are not trimmed, so " json" is unknown and falls back to Auto. The
// fallbacks differ: an unknown or empty format gives Auto, while an unknown or empty write mode
// gives Overwrite.
TEST(FileFormatNames, ParsersLowerCaseAndFallBack) {
  const std::vector<std::pair<std::string, FileFormat>> formats = {
      {"JSON", FileFormat::Json},  {"Plain", FileFormat::Text}, {"TXT", FileFormat::Text},
      {"bin", FileFormat::Binary}, {"toml", FileFormat::Toml},  {"csv", FileFormat::Csv},
      {"yaml", FileFormat::Auto},  {"auto", FileFormat::Auto},  {" json", FileFormat::Auto},
      {"", FileFormat::Auto}};
  for (const auto& [name, want] : formats) EXPECT_EQ(parse_file_format(name), want) << name;
  const std::vector<std::pair<std::string, WriteMode>> modes = {
      {"APPEND", WriteMode::Append},        {"ErrorIfExists", WriteMode::Fail}, {"error_if_exists", WriteMode::Fail},
      {"fail", WriteMode::Fail},            {"overwrite", WriteMode::Overwrite}, {"ignore", WriteMode::Overwrite},
      {"", WriteMode::Overwrite}};
  for (const auto& [name, want] : modes) EXPECT_EQ(parse_write_mode(name), want) << name;
  EXPECT_EQ(format_name(FileFormat::Binary), "binary");
}

// The text after the last dot of the last component decides, so "dir.json/notes.Md" is Text. A
// leading dot starts a hidden name and not an extension, hence ".json" is Binary, as is a name
// with no known extension. A trailing "/." is dropped before looking, but "/.." is not.
TEST(FileFormatDetection, ByLowerCasedExtensionOfTheLastComponent) {
  const std::vector<std::pair<std::string, FileFormat>> cases = {
      {"data.JSON", FileFormat::Json},   {"dir.json/notes.Md", FileFormat::Text}, {"archive.tar.gz", FileFormat::Binary},
      {"Makefile", FileFormat::Binary},  {".env", FileFormat::Binary},            {".json", FileFormat::Binary},
      {"table.tsv", FileFormat::Csv},    {"config.yaml", FileFormat::Text},       {"a/b.toml", FileFormat::Toml},
      {"x.json/..", FileFormat::Binary}, {"out.json/.", FileFormat::Json}};
  for (const auto& [path, want] : cases) EXPECT_EQ(detect_file_format(path), want) << path;
}

TEST(FileContentDecoding, ByFormat) {
  EXPECT_EQ(*decode_file_content("2.0", FileFormat::Json), Value(2.0));
  EXPECT_EQ(*decode_file_content("", FileFormat::Text), Value(""));
  EXPECT_EQ(*decode_file_content("\xff", FileFormat::Binary), Value::bytes("\xff"));
  // A TOML date-time has no JSON counterpart and is expected as its text, while the port stays a
  // number.
  EXPECT_EQ(json_of(*decode_file_content("[server]\nport = 8080\nwhen = 1979-05-27T07:32:00Z\n", FileFormat::Toml)),
            R"({"server":{"port":8080,"when":"1979-05-27T07:32:00Z"}})");
  // A leading UTF-8 byte order mark is skipped. The literal is split after \xBF because the "a"
  // that follows is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(*decode_file_content("\xEF\xBB\xBF" "a = 1", FileFormat::Toml), Value(ValueMap{{"a", Value(1)}}));
  const std::vector<std::pair<FileFormat, std::string>> failures = {
      {FileFormat::Json, "JSON parse failed: "},
      {FileFormat::Text, "file content is not valid UTF-8: "},
      {FileFormat::Toml, "TOML content is not valid UTF-8: "},
      {FileFormat::Csv, "CSV deserialization should be handled by CSVProcessorNode"},
      {FileFormat::Auto, "cannot deserialize with Auto format; resolve format first"}};
  for (const auto& [format, prefix] : failures) {
    // JSON gets empty input, which is no JSON document. The other formats get a stray 0xff byte,
    // which trips the UTF-8 check for Text and Toml; Csv and Auto are refused on account of the
    // format itself.
    const auto r = decode_file_content(format == FileFormat::Json ? "" : "a\xff", format);
    ASSERT_FALSE(r.ok()) << prefix;
    EXPECT_TRUE(r.error().to_string().find(prefix) != std::string::npos) << r.error().to_string();
  }
  // This input is valid UTF-8 but lacks a value after the equals sign, so it gets past the
  // encoding check and fails in the parser, under a different prefix.
  const auto bad_toml = decode_file_content("a = ", FileFormat::Toml);
  ASSERT_FALSE(bad_toml.ok());
  EXPECT_TRUE(bad_toml.error().to_string().find("TOML parse failed: ") != std::string::npos);
}

TEST(FileContentEncoding, PrettyJsonTextAndToml) {
  // The keys are given out of order on purpose: each output below must list "a" before "b".
  const Value obj(ValueMap{{"b", Value(1)}, {"a", Value("x")}});
  EXPECT_EQ(*encode_file_content(obj, FileFormat::Json), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
  // Empty containers stay on one line as [] and {}, even inside an indented document.
  const Value nested(ValueMap{{"l", Value(Array{Value(1), Value(ValueMap{})})}, {"e", Value(Array{})}});
  EXPECT_EQ(*encode_file_content(nested, FileFormat::Json), "{\n  \"e\": [],\n  \"l\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(*encode_file_content(Value(5), FileFormat::Text), "5");
  // A map written as Text becomes one-line JSON with a space after each colon and comma, unlike
  // the indented form used for Json and the compact form from json_of.
  EXPECT_EQ(*encode_file_content(obj, FileFormat::Text), "{\"a\": \"x\", \"b\": 1}");
  EXPECT_EQ(*encode_file_content(Value::bytes("\x01\x02"), FileFormat::Binary), "\x01\x02");
  EXPECT_EQ(*encode_file_content(Value("hello"), FileFormat::Binary), "hello");
  // What the TOML writer writes reads back to the same document.
  const Value doc(ValueMap{{"server", Value(ValueMap{{"port", Value(8080)}, {"hosts", Value(Array{Value("a")})}})}});
  const auto toml = encode_file_content(doc, FileFormat::Toml);
  ASSERT_TRUE(toml.ok());
  EXPECT_EQ(*decode_file_content(*toml, FileFormat::Toml), doc);
  // TOML has no null and its root must be a table, so a null in a table, a bare string and a null
  // inside an array are each refused. The first of these is accepted as JSON below.
  for (const Value& refused : {Value(ValueMap{{"a", Value()}}), Value("text"),
                               Value(ValueMap{{"a", Value(Array{Value(1), Value()})}})}) {
    const auto r = encode_file_content(refused, FileFormat::Toml);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().to_string().find("TOML serialization failed: ") != std::string::npos);
  }
  EXPECT_TRUE(encode_file_content(Value(ValueMap{{"a", Value()}}), FileFormat::Json).ok());
  EXPECT_EQ(encode_file_content(obj, FileFormat::Csv).error().to_string(),
            "node execution failed: CSV serialization should be handled by CSVProcessorNode");
}

// Fields stay text, so 1 reads as "1". A line may end in LF, CRLF or a lone CR, and the last one
// needs no line end. Without a header row the keys are column_0, column_1 and so on; with one, a
// repeated header keeps the later field, and a header alone gives an empty list.
TEST(CsvReader, RowsQuotesAndLineEnds) {
  EXPECT_EQ(json_of(*parse_csv_rows("b,a\n1,2\n", ',', true)), R"([{"a":"2","b":"1"}])");
  // Inside quotes the delimiter and the CRLF are content and a doubled quote stands for one, so
  // the first field spans two lines. The delimiter after it opens a second, empty field, which is
  // kept as "".
  EXPECT_EQ(json_of(*parse_csv_rows("x;y\r\n\"a;\"\"q\"\"\r\nb\";\r\n", ';', true)), R"([{"x":"a;\"q\"\r\nb","y":""}])");
  EXPECT_EQ(json_of(*parse_csv_rows("1,2\r3,4", ',', false)),
            R"([{"column_0":"1","column_1":"2"},{"column_0":"3","column_1":"4"}])");
  EXPECT_EQ(json_of(*parse_csv_rows("k,k\n1,2\n", ',', true)), R"([{"k":"2"}])");
  EXPECT_EQ(json_of(*parse_csv_rows("h1,h2\n", ',', true)), "[]");
  EXPECT_EQ(json_of(*parse_csv_rows("", ',', true)), "[]");
  EXPECT_EQ(json_of(*parse_csv_rows("a\tb\n1\t2\n", ',', true)), R"([{"a\tb":"1\t2"}])");
}

TEST(CsvReader, EveryFieldWithADoubledQuoteKeepsItsOwnText) {
  // Each such field is unescaped into a text of its own; adding one for a
  // later field must leave the earlier ones where the record points.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"a\"\"\",\"b\"\"\"\n1,2\n", R"([{"a\"":"1","b\"":"2"}])"},
      {"h,i,j\n\"\"\"\",\"x\"\"y\",\"\"\"z\"\n", R"([{"h":"\"","i":"x\"y","j":"\"z"}])"},
      {"h,i\n\"" + std::string(40, 'p') + "\"\"\",\"q\"\"\"\n",
       R"([{"h":")" + std::string(40, 'p') + R"(\"","i":"q\""}])"},
  };
  for (const auto& [text, want] : cases) {
    const auto r = parse_csv_rows(text, ',', true);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().to_string();
    EXPECT_EQ(json_of(*r), want) << text;
  }
  // Seventeen such fields in one record, read twice over (the texts are
  // reused from record to record).
  std::string header, record, want = "{";
  // Names start at c10 so that all have two digits and sort in column order. With c0 to c16, "c10"
  // would sort before "c2" and the expected text, built in loop order, would not match. For i = 0
  // the field is written "0""" and reads back as 0 followed by one quote.
  for (int i = 0; i < 17; ++i) {
    const std::string name = "c" + std::to_string(i + 10);
    header += (i ? "," : "") + name;
    record += (i ? "," : "") + std::string("\"") + std::to_string(i) + "\"\"\"";
    want += (i ? "," : "") + std::string("\"") + name + "\":\"" + std::to_string(i) + "\\\"\"";
  }
  want += "}";
  const auto r = parse_csv_rows(header + "\n" + record + "\n" + record + "\n", ',', true);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(json_of(*r), "[" + want + "," + want + "]");
}

// Rows are counted from 1 after the header, so the three-field line in the first case is row 3
// although it is the fourth line. A fault in the header row is reported separately, without a
// number.
TEST(CsvReader, FailuresNameTheRow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a,b\n1,2\n3,4\n5,6,7\n", "node execution failed: failed to read CSV row 3: "},
      {"a,b\n1,\xff\n", "node execution failed: failed to read CSV row 1: "},
      {"a,b\n\"1,2\n", "node execution failed: failed to read CSV row 1: "},
      {"\"a\"x,b\n", "node execution failed: failed to read CSV headers: "}};
  for (const auto& [text, prefix] : cases) {
    const auto r = parse_csv_rows(text, ',', true);
    ASSERT_FALSE(r.ok()) << text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(r.error().to_string().rfind(prefix, 0), 0u) << r.error().to_string();
  }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  // The column list, not the map, sets which fields are written and in what order. The bare 7 is
  // not a map and yields no line, so four values give three records. A null or missing field is
  // written empty.
  const Array rows{Value(ValueMap{{"b", Value(1)}, {"a", Value("x,y")}}),
                   Value(ValueMap{{"a", Value("q\"")}, {"b", Value(2.0)}}), Value(7),
                   Value(ValueMap{{"b", Value()}})};
  EXPECT_EQ(*write_csv_rows(rows, {"a", "b"}, ',', true), "a,b\n\"x,y\",1\n\"q\"\"\",2.0\n,\n");
  // Quoting depends on the delimiter in use: with a semicolon, x,y needs no quotes, but a field
  // holding a quote still does.
  EXPECT_EQ(*write_csv_rows(rows, {"a", "b"}, ';', false), "x,y;1\n\"q\"\"\";2.0\n;\n");
  // 0xc3 opens a two-byte UTF-8 sequence, and the ASCII byte written after it cannot complete one,
  // so the finished text fails the encoding check.
  const auto bad = write_csv_rows(rows, {"a", "b"}, '\xc3', false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string().rfind("node execution failed: CSV output is not valid UTF-8: ", 0), 0u);
}

TEST(CsvWriter, ASoleEmptyFieldIsQuotedSoItsRowReadsBack) {
  // The empty string, the missing key and the null are all written as an empty field. In the case
  // whose column name is itself empty, no row has that key, so the header and all four rows become
  // a quoted empty field.
  const Array rows{Value(ValueMap{{"a", Value("")}}), Value(ValueMap{{"a", Value("x")}}), Value(ValueMap{}),
                   Value(ValueMap{{"a", Value()}})};
  const std::vector<std::tuple<std::vector<std::string>, bool, std::string>> cases = {
      {{"a"}, true, "a\n\"\"\nx\n\"\"\n\"\"\n"},
      {{"a"}, false, "\"\"\nx\n\"\"\n\"\"\n"},
      {{""}, true, "\"\"\n\"\"\n\"\"\n\"\"\n\"\"\n"},
      // Two empty fields already make a line that is not blank.
      {{"a", "b"}, false, ",\nx,\n,\n,\n"},
  };
  for (const auto& [columns, headers, want] : cases) {
    const auto text = write_csv_rows(rows, columns, ',', headers);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, want);
    const auto back = parse_csv_rows(*text, ',', headers);
    ASSERT_TRUE(back.ok()) << *text;
    // Row counts are compared, not values, because a null or missing field comes back as an empty
    // string.
    EXPECT_EQ(back->as_array()->size(), rows.size()) << *text;
  }
}

TEST(GlobPattern, WholeNameMatches) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  // A question mark takes one character, not one byte, so it matches the two-byte é. A leading dot
  // gets no special treatment, a ] placed first in a class is literal, ! negates the class, and
  // case matters. The pattern must cover the whole name, which is why "*.log" rejects "a.log.1".
  const std::vector<Case> cases = {
      {"*.log", "a.log", true},   {"*.log", ".log", true},     {"*.log", "a.log.1", false}, {"?.txt", "é.txt", true},
      {"[a-c]x", "bx", true},     {"[!a-c]x", "bx", false},    {"[]]", "]", true},          {"A*", "a", false},
      {"**", ".hidden", true},    {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},    {"", "", true}};
  for (const auto& c : cases) {
    const auto g = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->matches(c.name), c.match) << c.pattern << " " << c.name;
  }
  // A class with no closing bracket is refused at compile time and is not taken as literal text.
  EXPECT_FALSE(GlobPattern::compile("[abc").ok());
  EXPECT_FALSE(GlobPattern::compile("x[").ok());
}

TEST(GlobPattern, ManyStarsAgainstALongNameStayPolynomial) {
  // A backtracking matcher that retries every star explores an exponential
  // number of splits here; this one retries only the last.
  const auto g = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g.ok());
  // With no b in the name the match must fail, which is the costly case for a backtracking
  // matcher. The next line shows that the same pattern does match once the b is there.
  EXPECT_FALSE(g->matches(std::string(5000, 'a')));
  EXPECT_TRUE(g->matches(std::string(5000, 'a') + "b"));
}

// Attributes become "@name" keys and repeated children become a list. An element with text alone
// collapses to a string; if it also has attributes or children, the text moves to "#text".
TEST(XmlTree, ParsesToTheDocumentedShape) {
  // A self-closed element without attributes is null, but an open and close pair with nothing or
  // blanks between is an empty map. Text around a child is joined and then trimmed at the outer
  // ends, so "hello " and " world" keep both inner spaces. Trimming covers Unicode spaces such as
  // U+00A0 and U+3000. References are decoded in text but left as written in attribute values.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<a id="1"><b>x</b><c>1</c><c>2</c></a>)", R"({"a":{"@id":"1","b":"x","c":["1","2"]}})"},
      {R"(<a id="7">x</a>)", R"({"a":{"#text":"x","@id":"7"}})"},
      {"<e/>", R"({"e":null})"},
      {R"(<e k="v"/>)", R"({"e":{"@k":"v"}})"},
      {"<a><e/><f></f><g>  \n </g></a>", R"({"a":{"e":null,"f":{},"g":{}}})"},
      {"<a>hello <b>1</b> world</a>", R"({"a":{"#text":"hello  world","b":"1"}})"},
      {R"(<a t="&lt;">&lt;&#65;&#x42;</a>)", R"({"a":{"#text":"<AB","@t":"&lt;"}})"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><!-- c --><a><![CDATA[lost]]></a>", R"({"a":{}})"},
      {"<a>1</a><b>2</b>", R"({"a":"2"})"},
      {"<ns:x a=\"1\" b=\"2\">\xc2\xa0t\xe3\x80\x80</ns:x>", R"({"ns:x":{"#text":"t","@a":"1","@b":"2"}})"},
      // Repeats are gathered wherever they stand among other names; a child
      // named as an attribute joins it, and text wins over a "#text" child.
      {"<r><b>1</b><a/><b>2</b><c>3</c><b/></r>", R"({"r":{"a":null,"b":["1","2",null],"c":"3"}})"},
      {"<r x=\"1\"><@x>2</@x></r>", R"({"r":{"@x":["1","2"]}})"},
      {"<r><#text>c</#text>t</r>", R"({"r":"t"})"},
      {"<r><#text>c</#text></r>", R"({"r":"c"})"},
      {"<a/><b>1</b><c/>", R"({"a":null,"b":"1","c":null})"},
      {"", "{}"}};
  for (const auto& [xml, want] : cases) {
    const auto r = parse_xml(xml);
    ASSERT_TRUE(r.ok()) << xml << ": " << r.error();
    EXPECT_EQ(json_of(*r), want) << xml;
  }
}

// These messages are compared whole, so a change of wording breaks the test. Byte offsets point at
// the start of the tag and not at the fault: the repeated k in <b> is reported at byte 3, where <b
// begins. Unclosed tags are listed from the outermost inwards.
TEST(XmlTree, FailuresAreMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a><b>", "XML parse error: unclosed tags: a, b"},
      {"<a></b>", "XML parse error: mismatched end tag: expected </a>, found </b>"},
      {"<a>&nbsp;</a>", "unrecognized entity reference &nbsp;"},
      {"<a>&#0;</a>", "character reference &#0; is not a valid XML character"},
      {"<a>&#xD800;</a>", "character reference &#xD800; is not a valid XML character"},
      {"<a>&#x110000;</a>", "character reference &#x110000; is not a valid XML character"},
      {"<a", "XML parse error: unclosed tag at byte 0"},
      {"<a><b k=\"1\" k='1'/></a>", "XML parse error: duplicate attribute 'k' at byte 3"},
      {"<a k=\"1\" j=\"2\" k=\"3\">x</a>", "XML parse error: duplicate attribute 'k' at byte 0"}};
  for (const auto& [xml, want] : cases) {
    const auto r = parse_xml(xml);
    ASSERT_FALSE(r.ok()) << xml;
    EXPECT_EQ(r.error(), want) << xml;
  }
}

TEST(XmlTree, NestingIsBoundedAndFailsSoftly) {
  std::string ok, deep;
  // Exactly kMaxXmlDepth levels must be accepted, so the limit is inclusive.
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) ok += "<a>";
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) ok += "</a>";
  EXPECT_TRUE(parse_xml(ok).ok());
  // Far deeper than any stack would survive if the tree were built.
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  const auto r = parse_xml(deep);
  ASSERT_FALSE(r.ok());
  // The input also leaves each tag unclosed, yet the depth error is the one expected, so the limit
  // has to be checked while tags are read and not once the input ends.
  EXPECT_EQ(r.error(), "XML parse error: elements nest deeper than 1000 levels");
}

TEST(XmlTree, WritesElementsAndQueriesPaths) {
  std::string out;
  // The string under "@id" becomes an attribute, while the number under "@n" is expected nowhere
  // in the output. With no child elements the text stays on the same line as its tags.
  const Value root(ValueMap{{"@id", Value("1")}, {"@n", Value(7)}, {"#text", Value("hi")}});
  write_xml_element(out, "root", root, 0);
  EXPECT_EQ(out, "<root id=\"1\">hi</root>\n");
  out.clear();
  // A list repeats its tag once per item, a null gives a self-closed element and bytes give an
  // empty pair of tags. The last argument is the nesting level: 1 indents the element by two
  // spaces and its children by four. With children present, the text takes a line of its own
  // before them.
  const Value tree(ValueMap{{"c", Value(Array{Value("a<b"), Value(true)})}, {"#text", Value("t")},
                            {"d", Value(2.0)}, {"e", Value()}, {"f", Value(ValueMap{{"@k", Value("\"")}})},
                            {"g", Value::bytes("zz")}});
  write_xml_element(out, "r", tree, 1);
  EXPECT_EQ(out,
            "  <r>\n    t\n    <c>a&lt;b</c>\n    <c>true</c>\n    <d>2</d>\n    <e/>\n    <f k=\"&quot;\"/>\n"
            "    <g></g>\n  </r>\n");
  // Floats are written in full without an exponent, and a whole number drops its fraction, as the
  // 2.0 above becomes 2.
  EXPECT_EQ(xml_float_text(1e20), "100000000000000000000");
  EXPECT_EQ(xml_float_text(1.5e-7), "0.00000015");
  EXPECT_EQ(xml_float_text(-2.5), "-2.5");

  const Value doc = *parse_xml(R"(<a id="1"><b>1</b><b>2</b><c/></a>)");
  // A repeated element is returned as the whole list. A numeric step does not index into it, so
  // /a/b/0 gives null, just as an unknown name does.
  EXPECT_EQ(json_of(query_xml_path(doc, "/a/b")), R"(["1","2"])");
  EXPECT_EQ(query_xml_path(doc, "/a/b/0"), Value());
  // Empty steps are skipped, so the missing first slash, the doubled one and the trailing one make
  // no difference. By the same rule "/" has no steps and returns the whole document.
  EXPECT_EQ(query_xml_path(doc, "a//@id/"), Value("1"));
  EXPECT_EQ(query_xml_path(doc, "/a/z"), Value());
  EXPECT_EQ(query_xml_path(doc, "/"), doc);
}

}  // namespace

#include "core/node/node_registry.hpp"
#include "nodes/file/file_nodes.hpp"

namespace {

using namespace quorvel::nodes::file;

// The factory's record carries no parameter descriptions, while a node made from it does. Code
// that shows help text for this node therefore has to read the instance.
TEST(FileNodeRecords, XmlInstancesDescribeWhatTheRecordLeavesBare) {
  const auto factory = make_xml_parser_factory();
  const auto& record = factory->metadata();
  EXPECT_EQ(record.category, "file");
  EXPECT_EQ(record.tags, (std::vector<std::string>{"xml", "parser", "file", "transform"}));
  ASSERT_EQ(record.inputs.size(), 4u);
  for (const auto& p : record.inputs) EXPECT_EQ(p.description, std::nullopt) << p.name.view();
  // An unknown configuration key does not make creation fail.
  const auto node = factory->create(quorvel::core::ValueMap{{"anything", quorvel::core::Value(1)}});
  ASSERT_TRUE(node.ok());
  // This refers to the parameters through the node, so the node must stay alive while they are
  // read. Their order is part of the check, since they are looked up by index.
  const auto& inputs = (*node)->input_params();
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[2].name.view(), "operation");
  EXPECT_TRUE(inputs[2].required);
  EXPECT_EQ(inputs[0].description, std::optional<std::string>("XML string (required for parse/xpath)"));

  // The file reader differs from the XML parser here: its record already has the descriptions, and
  // its instances report exactly the same inputs.
  const auto reader = make_file_reader_factory();
  EXPECT_EQ(reader->metadata().inputs[0].description, std::optional<std::string>("Path to the file to read"));
  EXPECT_EQ(reader->metadata().inputs, (*reader->create({}))->input_params());
}

}  // namespace
